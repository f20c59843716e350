#include "main/run_main.h"

#include "datafiles/pattern_files.h"
#include "deconvolution/run_context.h"
#include "main/batch.h"
#include "main/command_line.h"
#include "main/load_instrument.h"
#include "main/plot.h"
#include "numeric/fatal_error.h"
#include "numeric/warning.h"

namespace tarnix {

void QuitLoop(std::FILE* answers, std::FILE* prompt_out) {
  char line[256];
  for (;;) {
    std::fputs(" Hit [1][Enter] to quit :", prompt_out);
    std::fflush(prompt_out);
    // Without this test an exhausted input would bring the prompt back for ever.
    if (std::fgets(line, sizeof line, answers) == nullptr) return;
    if (line[0] == '1') return;
  }
}

int RunMain(int argc, const char* const* argv, std::FILE* answers, std::FILE* prompt_out) {
  CommandLine options;
  switch (ParseCommandLine(argc, argv, &options, stdout, stderr)) {
    case ParseOutcome::kDone:
      return 0;
    case ParseOutcome::kUsageError:
      return 2;
    case ParseOutcome::kRun:
      break;
  }
  if (!options.patterns.empty()) return CorrectPatternFiles(options, stderr);
  try {
    RunContext run;
    run.method = options.method;
    run.noise_scale = options.noise_scale;
    const LoadedInstrument instrument = LoadInstrument(options.instrument, run.instrument);
    run.instrument_name = instrument.file;
    ReadSourceData(run.pattern);
    for (const std::string& warning : instrument.warnings) Warn(run.console, warning);
    const std::vector<double> measured = options.plot ? run.pattern.intensity : std::vector<double>();
    run.RunStages();
    if (options.plot) PlotCorrection("tarnix.png", "data.txt", measured, run.pattern);
    try {
      WriteDestinationData(run.pattern);
    } catch (const FatalErrorException&) {
      if (options.plot) std::remove("tarnix.png");  // no picture without its result
      throw;
    }
    FreePattern(run.pattern);
  } catch (const FatalErrorException& error) {
    std::fprintf(stderr, "Tarnix run-time error...\n");
    std::fprintf(stderr, "%s\n", error.what());
    std::fprintf(stderr, "...now exiting to system...\n");
    return 1;
  }
  std::fprintf(stderr, " ... Finished. \n");
  QuitLoop(answers, prompt_out);
  return 0;
}

}  // namespace tarnix
