// Whole runs of child programs on synthetic patterns, for the benchmarks: the pattern directories and a
// timed child process with its peak memory.
#ifndef TARNIX_BENCH_RUN_SUPPORT_H_
#define TARNIX_BENCH_RUN_SUPPORT_H_

#include <string>
#include <vector>

namespace bench_support {

// The instrument sets of the benchmarks.
enum InstrumentSet { kStages35 = 0, kDefaultStages = 1, kAllFive = 2 };
const char* SetName(int set);

// A directory with instr.txt for the set and a data.txt of n points from 10 to 130 degrees: peaks on a
// background with counting noise, from a fixed seed. The data file is made once and then reused.
std::string Prepare(int set, long n);

struct ChildRun {
  bool ok = false;         // exited with status 0
  double seconds = 0;      // wall-clock time from start to exit
  double cpu_seconds = 0;  // user and system time of the child and all its threads
  long peak_kib = 0;       // peak resident memory
  std::string transcript;  // its standard error
};

// Runs argv[0] with the arguments in `dir`, "1\n" on its standard input and its standard output
// discarded.
ChildRun RunChild(const std::vector<std::string>& argv, const std::string& dir);

// The grid lengths of the transcript's Step lines, in order.
std::vector<long> GridLengths(const std::string& transcript);

}  // namespace bench_support

#endif  // TARNIX_BENCH_RUN_SUPPORT_H_
