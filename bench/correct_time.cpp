// The time of tarnix::Correct alone, as the command line calls it for a pattern file (no transcript, no
// plan cache), for bench/python_bench.py to set the Python call against: the file read once and corrected
// once to make the plans; then one timed correction for each line read from the standard input, its
// wall-clock and its CPU seconds (all threads of the process) printed on a line, until the input ends.
// The caller alternates these corrections with its own, so that whatever else the machine does falls on
// both alike.
//
//     tarnix_correct_time PATTERN INSTRUMENT METHOD
#include <time.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "datafiles/diffractometer_files.h"
#include "datafiles/load_instrument.h"
#include "tarnix/tarnix.h"

namespace {

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PATTERN INSTRUMENT METHOD\n", argv[0]);
    return 2;
  }
  try {
    const std::vector<tarnix::Pattern> scans = tarnix::ReadScans(argv[1], "");
    tarnix::Instrument instrument;
    const tarnix::LoadedInstrument loaded = tarnix::LoadInstrument({argv[2], ""}, instrument);
    tarnix::CorrectionOptions options;
    options.method = tarnix::MethodNamed(argv[3]);
    options.instrument_name = loaded.file;
    options.source_name = argv[1];
    tarnix::Correct(scans[0], instrument, options);
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
      const double cpu = CpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      const tarnix::Correction c = tarnix::Correct(scans[0], instrument, options);
      const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
      std::printf("%.6f %.6f\n", wall.count(), CpuSeconds() - cpu);
      std::fflush(stdout);
      if (c.intensity.size() != scans[0].angle.size()) return 1;
    }
  } catch (const tarnix::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
