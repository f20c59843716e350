#include "datafiles/pattern_file_job.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "datafiles/atomic_file.h"
#include "datafiles/diffractometer_files.h"
#include "datafiles/number_text.h"
#include "datafiles/scan_instrument.h"
#include "datafiles/scan_result_file.h"
#include "datafiles/spectrum_file.h"
#include "deconvolution/instrument_parameters.h"
#include "instrument/angle_offsets.h"
#include "numeric/constants.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

namespace fs = std::filesystem;

bool IsRate(std::string unit) {
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return unit.find("cps") != std::string::npos || unit.find("per second") != std::string::npos ||
         unit.find("/s") != std::string::npos;
}

// The axial geometry as given and the parameters of the two parts of the axial divergence derived from it.
std::string AxialGeometryText(const Instrument& instrument) {
  const InstrumentParameters p(instrument);
  std::string text = "axial geometry:";
  const char* separator = " ";
  for (double Instrument::*field : kAxialGeometryFields) {
    text += separator + std::string(NamedParameterName(field)) + " " + ShortestText(instrument.*field);
    separator = ", ";
  }
  char derived[320];
  std::snprintf(
      derived, sizeof derived,
      "; axial divergence angle %.6f degrees for the tan(theta) part (stage 1) and %.6f degrees for "
      "the cot(theta) part (stage 2), from the mean squares %.6g and %.6g rad^2 of the sum and the "
      "difference of the incident and diffracted axial angles",
      p.axial_higher, p.axial_lower, p.axial_moment_sum, p.axial_moment_difference);
  return text + derived;
}

// What a result file's header records: the program, when and how it ran, the input, the instrument with
// the source of each value, the stages, the errors, the method and the warnings of the scan's correction
// (which --quiet keeps off the terminal, not out of the file).
std::vector<std::string> ResultHeader(const PatternFileJob& job, const std::string& path,
                                      const ScanFile& file, std::size_t k, const ScanInstrument& instrument,
                                      const CountingModel& model, const Correction& correction,
                                      const std::vector<std::string>& warnings) {
  const std::size_t scans = file.scans.size();
  std::vector<std::string> header = {ResultTitle()};
  if (!job.date.empty()) header.push_back("date: " + job.date);
  if (!job.command.empty()) header.push_back("command: " + job.command);
  header.push_back("input: " + path + " (" + file.format + ")" +
                   (scans > 1 ? ", scan " + std::to_string(k) + " of " + std::to_string(scans) : ""));
  header.push_back("instrument: " + job.instrument_source);
  int line = 0;
  for (const ParameterLine& parameter : kParameterLines) {
    std::string text = "line " + std::to_string(line + 1) + ", " + parameter.name + ": " +
                       ShortestText(instrument.instrument.*parameter.field);
    std::string notes;
    if (job.loaded) notes = SourceText(instrument.source[line], *job.loaded, instrument.stated[line]);
    if ((job.options.aberrations & LineAberrations(line)) == 0) {
      notes += std::string(notes.empty() ? "" : "; ") + "not corrected: --stages";
    }
    if (parameter.field == &Instrument::axial_divergence && AxialGeometryGiven(instrument.instrument))
      notes += std::string(notes.empty() ? "" : "; ") + "not used: the axial geometry replaces it";
    if (line < 4 && !instrument.instrument.spectrum.empty())
      notes += std::string(notes.empty() ? "" : "; ") + "not used: the emission spectrum takes its place";
    if (!notes.empty()) text += " (" + notes + ")";
    header.push_back(text);
    ++line;
  }
  // The values given by name; the axial geometry's have a line of their own.
  for (const NamedParameter& named : NamedParameters()) {
    const double value = instrument.instrument.*named.field;
    const bool axial = std::find(std::begin(kAxialGeometryFields), std::end(kAxialGeometryFields), named.field) !=
                       std::end(kAxialGeometryFields);
    if (value != 0.0 && !axial) header.push_back(std::string(named.name) + ": " + ShortestText(value));
  }
  if (HasAngleOffsets(instrument.instrument) && !correction.angle.empty()) {
    // The move at either end of the corrected pattern: the true angle less its reading.
    const auto moved = [&](double angle) {
      const Instrument& p = instrument.instrument;
      return 2 * p.specimen_displacement / p.gonio_radius * std::cos(angle * kPi / 360) * kDegreesPerRadian -
             p.zero_error;
    };
    char text[256];
    std::snprintf(text, sizeof text,
                  "angles: moved to the true 2-theta before the stages, by %+.6f degrees at %.4f and %+.6f at "
                  "%.4f (zero error and specimen displacement)",
                  moved(correction.angle.front()), correction.angle.front(), moved(correction.angle.back()),
                  correction.angle.back());
    header.push_back(text);
  }
  if (AxialGeometryGiven(instrument.instrument)) {
    header.push_back(AxialGeometryText(instrument.instrument) +
                     ((job.options.aberrations & kAxial) == 0 ? " (not corrected: --stages)" : ""));
  }
  if (!instrument.instrument.spectrum.empty()) {
    std::string text = "spectrum: " + SpectrumDescription(instrument.instrument);
    if (job.loaded && !job.loaded->spectrum_source.empty()) text += " (" + job.loaded->spectrum_source + ")";
    header.push_back(text);
  }
  header.push_back(ResultStages(correction.report));
  header.push_back("input errors: " + model.text);
  std::string method = std::string("method: ") + MethodName(job.options.method);
  if (job.options.method == Method::kFiltered)
    method += ", noise scale " + ShortestText(job.options.noise_scale);
  header.push_back(method);
  for (const std::string& warning : warnings) header.push_back("warning: " + warning);
  header.push_back(ResultColumns(job.output_format, !correction.resolution.empty()));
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

CountingModel CountingModelFor(const Scan& scan, const CorrectionOptions& options) {
  char text[200];
  if (!scan.pattern.sigma.empty()) return {0.0, "the file's error column"};
  if (options.counting_time > 0) {
    std::snprintf(text, sizeof text,
                  "sqrt(I t) / t of counts per second, t = %g s per point (--counting-time)",
                  options.counting_time);
    return {options.counting_time, text};
  }
  const std::optional<double>& t = scan.header.counting_time;
  if (t && IsRate(scan.header.intensity_unit)) {
    std::snprintf(
        text, sizeof text,
        "sqrt(I t) / t of counts per second, t = %g s per point, as the file states (intensities in %s)", *t,
        scan.header.intensity_unit.c_str());
    return {*t, text};
  }
  return {0.0, "sqrt(I), the intensities taken as counts"};
}

std::vector<double> MeasuredIntensities(const Pattern& pattern, const Correction& correction) {
  if (correction.angle.size() == pattern.angle.size()) return pattern.intensity;
  // A range keeps the points between its ends, in the pattern's own order, as the correction does.
  const auto [low, high] = std::minmax_element(correction.angle.begin(), correction.angle.end());
  std::vector<double> measured;
  for (std::size_t i = 0; i < pattern.angle.size(); ++i) {
    if (low != correction.angle.end() && pattern.angle[i] >= *low && pattern.angle[i] <= *high)
      measured.push_back(pattern.intensity[i]);
  }
  return measured;
}

std::string IsoDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  // strftime writes the offset as +hhmm; ISO 8601's extended form has +hh:mm.
  std::string date = text;
  if (date.size() >= 5) date.insert(date.size() - 2, ":");
  return date;
}

