// The time of tarnix::Correct alone, as the command line calls it for a pattern file (no transcript, no
// plan cache), for bench/python_bench.py to set the Python call against: the file read once, one
// correction to make the plans, then `repeats` timed corrections, one time in seconds per line.
//
//     tarnix_correct_time PATTERN INSTRUMENT METHOD REPEATS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "datafiles/diffractometer_files.h"
#include "datafiles/load_instrument.h"
#include "tarnix/tarnix.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PATTERN INSTRUMENT METHOD REPEATS\n", argv[0]);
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
    for (int r = 0, repeats = std::atoi(argv[4]); r < repeats; ++r) {
      const auto start = std::chrono::steady_clock::now();
      const tarnix::Correction c = tarnix::Correct(scans[0], instrument, options);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      std::printf("%.6f\n", took.count());
      if (c.intensity.size() != scans[0].angle.size()) return 1;
    }
  } catch (const tarnix::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
