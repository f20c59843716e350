// The line analysis on any corrected pattern: the bytes are read as 8-byte groups (angle step, intensity,
// error, resolution), each a double from its bits, so that NaN, infinities, zeros and huge values all
// occur. FitLines either gives a table or fails with tarnix::Error; SizeAndStrain on it either gives a
// result or fails the same way; neither crashes or hangs.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tarnix/tarnix.h"

namespace {

double Value(const std::uint8_t* p) {
  double v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 32 * 2000) return 0;
  tarnix::Correction c;
  double angle = 20;
  for (std::size_t k = 0; k + 32 <= size; k += 32) {
    // Steps mostly small and positive, so that many inputs are patterns a correction could give.
    const double step = Value(data + k);
    angle += std::isfinite(step) ? std::fmod(std::fabs(step), 0.1) + 1e-4 : step;
    c.angle.push_back(angle);
    c.intensity.push_back(Value(data + k + 8));
    c.sigma.push_back(Value(data + k + 16));
    c.resolution.push_back(Value(data + k + 24));
  }
  if (size % 2 == 1) c.resolution.clear();
  try {
    const tarnix::LineTable table = tarnix::FitLines(c);
    for (std::size_t k = 1; k < table.lines.size(); ++k) {
      if (table.lines[k].group < table.lines[k - 1].group) __builtin_trap();
    }
    tarnix::SizeStrainOptions options;
    options.wavelength = 1.54051;
    const tarnix::SizeStrain result = tarnix::SizeAndStrain(table.lines, options);
    if (result.lines_used < 2 || result.Summary().empty()) __builtin_trap();
  } catch (const tarnix::Error&) {
  }
  return 0;
}
