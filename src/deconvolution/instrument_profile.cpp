#include "deconvolution/instrument_profile.h"

#include <cmath>

#include "deconvolution/stage_table.h"
#include "numeric/complex.h"
#include "numeric/grid_array.h"

namespace tarnix {
namespace {

// Over some 20 widths, 1024 samples put 10 to 30 on the width (Lorentzian to box): enough for a few per
// cent, at some 0.3 ms an angle.
constexpr std::uint32_t kSamples = 1024;

double Modulus(const InstrumentParameters& p, double angle, double g) {
  double re;
  double im;
  InstrumentProfileTransform(p, angle, g, &re, &im);
  return std::hypot(re, im);
}

// One emission line: K-alpha-2 is a line of its own.
InstrumentParameters OneLine(const InstrumentParameters& instrument) {
  InstrumentParameters p = instrument;
  p.kalpha2_fraction = 0.0;
  // A spectrum's line is its reference group (K-alpha-1 with its satellites).
  if (!p.spectral_lines.empty()) {
    p.spectral_lines = p.reference_group;
    for (SpectralLine& line : p.spectral_lines) line.weight /= p.reference_group_weight;
  }
  return p;
}

}  // namespace

void InstrumentProfileTransform(const InstrumentParameters& p, double angle, double g, double* re, double* im) {
  *re = 1.0;
  *im = 0.0;
  for (const StageRow& stage : Stages()) {
    if (!stage.runs(p)) continue;
    double s_re;
    double s_im;
    stage.transform(p, g * stage.slope(p, angle), &s_re, &s_im);
    c_mul_into(re, im, *re, *im, s_re, s_im);
  }
}

double InstrumentHalfFrequency(const InstrumentParameters& instrument, double angle) {
  const InstrumentParameters p = OneLine(instrument);
  bool any = false;
  for (const StageRow& stage : Stages()) any = any || stage.runs(p);
  if (!any) return 0.0;
  double low = 0.0;
  double high = 1.0;
  while (Modulus(p, angle, high) > 0.5 && high < 1e12) high *= 2;
  for (int k = 0; k < 60; ++k) {
    const double middle = 0.5 * (low + high);
    if (Modulus(p, angle, middle) > 0.5) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return high;
}

double InstrumentFwhm(const InstrumentParameters& instrument, double angle, FftPlans& plans) {
  const InstrumentParameters p = OneLine(instrument);
  const double half_frequency = InstrumentHalfFrequency(p, angle);
  if (half_frequency == 0.0) return 0.0;
  // Some 20 widths (a width is 0.2 to 0.6 over the half frequency, Lorentzian to box).
  const double window = 20.0 / half_frequency;  // degrees 2-theta
  const double dg = 1.0 / window;
  GridArray spectrum;
  spectrum.Resize(kSamples + 2, "Could not allocate memory for the instrument profile");
  for (std::uint32_t k = 0; k <= kSamples / 2; ++k) {
    double re;
    double im;
    InstrumentProfileTransform(p, angle, dg * k, &re, &im);
    // The spectrum of numeric/fft.h has the negative exponent.
    spectrum[2 * k] = re;
    spectrum[2 * k + 1] = -im;
  }
  spectrum[1] = 0.0;
  spectrum[kSamples + 1] = 0.0;
  plans.For(kSamples).Inverse(spectrum.data());
  // Sample j lies at j * dx, circularly: the second half holds the negative displacements.
  std::uint32_t top = 0;
  for (std::uint32_t j = 1; j < kSamples; ++j) top = spectrum[j] > spectrum[top] ? j : top;
  const double half = 0.5 * spectrum[top];
  const auto at = [&](long j) {
    return spectrum[static_cast<std::uint32_t>((j % kSamples + kSamples) % kSamples)];
  };
  // Walk out from the top to the first samples below half, and interpolate the crossings.
  long right = static_cast<long>(top);
  while (at(right + 1) >= half && right - static_cast<long>(top) < kSamples / 2) ++right;
  long left = static_cast<long>(top);
  while (at(left - 1) >= half && static_cast<long>(top) - left < kSamples / 2) --left;
  const double right_cross = right + (at(right) - half) / (at(right) - at(right + 1));
  const double left_cross = left - (at(left) - half) / (at(left) - at(left - 1));
  return (right_cross - left_cross) * window / kSamples;
}

}  // namespace tarnix
