// The filtered method's resolution, against the forward model with seeded Poisson noise
// (tools/resolution_study.h): line widths regime by regime, the stated resolution column against corrected
// narrow lines, and the noise scale's smooth effect. Two seeds here against the README's five, so the
// bounds are a little wider than the README's figures.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "datafiles/diffractometer_files.h"
#include "gtest/gtest.h"
#include "resolution_study.h"
#include "support/run_tarnix.h"

namespace tarnix_test {
namespace {

using resolution_study::Regime;

TEST(ResolutionTest, LinesKeepTheirWidthsRegimeByRegime) {
  struct Case {
    Regime regime;
    double strongest;   // FWHM corrected / true of the strongest line, at most
    double worst;       // of every line, at most
    double area;        // every line's area within this share of the truth's
    double noise_gain;  // background scatter after over before, at most
    // Every line no broader than the uncorrected one (the 5-150 degree pattern's 11 degree line came out 4.3
    // times its width, twice the uncorrected line's, with one cutoff per stage).
    bool never_broader;
  };
  const Case cases[] = {
      {resolution_study::Ordinary(1e4), 1.08, 1.3, 0.06, 1.5, false},
      {resolution_study::Ordinary(1e3), 1.2, 1.6, 0.2, 1.2, false},
      {resolution_study::Wide(), 1.1, 1.35, 0.15, 2, true},
      {resolution_study::HighSlopingBackground(), 1.1, 1.15, 0.05, 1.5, false},
      {resolution_study::InstrumentLimited(1e5, false), 1.2, 2.2, 0.15, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.regime.name);
    const resolution_study::Made m = resolution_study::Make(c.regime);
    const resolution_study::RegimeScore s = resolution_study::Score(c.regime, m, "filtered", 2);
    ASSERT_GE(s.lines.size(), 8u);
    EXPECT_LE(s.strongest_fwhm_ratio, c.strongest);
    EXPECT_LE(s.worst_fwhm_ratio, c.worst);
    EXPECT_LE(s.noise_gain, c.noise_gain);
    for (const resolution_study::LineScore& line : s.lines) {
      SCOPED_TRACE(line.position);
      EXPECT_NEAR(line.area_ratio, 1.0, c.area);
      if (c.never_broader) EXPECT_LE(line.fwhm_ratio, line.measured_fwhm_ratio);
    }
  }
}

// A noise-free line of negligible width carried through the gains that a noisy pattern chose comes out
// with the FWHM that the resolution column states.
TEST(ResolutionTest, TheStatedResolutionIsWhatANarrowLineComesOutWith) {
  for (const Regime& regime :
       {resolution_study::Ordinary(1e4), resolution_study::InstrumentLimited(1e5, false)}) {
    SCOPED_TRACE(regime.name);
    const resolution_study::Made m = resolution_study::Make(regime);
    const std::vector<resolution_study::ResolutionCheck> checks =
        resolution_study::CheckStatedResolution(regime, m, 0);
    ASSERT_EQ(checks.size(), 3u);
    for (const resolution_study::ResolutionCheck& check : checks) {
      SCOPED_TRACE(check.angle);
      EXPECT_GT(check.measured, 0.0);
      EXPECT_NEAR(check.stated / check.measured, 1.0, 0.1);
    }
  }
}

// The noise scale moves the cutoffs smoothly: no jump to classic-level noise between two nearby scales
// (with one cutoff per stage, 0.35 gave a background scatter four times that of 0.4), and the background
// gets smoother as the scale grows.
TEST(ResolutionTest, TheNoiseScaleChangesTheResultSmoothly) {
  const Regime regime = resolution_study::Ordinary(1e4);
  const resolution_study::Made m = resolution_study::Make(regime);
  const std::vector<double> data = resolution_study::PoissonCounts(m.clean, 8101);
  double height = 0;
  for (std::size_t i = 0; i < m.angle.size(); ++i) height = std::max(height, m.truth[i] - m.background[i]);
  struct Result {
    double scale, background, top;
  };
  std::vector<Result> results;
  for (double scale : {0.3, 0.35, 0.6, 1.0, 1.05, 2.0, 2.95, 3.0}) {
    const resolution_study::Corrected c = resolution_study::Correct(regime, m, data, "filtered", scale);
    double sum = 0, top = 0;
    int points = 0;
    for (std::size_t i = 0; i < m.angle.size(); ++i) {
      top = std::max(top, c.intensity[i]);
      if (m.truth[i] - m.background[i] < 1e-3 * height && m.clean[i] - m.background[i] < 1e-3 * height) {
        sum += std::pow(c.intensity[i] - m.truth[i], 2);
        ++points;
      }
    }
    results.push_back({scale, std::sqrt(sum / points), top});
  }
  for (std::size_t k = 1; k < results.size(); ++k) {
    const Result& a = results[k - 1];
    const Result& b = results[k];
    SCOPED_TRACE(testing::Message() << a.scale << " to " << b.scale);
    EXPECT_LE(b.background, a.background * 1.01);  // smoother, up to the fits of a single realisation
    EXPECT_NEAR(b.top / a.top, 1.0, 0.01);         // the strongest line's height moves by a per cent at most
    if (b.scale - a.scale < 0.1) EXPECT_NEAR(b.background / a.background, 1.0, 0.05);  // nearby scales
  }
}

// The resolution column is the fourth column of a result, named in its header; a reader that takes three
// columns reads the angle, the intensity and the error as before. The classic method states none.
TEST(ResolutionTest, ResultFilesCarryTheResolutionColumn) {
  WorkDir dir;
  std::string text;
  char line[64];
  for (int i = 0; i <= 2000; ++i) {
    const double a = 30 + 0.02 * i;
    const double counts = 300 + 8000 * std::exp(-std::pow((a - 50) / 0.07, 2));
    std::snprintf(line, sizeof line, "%.2f %.0f\n", a, counts + std::sqrt(counts) * std::sin(i * 12.9898));
    text += line;
  }
  dir.Write("scan.xy", text);
  for (const char* method : {"filtered", "classic"}) {
    SCOPED_TRACE(method);
    const RunResult run = dir.Run("", "", std::string("--anode Cu --method ") + method + " scan.xy");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string result = dir.Read("scan.tarnix.xye");
    const bool filtered = std::string(method) == "filtered";
    EXPECT_EQ(result.find("resolution (the FWHM in degrees") != std::string::npos, filtered);
    std::size_t columns = 0;
    std::vector<double> first;
    for (const std::string& row : Lines(result)) {
      if (row.empty() || row[0] == '#') continue;
      std::istringstream in(row);
      std::vector<double> values;
      for (double v; in >> v;) values.push_back(v);
      columns = values.size();
      if (first.empty()) first = values;
      if (filtered) {
        ASSERT_EQ(values.size(), 4u) << row;
        EXPECT_GT(values[3], 0.0) << row;
        EXPECT_LT(values[3], 2.0) << row;
      }
    }
    EXPECT_EQ(columns, filtered ? 4u : 3u);
    const std::vector<tarnix::Pattern> scans = tarnix::ReadScans(dir.File("scan.tarnix.xye"), "");
    ASSERT_EQ(scans.size(), 1u);
    ASSERT_EQ(scans[0].angle.size(), 2001u);
    ASSERT_EQ(scans[0].sigma.size(), 2001u);
    // The error column is the third, whatever follows it.
    EXPECT_EQ(scans[0].angle[0], first[0]);
    EXPECT_EQ(scans[0].intensity[0], first[1]);
    EXPECT_EQ(scans[0].sigma[0], first[2]);
  }
}

}  // namespace
}  // namespace tarnix_test
