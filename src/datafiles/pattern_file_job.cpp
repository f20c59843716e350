#include "datafiles/pattern_file_job.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "datafiles/atomic_file.h"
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
                                      std::size_t scans) {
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
  header.push_back("columns: 2-theta (degrees), corrected intensity, standard error");
  return header;
}

// Commits every staged result or, when one cannot be put in place, none: the results already renamed
// into place are removed again, so that a file of several scans leaves all of them or nothing.
void CommitAll(std::vector<StagedFile>& staged) {
  for (std::size_t k = 0; k < staged.size(); ++k) {
    try {
      staged[k].Commit();
    } catch (const FatalErrorException&) {
      for (std::size_t j = 0; j < k; ++j) std::remove(staged[j].path().c_str());
      throw;
    }
  }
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

std::string DuplicateOutputs(const std::vector<std::string>& paths, const std::string& output_dir) {
  // Each input by the directory its results go to, resolved, and its stem.
  using Result = std::pair<std::string, std::string>;
  std::map<Result, std::string> writer;
  const auto both = [](const std::string& a, const std::string& b, const Result& result) {
    return a + " and " + b + " would both write " + (fs::path(result.first) / result.second).string() +
           ".tarnix.xye";
  };
  for (const std::string& path : paths) {
    std::error_code error;
    const fs::path dir = fs::weakly_canonical(
        output_dir.empty() ? fs::absolute(path, error).parent_path() : fs::absolute(output_dir, error),
        error);
    const Result result{dir.string(), fs::path(path).stem().string()};
    const auto [at, fresh] = writer.emplace(result, path);
    if (!fresh)
      return both(at->second, path, result) +
             "; rename one, or correct them into separate directories with -o.";
  }
  // A file of several scans writes <stem>.<k>.tarnix.xye, which an input <stem>.<k>.xy would write too.
  for (const auto& [result, path] : writer) {
    const std::string& stem = result.second;
    const std::size_t dot = stem.rfind('.');
    if (dot == std::string::npos || dot + 1 == stem.size() ||
        stem.find_first_not_of("0123456789", dot + 1) != std::string::npos) {
      continue;
    }
    const auto several = writer.find({result.first, stem.substr(0, dot)});
    if (several != writer.end()) {
      return both(several->second, path, result) + " (" + several->second +
             " if it holds several scans); rename one, or correct them into separate directories with -o.";
    }
  }
  return "";
}

FileOutcome CorrectPatternFile(const std::string& path, const PatternFileJob& job) {
  FileOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  try {
    const ScanFile file = ReadScanFile(path, job.format);
    const std::size_t scans = file.scans.size();
    outcome.scans = scans;
    std::vector<Correction> results;
    for (std::size_t s = 0; s < scans; ++s) {
      CorrectionOptions options = job.options;
      options.source_name = scans > 1 ? path + " (scan " + std::to_string(s + 1) + ")" : path;
      options.on_line = nullptr;
      std::optional<MemoryBudget::Claim> claim;
      if (job.memory) {
        claim.emplace(
            job.memory->Take(PlanCorrection(file.scans[s].pattern, job.instrument, options).peak_bytes));
      }
      results.push_back(Correct(file.scans[s].pattern, job.instrument, options));
      outcome.points += results.back().angle.size();
      for (const std::string& warning : results.back().report.warnings)
        outcome.warnings.push_back(options.source_name + ": " + warning);
    }
    std::vector<StagedFile> staged;
    for (std::size_t s = 0; s < scans; ++s) {
      const std::string base = ResultBase(path, s + 1, scans, job.output_dir);
      staged.push_back(StageScanResult(base + ".xye", ResultHeader(job, path, s + 1, scans), results[s]));
    }
    CommitAll(staged);
    for (const StagedFile& result : staged) outcome.outputs.push_back(result.path());
    outcome.corrected = true;
    // A picture is an extra: one that cannot be drawn leaves the result in place and is said aloud.
    for (std::size_t s = 0; s < scans && job.plot; ++s) {
      const std::string png = ResultBase(path, s + 1, scans, job.output_dir) + ".png";
      try {
        job.plot(png, fs::path(path).filename().string(), file.scans[s].pattern.intensity, results[s]);
        outcome.outputs.push_back(png);
      } catch (const FatalErrorException& error) {
        outcome.warnings.push_back("no picture of " + staged[s].path() + ": " + error.what());
      }
    }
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
