// Prints the numbers of the README's "Choosing a method": the classic and the filtered method side by
// side on forward-model patterns with seeded counting noise (see method_study.h).
//
//   method_study [REALISATIONS]     (default 100, for the error column)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "method_study.h"

using method_study::Case;

namespace {

const char* kMethods[] = {"classic", "filtered"};

void NoisyTable(const std::vector<Case>& cases, int seeds) {
  std::printf(
      "\nWith counting noise, highest intrinsic point 10^4 counts, mean over %d seeds; position "
      "and area: the worst line's mean error):\n",
      seeds);
  std::printf("%-32s %-9s %9s %9s %8s %11s %11s\n", "case", "method", "rms/peak", "top, deg", "area",
              "noise gain", "first 0.5deg");
  for (const Case& c : cases) {
    const method_study::Made m = method_study::Make(c, 1e4);
    for (const char* method : kMethods) {
      const method_study::Scores mean = method_study::MeanScores(c, m, method, seeds);
      std::printf("%-32s %-9s %9.2e %9.4f %7.1f%% %11.2f %11.2e\n", c.name.c_str(), method, mean.rms,
                  mean.position[0], 100 * mean.area[0], mean.noise_gain, mean.first_half_rms);
      std::fflush(stdout);
    }
  }
}

void CleanTable(const std::vector<Case>& cases) {
  std::printf("\nWithout noise: rms/peak over 24-116 degrees\n");
  std::printf("%-32s %10s %10s %7s\n", "case", "classic", "filtered", "ratio");
  for (const Case& c : cases) {
    const method_study::Made m = method_study::Make(c, 1e4);
    double rms[2];
    for (int k = 0; k < 2; ++k) {
      rms[k] = method_study::Score(m, m.clean, method_study::Correct(c, m.angle, m.clean, kMethods[k])).rms;
    }
    std::printf("%-32s %10.2e %10.2e %7.2f\n", c.name.c_str(), rms[0], rms[1], rms[1] / rms[0]);
    std::fflush(stdout);
  }
}

void ErrorTable(const std::vector<Case>& cases, int realisations) {
  std::printf(
      "\nError column: actual scatter over printed error, %d realisations, points of 24-116 degrees\n",
      realisations);
  std::printf("%-32s %-9s %8s %8s %8s\n", "case", "method", "median", "5th", "95th");
  for (const Case& c : cases) {
    const method_study::Made m = method_study::Make(c, 1e4);
    for (const char* method : kMethods) {
      const method_study::ErrorRatio r = method_study::ErrorColumnRatio(c, m, method, realisations);
      std::printf("%-32s %-9s %8.3f %8.3f %8.3f\n", c.name.c_str(), method, r.median, r.p5, r.p95);
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int realisations = argc > 1 ? std::atoi(argv[1]) : 100;
  const std::vector<Case> main_cases = {method_study::AllFive(), method_study::DefaultStagesCu(),
                                        method_study::SingleStages()[0]};
  NoisyTable(main_cases, 10);
  if (argc > 2) return 0;
  std::vector<Case> clean = method_study::SingleStages();
  clean.push_back(method_study::AllFive());
  CleanTable(clean);
  ErrorTable({method_study::DefaultStagesCu(), method_study::AllFive()}, realisations);
  std::printf("\n20 zero-count points, no error column: smallest error over sqrt(I) at the peak\n");
  for (const char* method : kMethods) {
    std::printf("%-9s %.3f\n", method, method_study::ZeroCountsErrorRatio(method));
  }
  return 0;
}
