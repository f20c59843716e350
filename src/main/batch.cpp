#include "main/batch.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "datafiles/load_instrument.h"
#include "datafiles/pattern_file_job.h"
#include "main/plan_cache.h"
#include "main/plot.h"
#include "numeric/fatal_error.h"
#include "numeric/parallel.h"

namespace tarnix {

namespace fs = std::filesystem;

int CorrectPatternFiles(const CommandLine& options, std::FILE* err) {
  // Two inputs with the same stem would write the same result.
  std::map<std::string, std::string> writer;
  for (const std::string& path : options.patterns) {
    const std::string base = ResultBase(path, 1, 1, options.output_dir);
    const auto [at, fresh] = writer.emplace(base, path);
    if (!fresh) {
      std::fprintf(err,
                   "tarnix: %s and %s would both write %s.xye; rename one, or correct them into separate "
                   "directories with -o.\n",
                   at->second.c_str(), path.c_str(), base.c_str());
      return 2;
    }
  }
  PatternFileJob job;
  LoadedInstrument instrument;
  try {
    instrument = LoadInstrument(options.instrument, job.instrument);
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
  for (const std::string& warning : instrument.warnings) std::fprintf(err, "Warning: %s\n", warning.c_str());

  job.instrument_source = instrument.source;
  job.options.method = options.method;
  job.options.noise_scale = options.noise_scale;
  job.options.instrument_name = instrument.file;
  job.options.plan_cache = UserPlanCache();
  job.format = options.format;
  job.output_dir = options.output_dir;
  if (options.plot) job.plot = PlotCorrection;

  // Each worker corrects one file at a time and holds a core while it reads, corrects and writes it, so
  // workers beyond the machine's cores wait, and the loops inside a correction use only the cores no
  // worker holds.
  const std::size_t files = options.patterns.size();
  const std::size_t workers = std::min<std::size_t>(options.jobs == 0 ? WorkerCount() : options.jobs, files);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> all_corrected{true};
  std::mutex print;
  const auto work = [&] {
    for (std::size_t i; (i = next++) < files;) {
      const std::string& path = options.patterns[i];
      FileOutcome outcome;
      {
        const CoreSlot core;
        outcome = CorrectPatternFile(path, job);
      }
      if (!outcome.corrected) all_corrected = false;
      const std::string text = OutcomeText(path, outcome, options.method);
      const std::lock_guard<std::mutex> lock(print);
      std::fputs(text.c_str(), err);
      std::fflush(err);
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  return all_corrected ? 0 : 1;
}

}  // namespace tarnix
