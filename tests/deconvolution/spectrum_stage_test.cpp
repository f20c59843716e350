// Stage 1 with an emission spectrum: the doublet of lines 1 to 4 is the spectrum of two components, and
// the spectrum's reference, shifts and echo factor follow from the components alone.
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "deconvolution/instrument_parameters.h"
#include "deconvolution/stage_table.h"
#include "gtest/gtest.h"
#include "instrument/emission_presets.h"
#include "instrument/spectral_axial.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

Instrument CuDoublet() {
  Instrument in;
  in.kalpha1_width = 1.42e-4;
  in.kalpha2_fraction = 0.341;
  in.kalpha2_shift = 0.00248;
  in.kalpha2_extra_width = 2.4e-5;
  return in;
}

// The doublet as two components: on ln sin(theta) line 3 is the shift ln(lambda2 / lambda1), so K-alpha-2
// lies at lambda1 exp(shift); the widths are full widths, K-alpha-2's the sum of lines 1 and 4.
std::vector<EmissionComponent> AsComponents(const Instrument& in, double lambda1) {
  const double lambda2 = lambda1 * std::exp(in.kalpha2_shift);
  return {{lambda1, 1 - in.kalpha2_fraction, 2 * in.kalpha1_width * lambda1, 0},
          {lambda2, in.kalpha2_fraction, 2 * (in.kalpha1_width + in.kalpha2_extra_width) * lambda2, 0}};
}

std::complex<double> Transform(const InstrumentParameters& p, double f, bool echo) {
  double re, im;
  if (echo) {
    Stage(1).echo_train(p, f, &re, &im);
  } else {
    Stage(1).transform(p, f, &re, &im);
  }
  return {re, im};
}

TEST(SpectrumStageTest, TwoComponentsGiveTheDoubletsTransformAndEchoFactor) {
  const InstrumentParameters doublet(CuDoublet());
  // The unit of the wavelengths, and the order of the components, do not matter.
  for (const double lambda1 : {1.0, 1.5405902, 1e-10}) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(testing::Message() << "lambda1 " << lambda1 << (reversed ? ", K-alpha-2 first" : ""));
      Instrument in = CuDoublet();
      in.spectrum = AsComponents(in, lambda1);
      if (reversed) std::swap(in.spectrum[0], in.spectrum[1]);
      const InstrumentParameters spectrum(in);
      ASSERT_TRUE(spectrum.spectral_echo);
      // The shift ln(lambda2 / lambda1) comes out with an absolute rounding of an epsilon or two (the
      // ratio is near 1), which the extension multiplies by 10 and the phase 2 pi s f by 2 pi f.
      EXPECT_NEAR(Stage(1).extension(spectrum), Stage(1).extension(doublet), 32 * kEps);
      for (const double f : {0.0, 1.0, 37.5, 400.0, 1234.5, 5000.0, 2e4}) {
        for (const bool echo : {false, true}) {
          const std::complex<double> want = Transform(doublet, f, echo);
          const std::complex<double> got = Transform(spectrum, f, echo);
          // A few roundings of terms of order 1, and the shift's rounding times 2 pi f in the phase.
          const double tolerance = (16 + 4 * 2 * M_PI * f) * kEps;
          EXPECT_NEAR(got.real(), want.real(), tolerance) << "f " << f << " echo " << echo;
          EXPECT_NEAR(got.imag(), want.imag(), tolerance) << "f " << f << " echo " << echo;
        }
      }
    }
  }
}

