// One diffractometer file corrected into <stem>.tarnix.xye: the job that the command line's batch and the
// Python module's file helpers run for each file.
#ifndef TARNIX_DATAFILES_PATTERN_FILE_JOB_H_
#define TARNIX_DATAFILES_PATTERN_FILE_JOB_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datafiles/lines_file.h"
#include "datafiles/load_instrument.h"
#include "datafiles/memory_budget.h"
#include "datafiles/scan_file.h"
#include "datafiles/scan_result_file.h"
#include "tarnix/tarnix.h"

namespace tarnix {

// What every file of a batch shares.
struct PatternFileJob {
  Instrument instrument;
  std::string instrument_source;  // where the instrument came from, for the result's header
  // Where each of the instrument's values came from (LoadInstrument). When set, what a scan's file states
  // about its measurement (wavelengths, goniometer radius, slits) replaces the built-in values
  // (InstrumentForScan); when not, `instrument` is used as it is.
  std::optional<LoadedInstrument> loaded;
  // Without `loaded`: what reading the instrument's own file doubted, listed in each result's header as
  // the command line lists the warnings of its instrument file (a caller that read the file has said them).
  std::vector<std::string> instrument_warnings;
  // method, noise scale, aberrations, range, counting time, plan cache, instrument_name. Without a
  // counting time, one that a scan's file states for intensities in counts per second is used.
  CorrectionOptions options;
  std::string format;      // xylib's name of the files' format; empty: recognised from each file
  std::string output_dir;  // empty: each result next to its input
  ResultFormat output_format = ResultFormat::kXye;
  std::string command;  // the command line, for the result's header; empty: none recorded
  std::string date;     // when the run started (ISO 8601); empty: when the file is written
  // Draws a picture of a scan's correction beside its result, when set: the picture's path, its title,
  // the measured intensities, the correction, and whether the errors came from the file's column and the
  // counting time per point of counts per second (0: counts). Ends through FatalError when it fails.
  std::function<void(const std::string& png, const std::string& title, const std::vector<double>& measured,
                     const Correction& correction, bool given_errors, double counting_time)>
      plot;
  // When set, the lines of each corrected scan are fitted into <stem>.tarnix.lines.csv (committed with the
  // results), with size and strain when the wavelength is known.
  std::optional<LinesRequest> lines;
  // Draws the Williamson-Hall picture of a scan's lines beside its result, when set and there are lines:
  // the picture's path, its title and the lines. Ends through FatalError when it fails.
  std::function<void(const std::string& png, const std::string& title, const LinesOutcome& lines)> plot_lines;
  // When set, each correction first claims its estimated peak memory (PlanCorrection) from it.
  std::shared_ptr<MemoryBudget> memory;
  // When set, told of each step of a file: its path, its points, and "stage 2 of 5" as each stage starts,
  // "writing" and "drawing the picture".
  std::function<void(const std::string& path, std::size_t points, const std::string& step)> on_step;
};

// What became of one file.
struct FileOutcome {
  bool corrected = false;
  std::vector<std::string> outputs;   // the results written (.xye, then the picture of each scan)
  std::vector<std::string> warnings;  // each warning's sentence, naming the scan when the file has several
  // What the lines of each scan say (LinesReport), each line naming the scan's result, printed after the
  // outcome.
  std::vector<std::string> notes;
  // Warnings about the run rather than the file (built-in instrument values in use), the same for every
  // file that states nothing about its instrument: a batch prints each once.
  std::vector<std::string> run_warnings;
  std::string error;  // why the file failed, when it did
  std::size_t scans = 0;
  std::size_t points = 0;
  double seconds = 0.0;
};

// The errors a scan's correction starts from, and how a result's header says it.
struct CountingModel {
  double counting_time = 0.0;  // for CorrectionOptions::counting_time
  std::string text;
};

// The file's error column; else those of counts per second for the counting time of `options`
// (--counting-time) or, for intensities the file states in counts per second, for the file's own; else
// those of counts.
CountingModel CountingModelFor(const Scan& scan, const CorrectionOptions& options);

// Reads every scan of `path` (ReadScanFile: in a process of its own), corrects each and writes
// <stem>.tarnix.xye (<stem>.<k>.tarnix.xye for scan k of several), with a header that records how. A file
// that fails leaves no result of its own: the results of all its scans are written first and put in place
// together. Then the pictures, if asked for: one that cannot be drawn is a warning, and the file counts as
// corrected.
FileOutcome CorrectPatternFile(const std::string& path, const PatternFileJob& job);

// The measured intensities of the points `correction` holds (all of `pattern`'s, or those of its range),
// point by point with it.
std::vector<double> MeasuredIntensities(const Pattern& pattern, const Correction& correction);

// The time now as ISO 8601 with the local offset: "2026-12-12T20:50:03+01:00".
std::string IsoDate();

// The result of input `path` (scan `k` of `scans`, from 1) without its ".xye" or ".png".
std::string ResultBase(const std::string& path, std::size_t k, std::size_t scans,
                       const std::string& output_dir);

// Two inputs that would write the same result, whatever their spelling ("./x.xy" and "x.xy", a link to the
// directory): the same stem in the same resolved output directory, or a stem <s>.<k> beside an input <s>
// whose scan k (of a file of several) would be written there. Returns a one-line reason naming both, or
// an empty text when every result has a writer of its own. `option` names the choice of an output
// directory in the advice.
std::string DuplicateOutputs(const std::vector<std::string>& paths, const std::string& output_dir,
                             const std::string& option = "-o");

// The one line a batch prints for the outcome: "PATH -> RESULT: N points, METHOD, T s" or
// "tarnix: PATH: REASON", and before it, with `warnings`, a "Warning: " line for each warning.
std::string OutcomeText(const std::string& path, const FileOutcome& outcome, Method method,
                        bool warnings = true);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_PATTERN_FILE_JOB_H_
