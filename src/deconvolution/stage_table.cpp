#include "deconvolution/stage_table.h"

#include <algorithm>
#include <cmath>

#include "instrument/flat_specimen.h"
#include "instrument/slit_transparency.h"
#include "instrument/spectral_axial.h"
#include "numeric/complex.h"
#include "numeric/constants.h"
#include "numeric/fatal_error.h"
#include "numeric/square.h"

namespace tarnix {
namespace {

using P = InstrumentParameters;

// A parameter switches its aberration on when it is not exactly zero; negative values count, a value
// that is not a number does not.
bool IsSet(double value) { return value < 0.0 || value > 0.0; }

// Half the diffraction angle, radians.
double Theta(double angle) { return angle * kPi / 360; }

// The axial divergence's two parts (stages 1 and 2) take line 5's angle, or each its own parameter derived
// from the axial geometry, which the echo then says.
constexpr const char* kHigherFromGeometry =
    "axial divergence angle = %f (tan(theta) part, from the axial geometry)";
constexpr const char* kLowerFromGeometry =
    "axial divergence angle = %f (cot(theta) part, from the axial geometry)";

// Stage 1: the spectral scale, on which a relative wavelength difference is a constant shift of
// ln sin(theta); the Kalpha1 Lorentzian, the Kalpha doublet and the higher-order part of the axial
// divergence.
double SpectralScale(const P&, double angle) { return std::log(std::sin(Theta(angle))); }
double SpectralSlope(const P&, double angle) { return std::tan(Theta(angle)) * kTwoThetaDegreesPerRadian; }
// The tube's lines: the emission spectrum's components when it has one, else the Kalpha1 Lorentzian times
// the doublet of lines 1 to 4. The doublet is the spectrum of two components; it keeps its own order of
// operations, so that results without a spectrum stay as they were.
void TubeLines(const P& p, double f, double* re, double* im) {
  if (!p.spectral_lines.empty()) {
    ft_spectrum(re, im, f, p.spectral_lines.data(), p.spectral_lines.size());
    return;
  }
  double q_re;
  double q_im;
  ft_lorentz(re, im, f, p.kalpha1_width);
  ft_doublet(&q_re, &q_im, f, p.kalpha2_fraction, p.kalpha2_shift, p.kalpha2_extra_width);
  c_mul_into(re, im, *re, *im, q_re, q_im);
}
void SpectralTransform(const P& p, double f, double* re, double* im) {
  double q_re;
  double q_im;
  TubeLines(p, f, re, im);
  ft_axial_higher(&q_re, &q_im, f, p.axial_higher);
  c_mul_into(re, im, *re, *im, q_re, q_im);
}
// For a spectrum, as for the doublet: 32 times its widest Lorentzian half-width (and three times its widest
// Gaussian's standard deviation) and 10 times its farthest component.
double SpectralExtension(const P& p) {
  if (p.spectral_lines.empty())
    return 32 * std::fabs(p.kalpha2_extra_width + p.kalpha1_width) + 10 * std::fabs(p.kalpha2_shift);
  double width = 0.0;
  double reach = 0.0;
  for (const SpectralLine& line : p.spectral_lines) {
    width = std::max(width, 32 * line.hwhm + 3 * line.sigma);
    reach = std::max(reach, std::fabs(line.shift));
  }
  return width + 10 * reach;
}
std::vector<std::string> SpectrumNotes(const P& p) {
  if (p.spectral_lines.empty()) return {};
  const std::string name = p.spectrum_name.empty() ? std::string("(unnamed)") : p.spectrum_name;
  return {"emission spectrum " + name + " of " + std::to_string(p.spectral_lines.size()) +
          " components in place of lines 1-4"};
}
[[noreturn]] void RefuseSpectralExtension(double ext, const char* file) {
  FatalErrorFormat(
      "Stage 1 cannot run: its extension width beyond the last point is %g, too small to extend "
      "the pattern. With a K_alpha_2 shift of 0 (line %d of %s) the K_alpha_1 width and the "
      "extra K_alpha_2 width (lines %d and %d) must not add up to 0.",
      ext, ParameterLineNumber(&Instrument::kalpha2_shift), file,
      ParameterLineNumber(&Instrument::kalpha1_width), ParameterLineNumber(&Instrument::kalpha2_extra_width));
}

// Stage 2: the lower-order part of the axial divergence, on -ln cos(theta).
double AxialScale(const P&, double angle) { return -std::log(std::cos(Theta(angle))); }
double AxialSlope(const P&, double angle) { return kTwoThetaDegreesPerRadian / std::tan(Theta(angle)); }

// Stage 3: sample transparency, on 2 ln tan(theta).
double TransparencyScale(const P&, double angle) { return 2 * std::log(std::tan(Theta(angle))); }
double TransparencySlope(const P&, double angle) { return std::sin(angle * kPi / 180) * 90 / kPi; }

// Stage 4: the flat specimen. Below the critical angle the beam stays on the sample, above it the
// irradiated length is the sample width; the two branches of the scale meet there with equal value and
// slope.
double FlatScale(const P& p, double angle) {
  const double f = p.flat_ratio;
  const double b = f * f;
  if (angle <= p.critical_angle) return b * std::log(std::tan(Theta(angle)));
  return -std::log(std::cos(Theta(angle))) + 0.5 * (1 - b) * std::log(1 - b) + b * std::log(f);
}
double FlatSlope(const P& p, double angle) {
  if (p.critical_angle >= angle)
    return std::sin(angle * kPi / 180) * kDegreesPerRadian / square(p.flat_ratio);
  return kTwoThetaDegreesPerRadian / std::tan(Theta(angle));
}
// The flat-specimen scale takes logarithms of the ratio of the equatorial angle to the sample width.
void CheckFlatRatio(const P& p, const char* file) {
  if (p.flat_ratio > 0.0) return;
  FatalErrorFormat(
      "Stage 4 cannot run: the equatorial angle (line %d of %s) and the sample width (line %d) "
      "must both be positive; their ratio comes out as %g.",
      ParameterLineNumber(&Instrument::equatorial_angle), file,
      ParameterLineNumber(&Instrument::sample_width), p.flat_ratio);
}

// Stage 5: the widths of the source and of the receiving slit, on 2-theta itself.
double SlitScale(const P&, double angle) { return angle; }
double SlitSlope(const P&, double) { return 1.0; }
void SlitTransform(const P& p, double f, double* re, double* im) {
  double q_re;
  double q_im;
  ft_slit(re, im, f, p.source_width_deg);
  ft_slit(&q_re, &q_im, f, p.receiving_slit_width_deg);
  c_mul_into(re, im, *re, *im, q_re, q_im);
}
// The slit widths taken as full widths at half maximum of Gaussians, W^2 = FWHM^2 / (4 ln 2), on a scale
// that is degrees 2-theta itself.
double SlitVariance(const P& p) {
  return (square(p.receiving_slit_width_deg) + square(p.source_width_deg)) / 4.0 / std::log(2.0);
}

const std::vector<StageRow>& Table() {
  static const std::vector<StageRow> table = {
      {1,
       "*** Deconvolution of Kalpha1, Kalpha2 & Higher-Axial-Divergence ***",
       {{"K_alpha_1 relative width = %f", &P::kalpha1_width},
        {"fraction of K_alpha_2 intensity = %f", &P::kalpha2_fraction},
        {"axial divergence angle = %f", &P::axial_higher, kHigherFromGeometry}},
       [](const P& p) {
         return IsSet(p.kalpha1_width) || IsSet(p.kalpha2_fraction) || IsSet(p.axial_higher) ||
                !p.spectral_lines.empty();
       },
       SpectralScale,
       SpectralSlope,
       SpectralExtension,
       SpectralTransform,
       [](const P& p, double f, double* re, double* im) {
         if (!p.spectral_lines.empty()) return SpectrumEchoFactor(p, f, re, im);
         ft_doublet(re, im, f, p.kalpha2_fraction, p.kalpha2_shift, p.kalpha2_extra_width);
       },
       {{&P::kalpha1_width, &Instrument::kalpha1_width, nullptr},
        {&P::kalpha2_fraction, &Instrument::kalpha2_fraction, nullptr},
        {&P::kalpha2_shift, &Instrument::kalpha2_shift, nullptr},
        {&P::kalpha2_extra_width, &Instrument::kalpha2_extra_width, nullptr},
        {&P::axial_higher, &Instrument::axial_divergence, nullptr}},
       nullptr,
       RefuseSpectralExtension,
       nullptr,
       SpectrumNotes},
      {2,
       "*** Deconvolution of Lower-Axial-Divergence ***",
       {{"axial divergence angle = %f", &P::axial_lower, kLowerFromGeometry}},
       [](const P& p) { return IsSet(p.axial_lower); },
       AxialScale,
       AxialSlope,
       [](const P& p) { return 20 * square(p.axial_lower * kPi / 360); },
       [](const P& p, double f, double* re, double* im) { ft_axial_lower(re, im, f, p.axial_lower); },
       nullptr,
       {{&P::axial_lower, &Instrument::axial_divergence, nullptr}},
       nullptr,
       nullptr,
       nullptr},
      {3,
       "*** Deconvolution of Sample-Transparency ***",
       {{"penetration depth / gonio.radius = %f", &P::penetration_ratio}},
       [](const P& p) { return IsSet(p.penetration_ratio); },
       TransparencyScale,
       TransparencySlope,
       [](const P& p) { return 20 * std::fabs(p.penetration_ratio); },
       [](const P& p, double f, double* re, double* im) { ft_transparency(re, im, f, p.penetration_ratio); },
       nullptr,
       {{&P::penetration_ratio, &Instrument::penetration_depth, "penetration depth / gonio.radius"}},
       nullptr,
       nullptr,
       nullptr},
      {4,
       "*** Deconvolution of Flat-Specimen ***",
       {{"equatorial angle = %f", &P::equatorial_angle},
        {"sample width / gonio.radius = %f", &P::sample_width_ratio},
        {"critical diffraction angle = %f", &P::critical_angle}},
       [](const P& p) { return IsSet(p.equatorial_angle) && IsSet(p.sample_width_ratio); },
       FlatScale,
       FlatSlope,
       [](const P& p) { return 20 * square(p.equatorial_angle * kPi / 360); },
       [](const P& p, double f, double* re, double* im) { ft_flat_specimen(re, im, f, p.equatorial_angle); },
       nullptr,
       {{&P::equatorial_angle, &Instrument::equatorial_angle, nullptr},
        {&P::sample_width_ratio, &Instrument::sample_width, "sample width / gonio.radius"}},
       CheckFlatRatio,
       nullptr,
       nullptr},
      {5,
       "*** Deconvolution of Source X-ray & Receiving Slit Width ***",
       {{"source X-ray relative width = %f", &P::source_width_deg},
        {"receiving slit relative width = %f", &P::receiving_slit_width_deg}},
       [](const P& p) { return IsSet(p.source_width_deg) || IsSet(p.receiving_slit_width_deg); },
       SlitScale,
       SlitSlope,
       [](const P& p) {
         return 20 * std::fabs(p.receiving_slit_width_deg) + 20 * std::fabs(p.source_width_deg);
       },
       SlitTransform,
       nullptr,
       {{&P::source_width_deg, &Instrument::source_width, "source X-ray relative width"},
        {&P::receiving_slit_width_deg, &Instrument::receiving_slit_width, "receiving slit relative width"}},
       nullptr,
       nullptr,
       SlitVariance},
  };
  return table;
}

}  // namespace

const std::vector<StageRow>& Stages() { return Table(); }

const StageRow& Stage(int number) { return Table()[static_cast<std::size_t>(number - 1)]; }

}  // namespace tarnix
