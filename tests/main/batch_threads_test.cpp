// Several files at once give the bytes of one at a time: the workers share plans and cores, never
// numbers.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/run_tarnix.h"

namespace tarnix_test {
namespace {

// Pattern k of the batch: lines whose positions, heights and widths depend on k, on a background, with a
// fixed scatter; `points` steps of `step` degrees from 20 degrees.
std::string Pattern(int k, int points, double step) {
  std::string text;
  char line[64];
  for (int i = 0; i < points; ++i) {
    const double a = 20 + step * i;
    double counts = 150 + 2 * k;
    for (int p = 0; p < 6; ++p) {
      const double centre = 25 + 13.7 * p + 0.37 * k;
      counts += (1000 + 400 * ((p + k) % 5)) * std::exp(-std::pow((a - centre) / (0.05 + 0.01 * p), 2));
    }
    std::snprintf(line, sizeof line, "%.4f %.0f\n", a,
                  counts + std::sqrt(counts) * std::sin(i * 12.9898 + k));
    text += line;
  }
  return text;
}

TEST(BatchThreadsTest, TwoJobsWriteTheBytesOfOne) {
  WorkDir dir;
  std::string files;
  for (int k = 1; k <= 20; ++k) {
    const std::string name = "p" + std::to_string(k) + ".xy";
    // Two long patterns, whose grids of 2^20 points and more run their transforms through the shared
    // cores, among eighteen short ones.
    dir.Write(name, k % 10 == 3 ? Pattern(k, 160001, 0.000625) : Pattern(k, 4001, 0.025));
    files += " " + name;
  }
  for (const char* method : {"filtered", "classic"}) {
    SCOPED_TRACE(method);
    const std::string common = std::string(" --anode Cu --method ") + method + files;
    const RunResult one = dir.Run("", "", "-j 1 -o one" + common);
    ASSERT_EQ(one.status, 0) << one.err;
    const RunResult two = dir.Run("", "", "-j 2 -o two" + common);
    ASSERT_EQ(two.status, 0) << two.err;
    for (int k = 1; k <= 20; ++k) {
      const std::string result = "p" + std::to_string(k) + ".tarnix.xye";
      const std::string first = dir.Read("one/" + result);
      ASSERT_FALSE(first.empty()) << result;
      EXPECT_EQ(dir.Read("two/" + result), first) << result;
    }
  }
}

}  // namespace
}  // namespace tarnix_test
