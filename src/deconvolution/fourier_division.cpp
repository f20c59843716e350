#include <cmath>
#include <cstddef>

#include "deconvolution/correction_method.h"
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

// body(i) for i in [0, n), shared out over the cores on large grids.
template <typename Body>
void ForEach(std::size_t n, Body body) {
  ParallelFor(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) body(i);
  });
}

}  // namespace

void RunContext::DeconvoluteFourier(int step, std::uint32_t grid_length) {
  method_->Deconvolute(*this, step, grid_length);
}

void RunContext::DivideByInstrument(double* y, std::uint32_t grid_length) const {
  const double* g = ft_Instrum.data();
  // Frequency by frequency: pair k holds frequency k, 0 .. N/2.
  ForEach(std::size_t{grid_length} / 2 + 1, [&](std::size_t k) {
    double* pair = y + 2 * k;
    if (!Passes(std::sqrt(square(g[2 * k]) + square(g[2 * k + 1])))) {
      pair[0] = 0.0;
      pair[1] = 0.0;
      return;
    }
    c_div_into(&pair[0], &pair[1], pair[0], pair[1], g[2 * k], g[2 * k + 1]);
  });
}

void RunContext::PropagateErrors(int /*step*/, std::uint32_t grid_length) {
  // v[j] = sum_m h[m]^2 w[(j + m) mod N] with the weights w = 1/s^2 (0 where s = 0) and the instrument
  // kernel h, and s_out = 1/sqrt|v|: a correlation, computed as W times conj(G), G the spectrum of h^2.
  const RealFft& fft = fft_plans.For(grid_length);
  double* s = y0i.data();
  double* g = ft_Instrum.data();
  const std::size_t n = grid_length;
  ForEach(n, [&](std::size_t j) { s[j] = s[j] == 0 ? 0 : 1 / square(s[j]); });
  fft.Forward(s);
  fft.Inverse(g);
  ForEach(n, [&](std::size_t m) { g[m] = square(g[m]); });
  fft.Forward(g);
  ForEach(n / 2 + 1, [&](std::size_t k) {
    c_mul_into(&s[2 * k], &s[2 * k + 1], s[2 * k], s[2 * k + 1], g[2 * k], -g[2 * k + 1]);
  });
  fft.Inverse(s);
  ForEach(n, [&](std::size_t j) {
    const double v = s[j];
    s[j] = v == 0 ? 0 : 1 / std::sqrt(std::fabs(v));
  });
}

}  // namespace tarnix
