// The instrument calibrated from a standard: the reflections of the standards' cells, and the values a
// calibration recovers from LaB6-like scans made by the independent forward model with counting noise.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "forward_model.h"
#include "gtest/gtest.h"
#include "tarnix/tarnix.h"

namespace tarnix {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kCuKalpha1 = 1.540593;  // Angstrom
constexpr double kSize = 2000;           // nm

TEST(StandardTest, TheCellsGiveTheirAllowedReflections) {
  // The first spacings, as h^2 + k^2 + l^2: silicon (diamond) has 3, 8, 11, 16, 19, 24, 27 (no 4, 12);
  // ceria (F) 3, 4, 8, 11, 12; LaB6 (P) every sum but 7.
  const struct {
    const char* name;
    double a;
    std::vector<int> sums;
  } cases[] = {{"Si", 5.43123, {3, 8, 11, 16, 19, 24, 27}},
               {"CeO2", 5.411651, {3, 4, 8, 11, 12, 16}},
               {"LaB6", 4.1568260, {1, 2, 3, 4, 5, 6, 8, 9}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Standard s = Standard::Named(c.name);
    ASSERT_GE(s.d_spacings.size(), c.sums.size());
    for (std::size_t i = 0; i < c.sums.size(); ++i) EXPECT_NEAR(s.d_spacings[i], c.a / std::sqrt(c.sums[i]), 1e-12);
  }
  EXPECT_THROW(Standard::Named("quartz"), Error);
  EXPECT_THROW(Standard::Cubic("x", 4, "R"), Error);
}

// A LaB6-like scan, 20 to 140 degrees in steps of 0.01, through the forward model's Cu doublet, axial
// divergence, flat specimen and receiving slit, with the lines read where zero error and displacement put
// them; the strongest line peaks near 1e5 counts over a background of 200.
struct Simulated {
  Instrument truth;
  std::vector<double> angle, expected;
};

Simulated LaB6Scan() {
  Simulated s;
  s.truth = Instrument::Preset("Cu");
  s.truth.axial_divergence = 2.2;
  s.truth.equatorial_angle = 0.5;
  s.truth.gonio_radius = 217.5;
  s.truth.receiving_slit_width = 0.2;
  s.truth.sample_width = 20;
  s.truth.zero_error = 0.012;
  s.truth.specimen_displacement = 0.05;
  forward_model::Instrument model = forward_model::CuLines(forward_model::Ideal());
  model.axial_divergence = s.truth.axial_divergence;
  model.equatorial_angle = s.truth.equatorial_angle;
  model.gonio_radius = s.truth.gonio_radius;
  model.receiving_slit_width = s.truth.receiving_slit_width;
  model.sample_width = s.truth.sample_width;
  model.kalpha1_width = s.truth.kalpha1_width;
  model.kalpha2_fraction = s.truth.kalpha2_fraction;
  model.kalpha2_shift = s.truth.kalpha2_shift;
  model.kalpha2_extra_width = s.truth.kalpha2_extra_width;
  std::vector<forward_model::Peak> peaks;
  for (double d : Standard::Named("LaB6").d_spacings) {
    const double sine = kCuKalpha1 / (2 * d);
    if (sine >= 1) continue;
    const double angle = 2 * std::asin(sine) * 180 / kPi;
    if (angle < 18 || angle > 142) continue;
    const double read = angle + s.truth.zero_error -
                        2 * s.truth.specimen_displacement / s.truth.gonio_radius * std::cos(angle * kPi / 360) * 180 / kPi;
    // The standard's own line: a Lorentzian of its crystallites' size (volume-weighted, 2 um).
    const double lorentzian = 2 / kPi * (kCuKalpha1 / 10) / (kSize * std::cos(angle * kPi / 360)) * 180 / kPi;
    peaks.push_back({read, 1.0, lorentzian, 1.0});
  }
  for (double a = 20; a <= 140 + 1e-9; a += 0.01) s.angle.push_back(a);
  forward_model::Options options;
  options.log2_points = 20;
  s.expected = forward_model::Measure(forward_model::PeaksOnBackground(peaks, [](double) { return 0.0; }), model,
                                      {1, 2, 4, 5}, s.angle, options);
  double top = 0;
  for (double y : s.expected) top = std::max(top, y);
  for (double& y : s.expected) y = y * 1e5 / top + 200;
  return s;
}

TEST(CalibrateTest, RecoversTheFreedValuesWithinTheirErrors) {
  static const Simulated s = LaB6Scan();
  Instrument start = s.truth;
  start.axial_divergence = 2.5;
  start.receiving_slit_width = 0.1;
  start.zero_error = 0;
  start.specimen_displacement = 0;
  CalibrationOptions options;
  options.wavelength = kCuKalpha1;
  for (unsigned seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    Pattern scan;
    scan.angle = s.angle;
    for (double y : s.expected) scan.intensity.push_back(std::poisson_distribution<long>(y)(random));
    Standard standard = Standard::Named("LaB6");
    standard.size = kSize;
    const Calibration c = Calibrate(scan, start, standard, options);
    ASSERT_EQ(c.values.size(), 4u);
    const double truth[] = {s.truth.zero_error, s.truth.specimen_displacement, s.truth.axial_divergence,
                            s.truth.receiving_slit_width};
    for (std::size_t k = 0; k < 4; ++k) {
      std::printf("seed %u %s %.6g +- %.3g (truth %.6g) chi2 %.3f\n", seed, c.values[k].name.c_str(),
                  c.values[k].value, c.values[k].error, truth[k], c.reduced_chi2);
      EXPECT_LT(std::fabs(c.values[k].value - truth[k]), 2 * c.values[k].error) << c.values[k].name;
    }
  }
}

}  // namespace
}  // namespace tarnix
