// How much better the multi-component emission spectrum corrects a Cu pattern than the two-line K-alpha
// doublet: noise-free patterns made by the forward model from Hoelzer et al.'s four Lorentzians (each
// mapped exactly from photon energy onto ln sin(theta)), corrected by the classic method with either
// description of the tube, and the corrected lines compared with the true ones.
#include <cmath>
#include <cstdio>
#include <vector>

#include "deconvolution/instrument_parameters.h"
#include "forward_model.h"
#include "gtest/gtest.h"
#include "instrument/anode_presets.h"
#include "instrument/emission_presets.h"
#include "peak_measures.h"
#include "tarnix/tarnix.h"

namespace tarnix {
namespace {

constexpr double kLattice = 5.431;  // Angstrom: a diamond-type cubic lattice
constexpr double kDegree = 3.141592653589793 / 180;

struct LineError {
  double two_theta;  // the true line's position
  double ppm;        // the lattice parameter from the corrected line's top, relative error in 1e-6
  double extra;      // the corrected line's FWHM over the true line's, minus 1
};

// The diamond lattice's reflections below 140 degrees for the wavelength `lambda`.
std::vector<double> LinePositions(double lambda) {
  const int hkl[][3] = {{1, 1, 1}, {2, 2, 0}, {3, 1, 1}, {4, 0, 0}, {3, 3, 1}, {4, 2, 2}, {5, 1, 1},
                        {4, 4, 0}, {5, 3, 1}, {6, 2, 0}, {5, 3, 3}, {4, 4, 4}, {5, 5, 1}, {6, 4, 2}};
  std::vector<double> positions;
  for (const auto& m : hkl) {
    const double d = kLattice / std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    const double two_theta = 2 * std::asin(lambda / (2 * d)) / kDegree;
    if (two_theta < 140) positions.push_back(two_theta);
  }
  return positions;
}

// A noise-free Cu pattern of the lattice's lines, each `relative_fwhm` wide on ln sin(theta) (so that every
// line looks the same on the spectral scale: its FWHM in 2-theta is relative_fwhm * 2 tan(theta) radians),
// measured through the emission spectrum `spectrum` (eV) from 25 to 142 degrees in steps of 0.002.
struct CuPattern {
  Pattern measured;
  forward_model::Pattern truth;
  std::vector<double> positions;
  std::vector<double> fwhm;
};

CuPattern MakePattern(const std::vector<forward_model::EmissionLine>& spectrum, double reference_energy,
                      double relative_fwhm) {
  CuPattern made;
  made.positions = LinePositions(kPlanckTimesLightEvAngstrom / reference_energy);
  std::vector<forward_model::Peak> peaks;
  for (const double p : made.positions) {
    made.fwhm.push_back(relative_fwhm * 2 * std::tan(p * kDegree / 2) / kDegree);
    peaks.push_back({p, 1.0, made.fwhm.back(), 0.5});
  }
  made.truth = forward_model::PeaksOnBackground(peaks, [](double) { return 1.0; });
  forward_model::Instrument tube = forward_model::Ideal();
  tube.spectrum = spectrum;
  tube.reference_energy = reference_energy;
  for (double a = 25; a <= 142; a += 0.002) made.measured.angle.push_back(a);
  forward_model::Options fine;
  fine.log2_points = 20;
  made.measured.intensity = forward_model::Measure(made.truth, tube, {1}, made.measured.angle, fine);
  for (const double y : made.measured.intensity) made.measured.sigma.push_back(std::sqrt(std::fabs(y)) + 1);
  return made;
}

// The errors of the lines after the classic method corrects `made` for the tube `instrument`. A line's
// position is its centroid within 3 FWHM of the true position, for the corrected and the true pattern alike.
std::vector<LineError> Errors(const CuPattern& made, const Instrument& instrument) {
  CorrectionOptions options;
  options.method = Method::kClassic;
  options.aberrations = kKalpha;
  const Correction c = Correct(made.measured, instrument, options);
  std::vector<double> true_values;
  for (const double a : c.angle) true_values.push_back(made.truth(a));
  const auto background = [](double) { return 1.0; };
  std::vector<LineError> errors;
  for (std::size_t k = 0; k < made.positions.size(); ++k) {
    const double lo = made.positions[k] - 3 * made.fwhm[k], hi = made.positions[k] + 3 * made.fwhm[k];
    const peak_measures::PeakMeasures got =
        peak_measures::MeasurePeak(c.angle, c.intensity, background, lo, hi);
    const peak_measures::PeakMeasures want =
        peak_measures::MeasurePeak(c.angle, true_values, background, lo, hi);
    // d = lambda / (2 sin theta): the lattice parameter goes as 1 / sin(theta).
    const double ppm =
        1e6 * (std::sin(want.centroid * kDegree / 2) / std::sin(got.centroid * kDegree / 2) - 1);
    errors.push_back({made.positions[k], ppm, got.fwhm / want.fwhm - 1});
  }
  return errors;
}

std::vector<forward_model::EmissionLine> PublishedCu() {
  std::vector<forward_model::EmissionLine> lines;
  const EmissionPreset& cu = *FindEmissionPreset("Cu-4");
  // A Lorentzian's area is pi/2 times its peak height times its full width.
  for (const PublishedComponent& c : cu.components)
    lines.push_back({c.energy, c.lorentz_fwhm, c.intensity * c.lorentz_fwhm});
  return lines;
}

TEST(SpectrumAccuracyTest, TheFourComponentCuSpectrumLeavesNoLatticeErrorAndNoExtraWidth) {
  const std::vector<forward_model::EmissionLine> cu = PublishedCu();
  const double reference = cu[0].energy;
  Instrument four = Instrument();
  four.spectrum = PresetComponents(*FindEmissionPreset("Cu-4"));
  four.spectrum_name = "Cu-4";
  const Instrument two = Instrument::Preset("Cu");
  // Lines as wide as K-alpha-1's main Lorentzian (FWHM 2.84e-4 of the wavelength) and twice as wide.
  for (const double relative_fwhm : {2.84e-4, 2 * 2.84e-4}) {
    SCOPED_TRACE(relative_fwhm);
    const CuPattern made = MakePattern(cu, reference, relative_fwhm);
    const std::vector<LineError> with_four = Errors(made, four);
    const std::vector<LineError> with_two = Errors(made, two);
    double four_ppm = 0, four_extra = 0;
    double two_ppm_low = HUGE_VAL, two_ppm_high = -HUGE_VAL, two_extra_low = HUGE_VAL,
           two_extra_high = -HUGE_VAL;
    for (std::size_t k = 0; k < with_four.size(); ++k) {
      four_ppm = std::max(four_ppm, std::fabs(with_four[k].ppm));
      four_extra = std::max(four_extra, std::fabs(with_four[k].extra));
      two_ppm_low = std::min(two_ppm_low, with_two[k].ppm);
      two_ppm_high = std::max(two_ppm_high, with_two[k].ppm);
      two_extra_low = std::min(two_extra_low, with_two[k].extra);
      two_extra_high = std::max(two_extra_high, with_two[k].extra);
    }
    std::printf(
        "lines %.2e wide, %zu of them: Cu-4 |lattice error| <= %.2f ppm, |extra width| <= %.2f %%; "
        "two lines %.1f to %.1f ppm, %.1f to %.1f %%\n",
        relative_fwhm, with_four.size(), four_ppm, 100 * four_extra, two_ppm_low, two_ppm_high,
        100 * two_extra_low, 100 * two_extra_high);
    EXPECT_LE(four_ppm, 5.0);
    EXPECT_LE(four_extra, 0.02);
    // The doublet misses the satellites K-alpha-12 and -22 on the long-wavelength side: the lines it
    // leaves lie too high, the lattice comes out too small, and they stay broader.
    EXPECT_LT(two_ppm_high, -20.0);
    EXPECT_GT(two_extra_low, 0.02);
  }
}

}  // namespace
}  // namespace tarnix
