#include <cmath>
#include <cstdio>

#include "deconvolution/correction_method.h"
#include "deconvolution/run_context.h"
#include "numeric/arrays.h"

namespace tarnix {

double RunContext::TransformAbscissa(int step, double angle) const {
  return Stage(step).scale(instrument, angle);
}

double RunContext::ExtensionWidth(int step) const { return Stage(step).extension(instrument); }

void RunContext::MakeStageGrid(int step) {
  const std::uint32_t n = pattern.count;
  std::vector<double>& xt = grid.xt;
  if (xt.size() < std::size_t{n} + 2) {
    AllocateArray(xt, std::size_t{n} + 2, "Could not allocate memory for the transformed abscissae xt");
  }
  const double ext = ExtensionWidth(step) * method_->ExtensionScale();
  for (std::uint32_t i = 0; i < n; ++i) xt[i] = TransformAbscissa(step, pattern.angle[i]);
  CheckTransformedAbscissae(step);
  // The spline through the extension nodes needs them strictly beyond the last point: this refuses an
  // extension width that is zero, negative, not a number, infinite, or too small to survive rounding.
  const double half_way = ext * 0.5 + xt[n - 1];
  if (!(half_way > xt[n - 1] && xt[n - 1] + ext > half_way)) ExtensionWidthError(step, ext);

  // The grid step must not exceed the smallest spacing of the data points.
  double h = xt[1] - xt[0];
  std::uint32_t closest = 1;
  for (std::uint32_t i = 2; i < n; ++i) {
    if (xt[i] - xt[i - 1] < h) {
      h = xt[i] - xt[i - 1];
      closest = i;
    }
  }
  const double span = xt[n - 1] - xt[0];
  const double needed = std::ceil((span + ext) / h);
  CheckGridLength(step, needed, h, closest, ext);
  const std::uint32_t n0 = static_cast<std::uint32_t>(needed);
  // The smallest power of two not below n0.
  const double k = std::ceil(std::log(static_cast<double>(n0)) / std::log(2.0));
  const double length = std::pow(2, k);
  CheckGridLength(step, length, h, closest, ext);
  grid.grid_length = static_cast<std::uint32_t>(length);
  const double N = static_cast<double>(grid.grid_length);
  grid.grid_data_points = static_cast<std::uint32_t>(std::floor(N * span / (span + ext)));
  CheckGridCoverage(step);
  grid.grid_start = xt[0];
  grid.grid_step = span / static_cast<double>(grid.grid_data_points - 1);
  grid.freq_step = 1 / (N * grid.grid_step);

  method_->LayExtension(*this, ext);
  for (std::vector<double>* values : {&pattern.intensity, &pattern.sigma})
    method_->ExtendSeries(*this, *values);

  CurrentStage().grid_length = grid.grid_length;
  CurrentStage().padding = grid.grid_length - grid.grid_data_points;
  Print("Step %d: %d points, including %d zeropadding", step, static_cast<int>(grid.grid_length),
        static_cast<int>(grid.grid_length - grid.grid_data_points));
}

}  // namespace tarnix
