#include "main/run_main.h"

#include <malloc.h>

#include <optional>
#include <string>
#include <vector>

#include "datafiles/atomic_file.h"
#include "datafiles/lines_file.h"
#include "datafiles/load_instrument.h"
#include "datafiles/pattern_file_job.h"
#include "datafiles/pattern_files.h"
#include "main/batch.h"
#include "main/calibrate_command.h"
#include "main/command_line.h"
#include "main/interrupts.h"
#include "main/plan_cache.h"
#include "main/plot.h"
#include "numeric/fatal_error.h"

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

namespace {

// glibc hands arrays from 128 KiB up straight back to the kernel when they are freed, and trims what the
// heap frees beyond 128 KiB, until a freed mapped array raises both thresholds: every file of a batch
// (and every stage whose grid grows) then paid the page faults of its arrays afresh, a quarter of the
// processor time of a batch of files of 5000 points. Arrays below 32 MiB (glibc's own ceiling for the
// raised threshold) now come from the heap from the start and up to 64 MiB of it stay for the next file
// or stage: a pattern of 5*10^5 points takes 41 000 page faults instead of 57 000 (70 000 with a 2 MiB
// threshold, which kept glibc from raising it). Grids of 2 MiB and more are mapped apart all the same,
// on huge pages (numeric/grid_array.cpp), and go back when freed.
void KeepSmallArraysForReuse() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace

int RunMain(int argc, const char* const* argv, std::FILE* answers, std::FILE* prompt_out) {
  KeepSmallArraysForReuse();
  if (argc >= 2 && std::string(argv[1]) == "calibrate") return RunCalibrateCommand(argc - 1, argv + 1, stderr);
  CommandLine options;
  switch (ParseCommandLine(argc, argv, &options, stdout, stderr)) {
    case ParseOutcome::kDone:
      return 0;
    case ParseOutcome::kUsageError:
      return 2;
    case ParseOutcome::kRun:
      break;
  }
  HandleInterrupts();
  if (!options.patterns.empty()) return CorrectPatternFiles(options, stderr);
  try {
    Instrument instrument;
    InstrumentChoice choice = options.instrument;
    // A file named with -i is held to its format; instr.txt of the working directory keeps the warning.
    choice.strict = !choice.file.empty();
    choice.aberrations = options.aberrations;
    const LoadedInstrument loaded = LoadInstrument(choice, instrument);
    std::vector<std::string> outputs{"tarnix.txt"};
    if (options.lines) outputs.emplace_back("tarnix.lines.csv");
    if (options.plot) outputs.emplace_back("tarnix.png");
    if (options.plot && options.lines) outputs.emplace_back("tarnix.lines.png");
    // The lines file is put in place after tarnix.txt, where a directory of its name would be only a
    // warning: it is refused before the work. (tarnix.txt is written first and fails by itself; the
    // pictures are extras.)
    if (options.lines) RefuseDirectoryResult("tarnix.lines.csv");
    RefuseReplacingInputs(outputs, {{"the source data file", "data.txt"},
                                    {"the instrument file", loaded.file_read ? loaded.file : ""},
                                    {"the spectrum file", instrument.spectrum_name}});
    Pattern pattern;
    std::uint64_t given_errors = 0;
    ReadSourceData(pattern, "data.txt", &given_errors);
    // Without an error column the correction takes the errors of the counting model itself (and warns
    // of intensities that are not counts); they are the ones the reader gave.
    if (given_errors == 0) pattern.sigma.clear();
    // --quiet keeps the warnings off the terminal: tarnix.txt has no header to hold them.
    const auto warn = [&options](const std::string& sentence) {
      if (!options.quiet) std::fprintf(stderr, "Warning: %s\n", sentence.c_str());
    };
    for (const std::string& warning : loaded.warnings) warn(warning);
    CorrectionOptions correction;
    correction.method = options.method;
    correction.noise_scale = options.noise_scale;
    correction.instrument_name = loaded.file;
    correction.aberrations = options.aberrations;
    correction.range = options.range;
    correction.counting_time = options.counting_time;
    correction.plan_cache = UserPlanCache();
    // The transcript goes out line by line as the stages make it.
    correction.on_line = [&options](const std::string& line) {
      if (!options.quiet || line.rfind("Warning: ", 0) != 0) std::fprintf(stderr, "%s\n", line.c_str());
    };
    const Correction result = Correct(pattern, instrument, correction);
    // The lines are fitted before anything is written, so that a failure leaves no new result.
    std::optional<LinesOutcome> lines;
    if (options.lines) {
      const bool built_in_tube = BuiltInTube(BuiltInValueWarnings(
          loaded.line_source, loaded, AberrationsWithBuiltInValues(instrument, options.aberrations)));
      lines = AnalyseLines(result, *options.lines, LinesWavelength(options.lines->wavelength, {}, instrument),
                           built_in_tube,
                           [](const std::string& step) { std::fprintf(stderr, "%s\n", step.c_str()); });
    }
    WriteDestinationData(result);
    if (lines) {
      // The lines file is an extra, as the picture is: one that cannot be written is a warning.
      try {
        StageLinesFile("tarnix.lines.csv", "data.txt", *lines).Commit();
      } catch (const FatalErrorException& error) {
        warn(std::string("no tarnix.lines.csv: ") + error.what());
      }
      for (const std::string& warning : lines->warnings) warn(warning);
      for (const std::string& line : LinesReport(*lines)) std::fprintf(stderr, "%s\n", line.c_str());
      if (options.plot && !lines->table.lines.empty()) {
        try {
          PlotLines("tarnix.lines.png", "data.txt", *lines);
        } catch (const FatalErrorException& error) {
          warn(std::string("no picture of the lines: ") + error.what());
        }
      }
    }
    // The picture is an extra: one that cannot be drawn is a warning, and the result stays.
    if (options.plot) {
      try {
        PlotStyle style = options.plot_style;
        style.unit = IntensityUnit(given_errors > 0, options.counting_time);
        PlotCorrection("tarnix.png", "data.txt", MeasuredIntensities(pattern, result), result, style);
      } catch (const FatalErrorException& error) {
        warn(std::string("no picture of tarnix.txt: ") + error.what());
      }
    }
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
