#include <cmath>
#include <cstddef>

#include "deconvolution/correction_method.h"
#include "deconvolution/run_context.h"
#include "numeric/arrays.h"
#include "numeric/constants.h"
#include "numeric/parallel.h"
#include "numeric/square.h"

namespace tarnix {
namespace {

// Polarization constant of the Lorentz-polarization factor.
constexpr double kPolarization = 0.799466;

}  // namespace

double LorentzPolarization(double angle) {
  const double t = angle * kPi / 180;
  const double numerator = 1 + kPolarization * square(std::cos(t));
  // sin 2theta times sin theta, not sin^2 theta.
  const double denominator = std::sin(t) * std::sin(t / 2) * (1 + kPolarization);
  return numerator / denominator;
}

double RunContext::LocalSpacing(std::uint32_t i) const {
  const std::vector<double>& xt = grid.xt;
  const std::uint32_t n = pattern.count;
  // The first and last data points take the one-sided difference to their only measured neighbour; the
  // last point does not look at the extension node beyond it.
  if (i == 0 || i == n + 1) return xt[1] - xt[0];
  if (i == n - 1) return xt[n - 1] - xt[n - 2];
  if (i == n) return (xt[n + 1] - xt[n - 1]) * 0.5;
  return (xt[i + 1] - xt[i - 1]) / 2;
}

void RunContext::ScaleErrorDensity() {
  // An error per point becomes an error per grid step: a point that stands for a wider stretch of the
  // abscissa than one grid step is worth more than one grid value.
  for (std::uint32_t i = 0; i < pattern.count + 2; ++i) {
    pattern.sigma[i] = std::sqrt(LocalSpacing(i) / grid.grid_step) * pattern.sigma[i];
  }
}

void RunContext::UnscaleErrorDensity() {
  for (std::uint32_t i = 0; i < pattern.count; ++i) {
    pattern.sigma[i] = pattern.sigma[i] / std::sqrt(LocalSpacing(i) / grid.grid_step);
  }
}

void RunContext::WeightPattern(int step) {
  const std::uint32_t n = pattern.count;
  AllocateArray(width_factor, n, "Could not allocate memory for the weights of the points");
  AllocateArray(polarization, n, "Could not allocate memory for the weights of the points");
  std::vector<double>& y = pattern.intensity;
  // Each point on its own, so the points are shared out over the cores of large patterns.
  ParallelFor(
      n,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          width_factor[i] = WidthConversionFactor(step, pattern.angle[i]);
          polarization[i] = LorentzPolarization(pattern.angle[i]);
          y[i] = y[i] * width_factor[i];
          y[i] = y[i] / polarization[i];
        }
      },
      kMinParallelCalls);
  // The extension slots again, now from the weighted values.
  method_->ExtendSeries(*this, y);
  method_->WeightErrors(*this, step);
}

void RunContext::UnweightPattern(int /*step*/) {
  method_->UnweightErrors(*this);
  std::vector<double>& y = pattern.intensity;
  for (std::uint32_t i = 0; i < pattern.count; ++i) {
    y[i] = y[i] / width_factor[i];
    y[i] = polarization[i] * y[i];
  }
}

}  // namespace tarnix
