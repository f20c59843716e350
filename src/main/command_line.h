// The command line: tarnix [OPTIONS].
#ifndef TARNIX_MAIN_COMMAND_LINE_H_
#define TARNIX_MAIN_COMMAND_LINE_H_

#include <cstdio>

#include "deconvolution/run_context.h"
#include "main/load_instrument.h"

namespace tarnix {

struct CommandLine {
  Method method = Method::kClassic;
  double noise_scale = 1.0;
  InstrumentChoice instrument;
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
