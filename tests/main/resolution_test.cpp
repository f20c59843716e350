// The filtered method's resolution, against the forward model with seeded Poisson noise
// (tools/resolution_study.h): line widths regime by regime, the stated resolution column against corrected
// narrow lines, and the noise scale's smooth effect. Two seeds here against the five of
// docs/method-and-accuracy.md, so the bounds are a little wider than its figures.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "datafiles/diffractometer_files.h"
#include "forward_model.h"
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

// A noise-free line of negligible width carried through the gains that a noisy pattern chose comes out as
// the unit-area Gaussian of the FWHM that the resolution column states, one degree from either end and in
// the middle: no side lobe (the sharp gain left lobes of 9 to 20 % of the top), the shape within a few per
// cent of the top. Its FWHM is read off the half-maximum crossings of points 2.5 to 8 per FWHM apart, which
// is itself good to some 7 % at the coarsest.
TEST(ResolutionTest, TheStatedResolutionIsWhatANarrowLineComesOutWith) {
  for (const Regime& regime : {resolution_study::Ordinary(1e4), resolution_study::Ordinary(1e4, true),
                               resolution_study::InstrumentLimited(1e5, false)}) {
    SCOPED_TRACE(regime.name);
    const resolution_study::Made m = resolution_study::Make(regime);
    const std::vector<resolution_study::ResolutionCheck> checks =
        resolution_study::CheckStatedResolution(regime, m, 0);
    ASSERT_EQ(checks.size(), 3u);
    for (const resolution_study::ResolutionCheck& check : checks) {
      SCOPED_TRACE(check.angle);
      EXPECT_GT(check.measured, 0.0);
      EXPECT_NEAR(check.stated / check.measured, 1.0, 0.08);
      EXPECT_GE(check.lobe, -0.015);
      EXPECT_LE(check.shape, 0.04);
    }
  }
}

// The first and last degrees of a pattern are corrected as the middle is: the background scatters no more
// than in the middle (each over the measured scatter there), the last points lie near the truth smoothed by
// the stated Gaussian, and no error stands out of its neighbours'. Once the first degrees scattered 4 to 13
// times the measured noise, the last point missed by 2 to 6 of its errors, and the error next to the last
// point could be hundreds of times its neighbours'.
TEST(ResolutionTest, TheEndsOfTheRangeAreCorrectedAsTheMiddleIs) {
  for (double last : {120.0, 140.0}) {
    Regime regime = resolution_study::Ordinary(1e4);
    regime.last = last;
    SCOPED_TRACE(last);
    const resolution_study::Made m = resolution_study::Make(regime);
    const std::size_t n = m.angle.size();
    double end_bias[3] = {0, 0, 0};
    constexpr int kSeeds = 3;
    for (int seed = 0; seed < kSeeds; ++seed) {
      const std::vector<double> data = resolution_study::PoissonCounts(m.clean, 8101 + seed);
      const resolution_study::Corrected c = resolution_study::Correct(regime, m, data, "filtered", 1.0);
      ASSERT_EQ(c.resolution.size(), n);
      const std::vector<double> reference = forward_model::Smoothed(m.truth_at, m.angle, c.resolution);
      // The scatter about the smoothed truth over the measured scatter, on the background of each stretch.
      const auto scatter = [&](double lo, double hi) {
        double out = 0, in = 0;
        for (std::size_t i = 0; i < n; ++i) {
          if (m.angle[i] < lo || m.angle[i] > hi || m.truth[i] - m.background[i] > 1e-3 * regime.height)
            continue;
          out += std::pow(c.intensity[i] - reference[i], 2);
          in += std::pow(data[i] - m.clean[i], 2);
        }
        return std::sqrt(out / in);
      };
      const double middle = scatter(40, last - 20);
      EXPECT_LE(scatter(regime.first, regime.first + 3), 1.5 * middle);
      EXPECT_LE(scatter(last - 3, last), 1.5 * middle);
      for (int k = 0; k < 3; ++k)
        end_bias[k] += (c.intensity[n - 1 - k] - reference[n - 1 - k]) / c.sigma[n - 1 - k] / kSeeds;
      // Each error against the median of its ten neighbours', within 3 degrees of either end.
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(c.intensity[i]) && std::isfinite(c.sigma[i]) &&
                    std::isfinite(c.resolution[i]));
        if (m.angle[i] > regime.first + 3 && m.angle[i] < last - 3) continue;
        std::vector<double> around;
        for (std::size_t j = i > 5 ? i - 5 : 0; j <= std::min(n - 1, i + 5); ++j)
          if (j != i) around.push_back(c.sigma[j]);
        std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
        EXPECT_LE(c.sigma[i], 3 * around[around.size() / 2]) << m.angle[i];
      }
    }
    for (double bias : end_bias) EXPECT_LE(std::fabs(bias), 2.0);
  }
}

// The noise scale moves the cutoffs smoothly: no jump to classic-level noise between two nearby scales
// (with one cutoff per stage, 0.35 gave a background scatter four times that of 0.4), and the background
// gets smoother as the scale grows, as the line tops do: the scale limits the noise the Gaussian may pass.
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
    // The strongest line's top comes down as the Gaussian widens, never up, and by a per cent at most
    // between nearby scales.
    EXPECT_LE(b.top, a.top * 1.005);
    if (b.scale - a.scale < 0.1) {
      EXPECT_NEAR(b.top / a.top, 1.0, 0.01);
      EXPECT_NEAR(b.background / a.background, 1.0, 0.05);
    }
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
