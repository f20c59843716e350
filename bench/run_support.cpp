/*
 * Sets up pattern directories and runs and times a child program in one of them for the
 * benchmarks. Prepare writes the instrument file on every call but the data file only once, so
 * later runs reuse the same pattern. RunChild forks and, in the child, moves into the directory,
 * feeds "1\n" on standard input, discards standard output and sends standard error to stderr.txt.
 * The parent waits with wait4 and reads that file back as the transcript, from which GridLengths
 * takes the Step lines' grid lengths.
 */
#include "run_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

namespace bench_support {
namespace fs = std::filesystem;

namespace {

// instr.txt for each set of stages (lines 1 to 11; an empty line keeps the default).
const char* Instrument(int set) {
  // Eleven lines each, one per instrument parameter. Set 0 selects stages 3 and 5, set 1 the
  // default stages, and any other value all five.
  switch (set) {
    case kStages35:  // sample transparency and slits only (stages 3 and 5)
      return "0\n0\n\n\n0\n0\n185\n0.04\n0.2\n20\n0.37\n";
    case kDefaultStages:  // the default stages 1, 2 and 4, with Cu lines
      return "1.42e-4\n0.341\n0.00248\n2.4e-5\n\n\n\n\n\n\n\n";
    default:  // all five
      return "1.42e-4\n0.341\n0.00248\n2.4e-5\n\n\n185\n0.04\n0.2\n20\n0.37\n";
  }
}

}  // namespace

const char* SetName(int set) {
  static const char* names[] = {"stages_3_5", "default_1_2_4", "all_five"};
  // The set must be 0, 1 or 2, the index into the names.
  return names[set];
}

std::string Prepare(int set, long n) {
  const fs::path dir =
      fs::temp_directory_path() / ("tarnix-bench-10-130-" + std::to_string(set) + "-" + std::to_string(n));
  fs::create_directories(dir);
  // Rewritten on every call, so the set's parameters are always current even when the data file is
  // reused.
  std::ofstream(dir / "instr.txt") << Instrument(set);
  // Only a missing data file is made; an existing one, whatever it holds, is kept.
  if (!fs::exists(dir / "data.txt")) {
    std::ofstream data(dir / "data.txt");
    std::mt19937_64 engine(7);
    std::normal_distribution<double> gaussian;
    char line[64];
    for (long i = 0; i < n; ++i) {
      const double angle = 10 + 120.0 * static_cast<double>(i) / static_cast<double>(n - 1);
      double counts = 300;
      // Twelve peaks at 15, 24.7, ... 121.7 degrees, 20000 counts tall on a background of 300,
      // each a Gaussian of 0.06-degree 1/e half-width.
      for (double p = 15; p < 130; p += 9.7) counts += 20000 * std::exp(-std::pow((angle - p) / 0.06, 2));
      // Noise of sqrt(counts) standard deviation from the fixed seed 7, so the same n always gives
      // the same file.
      std::snprintf(line, sizeof line, "%.6f %.1f\n", angle, counts + std::sqrt(counts) * gaussian(engine));
      data << line;
    }
  }
  return dir.string();
}

ChildRun RunChild(const std::vector<std::string>& argv, const std::string& dir) {
  const std::string err = dir + "/stderr.txt";
  // Taken before fork, so the wall time includes the child's start.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Exit status 127 on any setup failure, which the parent sees as ok false.
    if (chdir(dir.c_str()) != 0) _exit(127);
    int in[2];
    if (pipe(in) != 0) _exit(127);
    // The line is in the pipe and its write end closed before exec, so the child reads "1\n" and
    // then end of input.
    if (write(in[1], "1\n", 2) != 2) _exit(127);
    close(in[1]);
    dup2(in[0], 0);
    const int out = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // The rusage is of this child alone, including all its threads; ru_maxrss is in kibibytes on
  // Linux.
  wait4(pid, &status, 0, &usage);
  ChildRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  run.peak_kib = usage.ru_maxrss;
  std::ifstream file(err);
  std::stringstream text;
  text << file.rdbuf();
  run.transcript = text.str();
  return run;
}

std::vector<long> GridLengths(const std::string& transcript) {
  std::vector<long> lengths;
  // Picks the grid length from lines such as "Step 2: 8192 points"; only single-digit step numbers
  // match.
  const std::regex step(R"(Step \d: (\d+) points)");
  for (std::sregex_iterator it(transcript.begin(), transcript.end(), step), end; it != end; ++it) {
    lengths.push_back(std::stol((*it)[1]));
  }
  return lengths;
}

}  // namespace bench_support
