// The command line: tarnix [OPTIONS] [PATTERN...].
#ifndef TARNIX_MAIN_COMMAND_LINE_H_
#define TARNIX_MAIN_COMMAND_LINE_H_

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "datafiles/lines_file.h"
#include "datafiles/load_instrument.h"
#include "datafiles/scan_result_file.h"
#include "main/plot.h"
#include "tarnix/tarnix.h"

namespace CLI {
class Validator;
}

namespace tarnix {

// The check of an option that takes a number above 0: a text that is no finite number above 0 (nan, inf,
// 0, -1.54) is a usage error, "must be <what>, not <text>". Every option of a length, a time or a
// wavelength takes it, on each command.
CLI::Validator PositiveNumber(const char* what);

struct CommandLine {
  // Without patterns, data.txt in the working directory is corrected into tarnix.txt (the classic
  // method unless --method says otherwise); with patterns, each file into <stem>.tarnix.xye (filtered).
  std::vector<std::string> patterns;
  Method method = Method::kClassic;
  double noise_scale = 1.0;
  InstrumentChoice instrument;
  std::string output_dir;  // empty: each result next to its input
  std::string format;      // xylib's name of the patterns' format; empty: recognised from each file
  bool plot = false;       // a PNG beside each result
  PlotStyle plot_style;    // --plot-scale, --plot-zoom
  unsigned jobs = 0;       // files corrected at once; 0: one per core
  unsigned aberrations = kAllAberrations;  // --stages
  std::optional<AngleRange> range;         // --range
  double counting_time = 0.0;              // --counting-time; 0: intensities are counts
  ResultFormat output_format = ResultFormat::kXye;
  // --lines (--lines-at, --wavelength, --scherrer): each result's lines into <stem>.tarnix.lines.csv
  // (tarnix.lines.csv for data.txt), with size and strain on the standard error stream.
  std::optional<LinesRequest> lines;
  std::string command;  // the command line as typed, words quoted where the shell would need it
  // --quiet: no "Warning: " lines on the terminal; a result file's header still lists its warnings.
  bool quiet = false;
};

// What parsing decided.
enum class ParseOutcome {
  kRun,        // run with the options
  kDone,       // --help or --version was answered: exit 0
  kUsageError  // a one-line reason was written to `err`: exit 2
};

// Parses the arguments with CLI11. Help and version go to `out`, usage errors to `err`.
ParseOutcome ParseCommandLine(int argc, const char* const* argv, CommandLine* options, std::FILE* out,
                              std::FILE* err);

}  // namespace tarnix

#endif  // TARNIX_MAIN_COMMAND_LINE_H_