TEST(SpectrumStageTest, TheStrongestComponentIsTheReference) {
  Instrument in;
  const EmissionPreset& cu = *FindEmissionPreset("Cu-4");
  in.spectrum = PresetComponents(cu);
  // K-alpha-11 (the first) is the strongest; put it last.
  std::rotate(in.spectrum.begin(), in.spectrum.begin() + 1, in.spectrum.end());
  const InstrumentParameters p(in);
  ASSERT_EQ(p.spectral_lines.size(), 4u);
  EXPECT_EQ(p.spectral_lines[3].shift, 0.0);
  // K-alpha-12 at 8045.3672 eV: ln(E11 / E12) longer in wavelength.
  EXPECT_NEAR(p.spectral_lines[0].shift, std::log(8047.8372 / 8045.3672), 4 * kEps);
  // Half-widths relative to their own line: W / 2E.
  EXPECT_NEAR(p.spectral_lines[3].hwhm, 2.285 / (2 * 8047.8372), 1e-15);
  double total = 0;
  for (const SpectralLine& line : p.spectral_lines) total += line.weight;
  EXPECT_NEAR(total, 1.0, 4 * kEps);
  // The widest gap lies between K-alpha-1 and K-alpha-2: the reference group is K-alpha-11 and -12.
  EXPECT_EQ(p.reference_group.size(), 2u);
  EXPECT_TRUE(p.spectral_echo);
  EXPECT_NEAR(p.reference_group_weight,
              (957 * 2.285 + 90 * 3.358) / (957 * 2.285 + 90 * 3.358 + 334 * 2.667 + 111 * 3.571), 4 * kEps);
}

// An echo factor that comes near 0 is not divided out: the second group as strong as the first makes the
// factor W1 (1 + e^(i phi)), 0 at every odd half turn.
TEST(SpectrumStageTest, AnEchoFactorNearZeroIsLeftInTheWindows) {
  Instrument in;
  in.spectrum = {{1.0, 1.0, 2e-4, 0}, {1.003, 1.0, 2e-4, 0}};
  const InstrumentParameters p(in);
  EXPECT_FALSE(p.spectral_echo);
  const std::complex<double> e = Transform(p, 123.0, true);
  EXPECT_EQ(e, std::complex<double>(1.0, 0.0));
}

TEST(SpectrumStageTest, ImpossibleSpectraAreRefused) {
  const struct {
    const char* name;
    std::vector<EmissionComponent> spectrum;
    const char* message;
  } cases[] = {
      {"negative weight", {{1.0, 1.0, 1e-4}, {1.002, -0.5, 1e-4}}, "Component 2 of the emission spectrum"},
      {"negative width",
       {{1.0, 1.0, -1e-4}},
       "has the Lorentzian width -0.0001; a line width cannot be negative"},
      {"negative Gaussian", {{1.0, 1.0, 1e-4, -1e-5}}, "Gaussian width"},
      {"zero wavelength", {{0.0, 1.0, 1e-4}}, "a wavelength must be positive"},
      {"not a number", {{1.0, NAN, 1e-4}}, "has the weight nan; it must be a finite number"},
      {"infinite width", {{1.0, 1.0, INFINITY}}, "has the Lorentzian width inf; it must"},
      {"no weight", {{1.0, 0.0, 1e-4}, {1.002, 0.0, 1e-4}}, "add up to 0"},
      {"one sharp wavelength", {{1.5, 1.0, 0.0}, {1.5, 2.0, 0.0}}, "sharp and at one wavelength"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instrument in;
    in.spectrum = c.spectrum;
    try {
      RefuseImpossibleParameters(in, "instr.txt");
      ADD_FAILURE() << "not refused";
    } catch (const FatalErrorException& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(SpectrumStageTest, DoubtfulSpectraAreWarnedOf) {
  Instrument in;
  in.spectrum = PresetComponents(*FindEmissionPreset("Cu-4"));
  in.spectrum_name = "Cu-4";
  EXPECT_TRUE(ImplausibleParameters(in, "instr.txt").empty());
  // K-beta (1.39222 Angstrom) among the components, and a width given in eV among wavelengths in Angstrom.
  in.spectrum.push_back({1.39222, 100, 0.0005, 0});
  in.spectrum.push_back({1.5406, 10, 2.285, 0});
  const std::vector<std::string> warnings = ImplausibleParameters(in, "instr.txt");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("component 5 of the emission spectrum Cu-4 lies -10"), std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[1].find("component 6 of the emission spectrum Cu-4 is 1.48 of its wavelength wide"),
            std::string::npos)
      << warnings[1];
}

}  // namespace
}  // namespace tarnix
