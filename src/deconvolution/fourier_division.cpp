#include <cmath>

#include "deconvolution/run_context.h"
#include "numeric/complex.h"
#include "numeric/parallel.h"
#include "numeric/square.h"

namespace tarnix {
namespace {

// Quotient of one spectral term by the instrument's. Where the instrument passes less than one
// percent of a frequency, dividing would multiply the rounding and interpolation error there by more
// than a hundred (near the zeros of a slit transform, without bound), so that frequency is given up:
// the deconvoluted spectrum is set to zero there. Every other term is the plain quotient.
bool Passes(double modulus) { return modulus >= kMinInstrumentModulus; }

}  // namespace

void RunContext::DeconvoluteFourier(int /*step*/, std::uint32_t grid_length) {
  const std::uint32_t n = grid_length;
  const RealFft& fft = fft_plans.For(n);
  double* y = y0i.data();
  double* s = s0.data();
  double* g = ft_Instrum.data();

  // The intensity and the errors use different arrays, so on large grids the two chains run at the same
  // time, in three phases; only the squared kernel must wait until the division no longer reads
  // ft_Instrum, because it is made in place there.
  const bool parallel = n >= kMinParallelWork;
  RunBoth(
      parallel,
      [&] {
        // Deconvolution of the intensity, frequency by frequency: pair k holds frequency k, 0 .. n/2.
        fft.Forward(y);
        for (std::uint32_t k = 0; k <= n / 2; ++k) {
          double* pair = y + 2 * k;
          if (Passes(std::sqrt(square(g[2 * k]) + square(g[2 * k + 1])))) {
            c_div_into(&pair[0], &pair[1], pair[0], pair[1], g[2 * k], g[2 * k + 1]);
          } else {
            pair[0] = 0.0;
            pair[1] = 0.0;
          }
        }
      },
      [&] {
        // Propagation of the errors: the weights w = 1/s^2 correlated with the squared instrument
        // kernel h^2, v[j] = sum_m h[m]^2 w[(j + m) mod N], and s_out = 1/sqrt|v|. First the weights'
        // spectrum W.
        for (std::uint32_t j = 0; j < n; ++j) s[j] = s[j] == 0 ? 0 : 1 / square(s[j]);
        fft.Forward(s);
      });
  RunBoth(
      parallel, [&] { fft.Inverse(y); },
      [&] {
        // The spectrum G of h^2, in place of the instrument transform, which is destroyed.
        fft.Inverse(g);
        for (std::uint32_t m = 0; m < n; ++m) g[m] = square(g[m]);
        fft.Forward(g);
      });
  for (std::uint32_t k = 0; k <= n / 2; ++k) {
    // W times conj(G): a correlation, not a convolution.
    c_mul_into(&s[2 * k], &s[2 * k + 1], s[2 * k], s[2 * k + 1], g[2 * k], -g[2 * k + 1]);
  }
  fft.Inverse(s);
  for (std::uint32_t j = 0; j < n; ++j) {
    const double v = s[j];
    s[j] = v == 0 ? 0 : 1 / std::sqrt(std::fabs(v));
  }
}

}  // namespace tarnix
