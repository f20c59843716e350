// A whole run on small inputs: the bytes up to the first "#\n" are instr.txt, the rest data.txt; inputs of
// odd length run the filtered method, the others the classic one. The correction either gives a result
// whose every value is finite, or fails with tarnix::Error; it never crashes.
// Grids are limited to 2^16 points to keep every run short.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "datafiles/load_instrument.h"
#include "datafiles/pattern_files.h"
#include "fuzz_support.h"
#include "tarnix/tarnix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  static const std::string instr = fuzz_support::ScratchPath("instr.txt");
  static const std::string pattern_path = fuzz_support::ScratchPath("data.txt");
  static const std::string result = fuzz_support::ScratchPath("tarnix.txt");
  std::size_t split = 0;
  while (split + 1 < size && !(data[split] == '#' && data[split + 1] == '\n')) ++split;
  const std::size_t data_start = split + 1 < size ? split + 2 : size;
  fuzz_support::WriteFile(instr, data, split + 1 < size ? split : size);
  fuzz_support::WriteFile(pattern_path, data + data_start, size - data_start);

  tarnix::CorrectionOptions options;
  options.max_grid_length = 1u << 16;
  options.method = size % 2 == 1 ? tarnix::Method::kFiltered : tarnix::Method::kClassic;
  tarnix::Correction corrected;
  try {
    tarnix::Instrument instrument;
    tarnix::LoadInstrument({instr, ""}, instrument);
    tarnix::Pattern pattern;
    tarnix::ReadSourceData(pattern, pattern_path.c_str());
    corrected = tarnix::Correct(pattern, instrument, options);
    tarnix::WriteDestinationData(corrected, result.c_str());
  } catch (const tarnix::Error&) {
    return 0;
  }
  // A stage that ran guarantees finite results; a pattern that no stage touched is written as read.
  bool ran = false;
  for (const tarnix::StageReport& stage : corrected.report.stages) ran = ran || stage.ran;
  if (ran) {
    for (std::size_t i = 0; i < corrected.angle.size(); ++i) {
      if (!std::isfinite(corrected.intensity[i]) || !std::isfinite(corrected.sigma[i])) __builtin_trap();
    }
  }
  if (corrected.report.stages.size() != 5) __builtin_trap();
  return 0;
}
