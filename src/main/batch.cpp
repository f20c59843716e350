#include "main/batch.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "datafiles/atomic_file.h"
#include "datafiles/load_instrument.h"
#include "datafiles/pattern_file_job.h"
#include "main/plan_cache.h"
#include "main/plot.h"
#include "main/progress.h"
#include "numeric/fatal_error.h"
#include "numeric/fft.h"
#include "numeric/parallel.h"

namespace tarnix {

namespace fs = std::filesystem;

int CorrectPatternFiles(const CommandLine& options, std::FILE* err) {
  const auto start = std::chrono::steady_clock::now();
  const std::string duplicate = DuplicateOutputs(options.patterns, options.output_dir);
  if (!duplicate.empty()) {
    std::fprintf(err, "tarnix: %s\n", duplicate.c_str());
    return 2;
  }
  PatternFileJob job;
  LoadedInstrument instrument;
  try {
    InstrumentChoice choice = options.instrument;
    // No transcript shows a PATTERN file's values: a line of the instrument file without a number is
    // refused, and built-in values are said per file, once the file's own header has given its values.
    choice.strict = true;
    choice.warn_of_built_in_values = false;
    instrument = LoadInstrument(choice, job.instrument);
    // A result that would replace a pattern of the batch, the instrument file or the spectrum file.
    std::vector<RunInput> inputs{{"the instrument file", instrument.file_read ? instrument.file : ""},
                                 {"the spectrum file", job.instrument.spectrum_name}};
    std::vector<std::string> outputs;
    for (const std::string& path : options.patterns) {
      inputs.push_back({"the pattern file", path});
      const std::string base = ResultBase(path, 1, 1, options.output_dir);
      outputs.push_back(base + ResultExtension(options.output_format));
      if (options.lines) outputs.push_back(base + ".lines.csv");
      if (options.plot) outputs.push_back(base + ".png");
      if (options.plot && options.lines) outputs.push_back(base + ".lines.png");
    }
    RefuseReplacingInputs(outputs, inputs);
    if (!options.output_dir.empty()) {
      std::error_code error;
      fs::create_directories(options.output_dir, error);
      if (error)
        FatalErrorFormat("Could not make the output directory %s: %s", options.output_dir.c_str(),
                         error.message().c_str());
    }
  } catch (const FatalErrorException& error) {
    std::fprintf(err, "tarnix: %s\n", error.what());
    return 1;
  }
  for (const std::string& warning : instrument.warnings) {
    if (!options.quiet) std::fprintf(err, "Warning: %s\n", warning.c_str());
  }

  job.instrument_source = instrument.source;
  job.loaded = instrument;
  job.options.method = options.method;
  job.options.noise_scale = options.noise_scale;
  job.options.aberrations = options.aberrations;
  job.options.range = options.range;
  job.options.counting_time = options.counting_time;
  job.options.instrument_name = instrument.file;
  job.options.plan_cache = UserPlanCache();
  job.format = options.format;
  job.output_dir = options.output_dir;
  job.output_format = options.output_format;
  job.command = options.command;
  job.date = IsoDate();
  if (options.plot) {
    job.plot = [style = options.plot_style](const std::string& png, const std::string& title,
                                            const std::vector<double>& measured, const Correction& correction,
                                            bool given_errors, double counting_time) {
      PlotStyle drawn = style;
      drawn.unit = IntensityUnit(given_errors, counting_time);
      PlotCorrection(png, title, measured, correction, drawn);
    };
  }
  job.lines = options.lines;
  if (options.plot && options.lines) {
    job.plot_lines = [](const std::string& png, const std::string& title, const LinesOutcome& lines) {
      PlotLines(png, title, lines);
    };
  }
  const std::size_t files = options.patterns.size();
  // The files of a batch are mostly of one kind, with the same grids: their long transforms are planned
  // once. The plans kept between files are those of the file just done, which its claim on the memory
  // budget covered when several workers share it; a file of another kind lets go of them before it plans
  // its own.
  if (files > 1) KeepLastLongPlans(true);
  Progress progress(err, files);
  job.on_step = [&progress](const std::string& path, std::size_t points, const std::string& step) {
    progress.Step(path, points, step);
  };

  // Each worker corrects one file at a time and holds a core while it reads, corrects and writes it, so
  // workers beyond the machine's cores wait, and the loops inside a correction use only the cores no
  // worker holds.
  const std::size_t workers = std::min<std::size_t>(options.jobs == 0 ? WorkerCount() : options.jobs, files);
  // Large files wait for memory rather than push the machine into swapping or its out-of-memory killer.
  // A lone worker never waits for one (a claim larger than the budget runs alone), so it does not
  // estimate its files' peaks: that costs each file its stages' abscissae twice more.
  const std::uint64_t available = workers > 1 ? MemoryBudget::Available() : 0;
  if (available > 0) job.memory = std::make_shared<MemoryBudget>(available / 10 * 8);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed{0};
  std::mutex warned_mutex;
  std::set<std::string> warned;  // the run's warnings printed so far
  const auto work = [&] {
    for (std::size_t i; (i = next++) < files;) {
      const std::string& path = options.patterns[i];
      FileOutcome outcome;
      {
        const CoreSlot core;
        outcome = CorrectPatternFile(path, job);
      }
      if (!outcome.corrected) ++failed;
      std::string text;
      {
        const std::lock_guard<std::mutex> lock(warned_mutex);
        for (const std::string& warning : outcome.run_warnings) {
          if (warned.insert(warning).second && !options.quiet) text += "Warning: " + warning + "\n";
        }
      }
      progress.Print(text + OutcomeText(path, outcome, options.method, !options.quiet));
      progress.FileDone();
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  progress.Close();
  if (files > 1) {
    char summary[160];
    std::snprintf(summary, sizeof summary, "%zu files: %zu corrected, %zu failed, %.1f s\n", files,
                  files - failed.load(), failed.load(),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::fputs(summary, err);
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace tarnix
