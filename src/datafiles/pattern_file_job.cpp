#include "datafiles/pattern_file_job.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "datafiles/diffractometer_files.h"
#include "datafiles/number_text.h"
#include "datafiles/scan_result_file.h"
#include "deconvolution/instrument_parameters.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

namespace fs = std::filesystem;

// What a result file's header records: the program, the input, the instrument and the method.
std::vector<std::string> ResultHeader(const PatternFileJob& job, const std::string& path, std::size_t k,
                                      std::size_t scans, const Correction& correction) {
  std::vector<std::string> header = {std::string("Tarnix ") + Version() +
                                     ": a pattern corrected for the instrumental aberrations"};
  header.push_back("input: " + path +
                   (scans > 1 ? ", scan " + std::to_string(k) + " of " + std::to_string(scans) : ""));
  header.push_back("instrument: " + job.instrument_source);
  int line = 0;
  for (const ParameterLine& parameter : kParameterLines) {
    header.push_back("line " + std::to_string(++line) + ", " + parameter.name + ": " +
                     ShortestText(job.instrument.*parameter.field));
  }
  header.push_back(std::string("method: ") + MethodName(job.options.method) + ", noise scale " +
                   ShortestText(job.options.noise_scale));
  if (correction.resolution.empty()) {
    header.push_back("columns: 2-theta (degrees), corrected intensity, standard error");
  } else {
    header.push_back(
        "columns: 2-theta (degrees), corrected intensity, standard error, resolution (the FWHM in degrees "
        "that "
        "the correction leaves of a line much narrower than the instrument)");
  }
  return header;
}

}  // namespace

std::string ResultBase(const std::string& path, std::size_t k, std::size_t scans,
                       const std::string& output_dir) {
  const fs::path input(path);
  const fs::path dir = output_dir.empty() ? input.parent_path() : fs::path(output_dir);
  std::string name = input.stem().string();
  if (scans > 1) name += "." + std::to_string(k);
  return (dir / (name + ".tarnix")).string();
}

FileOutcome CorrectPatternFile(const std::string& path, const PatternFileJob& job) {
  FileOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  try {
    const std::vector<Pattern> scans = ReadScans(path, job.format);
    outcome.scans = scans.size();
    std::vector<Correction> results;
    for (std::size_t s = 0; s < scans.size(); ++s) {
      CorrectionOptions options = job.options;
      options.source_name = scans.size() > 1 ? path + " (scan " + std::to_string(s + 1) + ")" : path;
      options.on_line = nullptr;
      results.push_back(Correct(scans[s], job.instrument, options));
      outcome.points += results.back().angle.size();
      for (const std::string& warning : results.back().report.warnings)
        outcome.warnings.push_back(options.source_name + ": " + warning);
    }
    for (std::size_t s = 0; s < scans.size(); ++s) {
      const std::string base = ResultBase(path, s + 1, scans.size(), job.output_dir);
      if (job.plot)
        job.plot(base + ".png", fs::path(path).filename().string(), scans[s].intensity, results[s]);
      try {
        WriteScanResult(base + ".xye", ResultHeader(job, path, s + 1, scans.size(), results[s]), results[s]);
      } catch (const FatalErrorException&) {
        if (job.plot) std::remove((base + ".png").c_str());  // no picture without its result
        throw;
      }
      outcome.outputs.push_back(base + ".xye");
      if (job.plot) outcome.outputs.push_back(base + ".png");
    }
    outcome.corrected = true;
  } catch (const FatalErrorException& error) {
    outcome.error = error.what();
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

std::string OutcomeText(const std::string& path, const FileOutcome& outcome, Method method) {
  std::string text;
  for (const std::string& warning : outcome.warnings) text += "Warning: " + warning + "\n";
  if (!outcome.corrected) return text + "tarnix: " + path + ": " + outcome.error + "\n";
  std::string outputs;
  for (const std::string& output : outcome.outputs) {
    const bool picture = output.size() > 4 && output.compare(output.size() - 4, 4, ".png") == 0;
    outputs += picture ? " (picture " + output + ")" : (outputs.empty() ? "" : ", ") + output;
  }
  char summary[160];
  std::snprintf(summary, sizeof summary, ": %llu points%s, %s, %.2f s\n",
                static_cast<unsigned long long>(outcome.points),
                outcome.scans > 1 ? (" in " + std::to_string(outcome.scans) + " scans").c_str() : "",
                MethodName(method), outcome.seconds);
  return text + path + " -> " + outputs + summary;
}

}  // namespace tarnix
