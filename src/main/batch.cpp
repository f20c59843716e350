#include "main/batch.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "datafiles/diffractometer_files.h"
#include "datafiles/instrument_file.h"
#include "datafiles/number_text.h"
#include "datafiles/scan_result_file.h"
#include "deconvolution/run_context.h"
#include "main/plot.h"
#include "numeric/fatal_error.h"
#include "numeric/parallel.h"

namespace tarnix {
namespace {

namespace fs = std::filesystem;

// A stream that collects a run's transcript in memory.
class MemoryTranscript {
 public:
  MemoryTranscript() : file_(open_memstream(&text_, &size_)) {
    if (file_ == nullptr) FatalError("Could not allocate memory for the transcript");
  }
  ~MemoryTranscript() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(text_);
  }
  MemoryTranscript(const MemoryTranscript&) = delete;
  MemoryTranscript& operator=(const MemoryTranscript&) = delete;
  std::FILE* file() const { return file_; }
  std::string Text() {
    std::fflush(file_);
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

const char* MethodName(Method method) { return method == Method::kFiltered ? "filtered" : "classic"; }

// The result of input `path` (scan `k` of `scans`, from 1) without its ".xye" or ".png".
std::string ResultBase(const std::string& path, std::size_t k, std::size_t scans,
                       const std::string& output_dir) {
  const fs::path input(path);
  const fs::path dir = output_dir.empty() ? input.parent_path() : fs::path(output_dir);
  std::string name = input.stem().string();
  if (scans > 1) name += "." + std::to_string(k);
  return (dir / (name + ".tarnix")).string();
}

// What a result file's header records: the program, the input, the instrument and the method.
std::vector<std::string> ResultHeader(const CommandLine& options, const std::string& path, std::size_t k,
                                      std::size_t scans, const std::string& instrument_source,
                                      const InstrumentParameters& params) {
  std::vector<std::string> header = {std::string("Tarnix ") + TARNIX_VERSION +
                                     ": a pattern corrected for the instrumental aberrations"};
  header.push_back("input: " + path +
                   (scans > 1 ? ", scan " + std::to_string(k) + " of " + std::to_string(scans) : ""));
  header.push_back("instrument: " + instrument_source);
  int line = 0;
  for (const ParameterLine& parameter : kParameterLines) {
    header.push_back("line " + std::to_string(++line) + ", " + parameter.name + ": " +
                     ShortestText(params.*parameter.field));
  }
  header.push_back(std::string("method: ") + MethodName(options.method) + ", noise scale " +
                   ShortestText(options.noise_scale));
  header.push_back("columns: 2-theta (degrees), corrected intensity, standard error");
  return header;
}

struct FileReport {
  bool corrected = false;
  std::string text;  // the lines to print for the file
};

class PatternFileJob {
 public:
  PatternFileJob(const CommandLine& options, const InstrumentParameters& params,
                 const LoadedInstrument& instrument)
      : options_(options),
        params_(params),
        instrument_source_(instrument.source),
        instrument_file_(instrument.file) {}

  FileReport Correct(const std::string& path) const {
    FileReport report;
    const auto start = std::chrono::steady_clock::now();
    try {
      const std::vector<Scan> scans = ReadScans(path, options_.format);
      struct Result {
        Pattern pattern;
        std::vector<double> measured;
        bool descending = false;
      };
      std::vector<Result> results(scans.size());
      std::uint64_t points = 0;
      for (std::size_t s = 0; s < scans.size(); ++s) {
        RunContext run;
        run.instrument = params_;
        run.instrument_name = instrument_file_;
        run.method = options_.method;
        run.noise_scale = options_.noise_scale;
        run.source_name = scans.size() > 1 ? path + " (scan " + std::to_string(s + 1) + ")" : path;
        MemoryTranscript transcript;
        run.console = transcript.file();
        run.pattern = ScanToPattern(scans[s], &results[s].descending);
        results[s].measured = run.pattern.intensity;
        run.RunStages();
        results[s].pattern = std::move(run.pattern);
        points += results[s].pattern.count;
        for (const std::string& line : Lines(transcript.Text())) {
          if (line.rfind("Warning: ", 0) == 0)
            report.text += "Warning: " + run.source_name + ": " + line.substr(9) + "\n";
        }
      }
      std::string outputs;
      for (std::size_t s = 0; s < scans.size(); ++s) {
        const std::string base = ResultBase(path, s + 1, scans.size(), options_.output_dir);
        if (options_.plot) {
          PlotCorrection(base + ".png", fs::path(path).filename().string(), results[s].measured,
                         results[s].pattern);
        }
        try {
          WriteScanResult(base + ".xye",
                          ResultHeader(options_, path, s + 1, scans.size(), instrument_source_, params_),
                          results[s].pattern, results[s].descending);
        } catch (const FatalErrorException&) {
          if (options_.plot) std::remove((base + ".png").c_str());  // no picture without its result
          throw;
        }
        outputs += (s == 0 ? "" : ", ") + base + ".xye";
        if (options_.plot) outputs += " (picture " + base + ".png)";
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      char summary[160];
      std::snprintf(summary, sizeof summary, ": %llu points%s, %s, %.2f s\n",
                    static_cast<unsigned long long>(points),
                    scans.size() > 1 ? (" in " + std::to_string(scans.size()) + " scans").c_str() : "",
                    MethodName(options_.method), seconds);
      report.text += path + " -> " + outputs + summary;
      report.corrected = true;
    } catch (const FatalErrorException& error) {
      report.text += "tarnix: " + path + ": " + error.what() + "\n";
    }
    return report;
  }

 private:
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  const CommandLine& options_;
  const InstrumentParameters& params_;
  const std::string& instrument_source_;
  const std::string& instrument_file_;
};

}  // namespace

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
  InstrumentParameters params;
  LoadedInstrument instrument;
  try {
    instrument = LoadInstrument(options.instrument, params);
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

  const PatternFileJob job(options, params, instrument);
  const std::size_t files = options.patterns.size();
  const std::size_t workers = std::min<std::size_t>(options.jobs == 0 ? WorkerCount() : options.jobs, files);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> all_corrected{true};
  std::mutex print;
  const auto work = [&] {
    for (std::size_t i; (i = next++) < files;) {
      const FileReport report = job.Correct(options.patterns[i]);
      if (!report.corrected) all_corrected = false;
      const std::lock_guard<std::mutex> lock(print);
      std::fputs(report.text.c_str(), err);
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
