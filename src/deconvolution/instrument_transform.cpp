#include <cmath>
#include <cstddef>

#include "deconvolution/run_context.h"
#include "numeric/constants.h"
#include "numeric/parallel.h"
#include "numeric/square.h"

namespace tarnix {

double RunContext::WidthConversionFactor(int step, double angle) const {
  // The reciprocal slope of the stage's scale: d(2theta in degrees) / d(transformed abscissa).
  return Stage(step).slope(instrument, angle);
}

void RunContext::BuildInstrumentTransform(int step, std::uint32_t grid_length) {
  ft_Instrum.Resize(std::size_t{grid_length} + 2, "Could not allocate memories for ft_Instrum");
  const std::uint32_t half = grid_length / 2;
  // Pair k holds frequency k, 0 .. N/2. The transforms are written with the positive exponent, the
  // spectra of numeric/fft.h with the negative one, so each is stored as its complex conjugate. The
  // imaginary parts at frequency 0 (where every transform is 1) and at the Nyquist frequency have no
  // place in the spectrum of a real kernel and are dropped.
  // Each frequency is computed on its own, so the frequencies are shared out over the cores.
  double* h = ft_Instrum.data();
  const StageRow& stage = Stage(step);
  ParallelFor(
      std::size_t{half} + 1,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          const double f = static_cast<double>(k) * grid.freq_step;
          double re;
          double im;
          stage.transform(instrument, f, &re, &im);
          h[2 * k] = re;
          h[2 * k + 1] = k == 0 || k == half ? 0.0 : -im;
        }
      },
      kMinParallelCalls);
  AccumulateSpecificWidths(step, grid_length);
}

double RunContext::MiddleAngle() const {
  const double first = pattern.angle[0];
  const double last = pattern.angle[pattern.count - 1];
  return first > 90 ? first : last < 90 ? last : 90.0;
}

void RunContext::AccumulateSpecificWidths(int step, std::uint32_t grid_length) {
  const std::uint32_t n = pattern.count;
  const double first = pattern.angle[0];
  const double last = pattern.angle[n - 1];
  const double middle = MiddleAngle();
  const StageRow& stage = Stage(step);
  if (stage.specific_variance != nullptr) {
    const double v = stage.specific_variance(instrument);
    specific_width_low = std::sqrt(square(specific_width_low) + v);
    specific_width_mid = std::sqrt(square(specific_width_mid) + v);
    specific_width_high = std::sqrt(square(specific_width_high) + v);
  } else {
    // The Gaussian exp(-(x/W)^2) whose transform exp(-(pi W f)^2) has the instrument transform's modulus
    // at the highest stored frequency. On fine grids the transform can underflow there to 0, whose
    // logarithm would make the width infinite: the highest frequency at which it is still representable
    // is taken instead (on coarser grids that is the highest stored one, as before).
    std::uint32_t k = grid_length / 2 - 1;
    while (k > 1 && !(square(ft_Instrum[2 * k]) + square(ft_Instrum[2 * k + 1]) > 0.0)) --k;
    const double f_max = static_cast<double>(k) * grid.freq_step;
    const double w2 =
        -std::log(square(ft_Instrum[2 * k]) + square(ft_Instrum[2 * k + 1])) / (2 * square(kPi * f_max));
    specific_width_low =
        std::sqrt(square(specific_width_low) + square(WidthConversionFactor(step, first)) * w2);
    specific_width_mid =
        std::sqrt(square(specific_width_mid) + square(WidthConversionFactor(step, middle)) * w2);
    specific_width_high =
        std::sqrt(square(specific_width_high) + square(WidthConversionFactor(step, last)) * w2);
  }
  // Only when the middle width exceeds the low one is the high one compared.
  max_specific_width = specific_width_low;
  if (specific_width_mid > max_specific_width) {
    max_specific_width = specific_width_mid;
    if (specific_width_high > max_specific_width) max_specific_width = specific_width_high;
  }
  double* widths = CurrentStage().specific_widths;
  widths[0] = specific_width_low;
  widths[1] = specific_width_mid;
  widths[2] = specific_width_high;
  widths[3] = max_specific_width;
  Print("specific widths = %f %f %f %f", specific_width_low, specific_width_mid, specific_width_high,
        max_specific_width);
}

}  // namespace tarnix
