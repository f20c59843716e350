// One line measured with a Cu tube and corrected through the installed package: with the K-alpha-2 line
// and the axial and flat-specimen broadening removed, the line stands taller and keeps its area.
#include <cmath>
#include <cstdio>

#include "tarnix/tarnix.h"

int main() {
  tarnix::Pattern pattern;
  for (int i = 0; i <= 1000; ++i) {
    pattern.angle.push_back(40.0 + 0.01 * i);
    pattern.intensity.push_back(10.0 + 1e4 * std::exp(-std::pow((pattern.angle.back() - 45.0) / 0.08, 2)));
  }
  const tarnix::Correction c = tarnix::Correct(pattern, tarnix::Instrument::Preset("Cu"));
  double height[2] = {0, 0}, area[2] = {0, 0};
  for (std::size_t i = 0; i < c.intensity.size(); ++i) {
    height[0] = std::fmax(height[0], pattern.intensity[i]), height[1] = std::fmax(height[1], c.intensity[i]);
    area[0] += pattern.intensity[i], area[1] += c.intensity[i];
  }
  std::printf("%zu points; height %.0f -> %.0f; area %.0f -> %.0f\n", c.intensity.size(), height[0],
              height[1], area[0], area[1]);
  return c.angle == pattern.angle && height[1] > 1.2 * height[0] && std::fabs(area[1] / area[0] - 1) < 0.01
             ? 0
             : 1;
}