std::string ResultBase(const std::string& path, std::size_t k, std::size_t scans,
                       const std::string& output_dir) {
  const fs::path input(path);
  const fs::path dir = output_dir.empty() ? input.parent_path() : fs::path(output_dir);
  std::string name = input.stem().string();
  if (scans > 1) name += "." + std::to_string(k);
  return (dir / (name + ".tarnix")).string();
}

std::string DuplicateOutputs(const std::vector<std::string>& paths, const std::string& output_dir,
                             const std::string& option) {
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
             "; rename one, or correct them into separate directories with " + option + ".";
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
             " if it holds several scans); rename one, or correct them into separate directories with " +
             option + ".";
    }
  }
  return "";
}

FileOutcome CorrectPatternFile(const std::string& path, const PatternFileJob& job) {
  FileOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  try {
    const ScanFile file = ReadScanFile(path, job.format, job.options.interrupted);
    const std::size_t scans = file.scans.size();
    outcome.scans = scans;
    std::vector<Correction> results;
    std::vector<ScanInstrument> instruments;
    std::vector<CountingModel> models;
    std::vector<std::vector<std::string>> scan_warnings(scans);
    std::vector<char> built_in_tube(scans, 0);  // the scan was corrected with the built-in tube's lines
    for (std::size_t s = 0; s < scans; ++s) {
      const Scan& scan = file.scans[s];
      CorrectionOptions options = job.options;
      options.source_name = scans > 1 ? path + " (scan " + std::to_string(s + 1) + ")" : path;
      options.on_line = nullptr;
      if (job.on_step) {
        // Every stage's transcript begins with its heading.
        auto stage = std::make_shared<int>(0);
        const std::size_t points = scan.pattern.angle.size();
        options.on_line = [&job, &path, stage, points](const std::string& line) {
          if (line.rfind("*** Deconvolution", 0) == 0)
            job.on_step(path, points, "stage " + std::to_string(++*stage) + " of 5");
        };
      }
      models.push_back(CountingModelFor(scan, job.options));
      options.counting_time = models.back().counting_time;
      ScanInstrument instrument;
      instrument.instrument = job.instrument;
      std::vector<std::string>& header_warnings = scan_warnings[s];
      if (!job.loaded) header_warnings = job.instrument_warnings;
      if (job.loaded) {
        instrument = InstrumentForScan(job.instrument, *job.loaded, scan.header, options.source_name);
        header_warnings = job.loaded->warnings;
        std::vector<Warning> built_in =
            BuiltInValueWarnings(instrument.source, *job.loaded,
                                 AberrationsWithBuiltInValues(job.instrument, job.options.aberrations),
                                 job.options.front_end);
        if (BuiltInTube(built_in)) built_in_tube[s] = true;
        for (Warning& warning : built_in) {
          header_warnings.push_back(warning.text);
          outcome.run_warnings.push_back(std::move(warning.text));
        }
      }
      for (const std::string& warning : instrument.warnings) {
        outcome.warnings.push_back(warning);
        header_warnings.push_back(warning);
      }
      for (const std::string& warning : instrument.run_warnings) {
        outcome.run_warnings.push_back(warning);
        header_warnings.push_back(warning);
      }
      std::optional<MemoryBudget::Claim> claim;
      if (job.memory) {
        claim.emplace(
            job.memory->Take(PlanCorrection(scan.pattern, instrument.instrument, options).peak_bytes));
      }
      results.push_back(Correct(scan.pattern, instrument.instrument, options));
      instruments.push_back(std::move(instrument));
      outcome.points += results.back().angle.size();
      for (const std::string& warning : results.back().report.warnings) {
        outcome.warnings.push_back(options.source_name + ": " + warning);
        header_warnings.push_back(warning);
      }
    }
    if (job.on_step) job.on_step(path, outcome.points, "writing");
    std::vector<StagedFile> staged;
    for (std::size_t s = 0; s < scans; ++s) {
      const std::string base = ResultBase(path, s + 1, scans, job.output_dir);
      staged.push_back(
          StageScanResult(base + ResultExtension(job.output_format),
                          ResultHeader(job, path, file, s + 1, instruments[s], models[s], results[s],
                                       scan_warnings[s]),
                          results[s], job.output_format));
    }
    std::vector<LinesOutcome> lines(job.lines ? scans : 0);
    for (std::size_t s = 0; s < lines.size(); ++s) {
      const std::string name = scans > 1 ? path + " (scan " + std::to_string(s + 1) + ")" : path;
      const double wavelength =
          LinesWavelength(job.lines->wavelength, file.scans[s].header.kalpha1, instruments[s].instrument);
      const std::size_t points = outcome.points;
      lines[s] = AnalyseLines(results[s], *job.lines, wavelength, built_in_tube[s],
                              [&job, &path, points](const std::string& step) {
                                if (job.on_step) job.on_step(path, points, step);
                              });
      for (const std::string& warning : lines[s].warnings) outcome.warnings.push_back(name + ": " + warning);
      for (const std::string& note : LinesReport(lines[s])) outcome.notes.push_back(name + ": " + note);
      staged.push_back(
          StageLinesFile(ResultBase(path, s + 1, scans, job.output_dir) + ".lines.csv", name, lines[s]));
    }
    CommitAll(staged);
    for (const StagedFile& result : staged) outcome.outputs.push_back(result.path());
    outcome.corrected = true;
    for (std::size_t s = 0; s < lines.size() && job.plot_lines; ++s) {
      if (lines[s].table.lines.empty()) continue;
      const std::string png = ResultBase(path, s + 1, scans, job.output_dir) + ".lines.png";
      try {
        job.plot_lines(png, fs::path(path).filename().string(), lines[s]);
        outcome.outputs.push_back(png);
      } catch (const FatalErrorException& error) {
        outcome.warnings.push_back("no picture of the lines of " + path + ": " + error.what());
      }
    }
    // A picture is an extra: one that cannot be drawn leaves the result in place and is said aloud.
    for (std::size_t s = 0; s < scans && job.plot; ++s) {
      const std::string png = ResultBase(path, s + 1, scans, job.output_dir) + ".png";
      if (job.on_step) job.on_step(path, outcome.points, "drawing the picture");
      try {
        job.plot(png, fs::path(path).filename().string(),
                 MeasuredIntensities(file.scans[s].pattern, results[s]), results[s],
                 !file.scans[s].pattern.sigma.empty(), models[s].counting_time);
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

std::string OutcomeText(const std::string& path, const FileOutcome& outcome, Method method, bool warnings) {
  std::string text;
  for (const std::string& warning : outcome.warnings) {
    if (warnings) text += "Warning: " + warning + "\n";
  }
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
  text += path + " -> " + outputs + summary;
  for (const std::string& note : outcome.notes) text += note + "\n";
  return text;
}

}  // namespace tarnix
