// Prints the numbers of "Choosing a method" (docs/method-and-accuracy.md): the classic and the filtered
// method side by side on forward-model patterns with seeded counting noise (see method_study.h).
//
//   method_study [REALISATIONS]     (default 100, for the error column)
//   method_study errors [REALISATIONS]
//                                   the filtered method's error column alone (default 100 realisations)
//   method_study resolution [SEEDS] [NOISE_SCALE] [filtered]
//                                   line widths regime by regime (default 5 seeds), classic and filtered
//                                   (or the filtered method alone)
//   method_study external PROGRAM [SEEDS]
//                                   another build's filtered method on the same regimes
//   method_study dump REGIME SEED [METHOD] [NOISE_SCALE]
//                                   one realisation of a regime, column by column
//   method_study profile [SEEDS] [REALISATIONS]
//   method_study profile wh|response|ends [SEEDS]
//   method_study profile errors [REALISATIONS]
//                                   the filtered method's corrected lines for a size/strain analysis (see
//                                   profile_study.h), all four sections or one; SEEDS default 5,
//                                   REALISATIONS (the error column) default 20
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "method_study.h"
#include "profile_study.h"
#include "resolution_study.h"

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

void ErrorTable(const std::vector<Case>& cases, int realisations, bool filtered_only = false) {
  std::printf(
      "\nError column: actual scatter over printed error, %d realisations, points of 24-116 degrees\n",
      realisations);
  std::printf("%-32s %-9s %8s %8s %8s\n", "case", "method", "median", "5th", "95th");
  for (const Case& c : cases) {
    const method_study::Made m = method_study::Make(c, 1e4);
    for (const char* method : kMethods) {
      if (filtered_only && std::string(method) != "filtered") continue;
      const method_study::ErrorRatio r = method_study::ErrorColumnRatio(c, m, method, realisations);
      std::printf("%-32s %-9s %8.3f %8.3f %8.3f\n", c.name.c_str(), method, r.median, r.p5, r.p95);
      std::fflush(stdout);
    }
  }
}

}  // namespace

void ResolutionTable(int seeds, double noise_scale, bool filtered_only) {
  using resolution_study::Regime;
  const std::vector<Regime> regimes = resolution_study::AllRegimes();
  std::printf("Line widths, %d seeds, noise scale %g: FWHM corrected / true (pseudo-Voigt fits)\n", seeds,
              noise_scale);
  for (const Regime& r : regimes) {
    const resolution_study::Made m = resolution_study::Make(r);
    for (const char* method : kMethods) {
      if (filtered_only && std::string(method) != "filtered") continue;
      const resolution_study::RegimeScore s = resolution_study::Score(r, m, method, seeds, noise_scale);
      std::printf("%-44s %-9s strongest %5.2f worst %5.2f rms %8.2e noise %6.2f errors %5.2f\n",
                  r.name.c_str(), method, s.strongest_fwhm_ratio, s.worst_fwhm_ratio, s.rms, s.noise_gain,
                  s.error_median);
      std::printf("    lines:");
      for (const resolution_study::LineScore& line : s.lines) {
        std::printf(" %.1f:%.2f/%.2f(a%+.0f%%,b%+.1f)", line.position, line.fwhm_ratio,
                    line.measured_fwhm_ratio, 100 * (line.area_ratio - 1), line.top_bias);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    std::printf("    stated resolution against a corrected narrow line (seed 8101):");
    for (const resolution_study::ResolutionCheck& check : resolution_study::CheckStatedResolution(r, m, 0)) {
      std::printf(" %.1f: %.4f/%.4f (%.2f, lobe %.3f, shape %.3f)", check.angle, check.stated, check.measured,
                  check.stated / check.measured, check.lobe, check.shape);
    }
    std::printf("\n");
  }
}

// One realisation of a regime, column by column: angle, truth, clean, data, corrected, error, resolution.
void Dump(int regime_index, int seed, const char* method, double noise_scale) {
  const std::vector<resolution_study::Regime> regimes = resolution_study::AllRegimes();
  const resolution_study::Regime& r = regimes.at(static_cast<std::size_t>(regime_index));
  const resolution_study::Made m = resolution_study::Make(r);
  // A negative seed: the pattern without noise.
  const std::vector<double> data =
      seed < 0 ? m.clean : resolution_study::PoissonCounts(m.clean, 8101 + static_cast<unsigned>(seed));
  const resolution_study::Corrected c = resolution_study::Correct(r, m, data, method, noise_scale);
  for (std::size_t i = 0; i < m.angle.size(); ++i) {
    std::printf("%.4f %.3f %.3f %.0f %.3f %.3f %.5f\n", m.angle[i], m.truth[i], m.clean[i], data[i],
                c.intensity[i], c.sigma[i], c.resolution.empty() ? 0.0 : c.resolution[i]);
  }
}

// Another build of the program scored on the same regimes (its filtered method, through data.txt).
void ExternalTable(const std::string& executable, int seeds) {
  for (const resolution_study::Regime& r : resolution_study::AllRegimes()) {
    const resolution_study::Made m = resolution_study::Make(r);
    const resolution_study::RegimeScore s = resolution_study::Score(
        r, m, resolution_study::ExternalProgram(r, m, executable, "--method filtered"), seeds);
    std::printf("%-44s external  strongest %5.2f worst %5.2f rms %8.2e noise %6.2f\n", r.name.c_str(),
                s.strongest_fwhm_ratio, s.worst_fwhm_ratio, s.rms, s.noise_gain);
    std::fflush(stdout);
  }
}

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "external") {
    ExternalTable(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "dump") {
    Dump(std::atoi(argv[2]), std::atoi(argv[3]), argc > 4 ? argv[4] : "filtered",
         argc > 5 ? std::atof(argv[5]) : 1.0);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "profile") {
    // An optional section name, then the seeds and the realisations.
    int next = 2;
    std::string section = "all";
    if (argc > next && std::atoi(argv[next]) == 0 && std::string(argv[next]) != "0") section = argv[next++];
    const auto number = [&](int at, int fallback) { return argc > at ? std::atoi(argv[at]) : fallback; };
    // The errors section alone takes its realisations first.
    const int seeds = section == "errors" ? 5 : number(next, 5);
    const int realisations = section == "errors" ? number(next, 20) : number(next + 1, 20);
    const bool all = section == "all";
    if (!all && section != "wh" && section != "response" && section != "ends" && section != "errors" &&
        section != "lines" && section != "double-voigt") {
      std::fprintf(stderr, "method_study profile: no section %s (wh, response, ends, errors, lines, double-voigt)\n",
                   section.c_str());
      return 2;
    }
    if (all || section == "wh") profile_study::PrintWilliamsonHall(seeds);
    if (all || section == "response") profile_study::PrintResponse();
    if (all || section == "ends") profile_study::PrintEnds(seeds);
    if (all || section == "errors") profile_study::PrintErrors(realisations);
    if (section == "lines") profile_study::PrintLines(seeds);
    if (section == "double-voigt") profile_study::PrintDoubleVoigt(seeds);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "errors") {
    ErrorTable({method_study::DefaultStagesCu(), method_study::AllFive(), method_study::SingleStages()[0]},
               argc > 2 ? std::atoi(argv[2]) : 100, true);
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "resolution") {
    ResolutionTable(argc > 2 ? std::atoi(argv[2]) : 5, argc > 3 ? std::atof(argv[3]) : 1.0,
                    argc > 4 && std::string(argv[4]) == "filtered");
    return 0;
  }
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
