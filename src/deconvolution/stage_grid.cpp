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

GridSize SizeGrid(const double* xt, std::uint32_t n, double ext) {
  GridSize size;
  size.smallest_spacing = xt[1] - xt[0];
  size.closest = 1;
  for (std::uint32_t i = 2; i < n; ++i) {
    if (xt[i] - xt[i - 1] < size.smallest_spacing) {
      size.smallest_spacing = xt[i] - xt[i - 1];
      size.closest = i;
    }
  }
  const double span = xt[n - 1] - xt[0];
  size.needed = std::ceil((span + ext) / size.smallest_spacing);
  // A count beyond 32 bits is refused by its length alone.
  if (!(size.needed <= 4294967295.0)) {
    size.length = size.needed;
    return size;
  }
  const std::uint32_t n0 = static_cast<std::uint32_t>(size.needed);
  // The smallest power of two not below n0.
  const double k = std::ceil(std::log(static_cast<double>(n0)) / std::log(2.0));
  size.length = std::pow(2, k);
  return size;
}

void RunContext::MakeStageGrid(int step) {
  const std::uint32_t n = pattern.count;
  std::vector<double>& xt = grid.xt;
  if (xt.size() < std::size_t{n} + 2) {
    AllocateArray(xt, std::size_t{n} + 2, "Could not allocate memory for the transformed abscissae xt");
  }
  const double ext = ExtensionWidth(step) * method_->ExtensionScale();
  for (std::uint32_t i = 0; i < n; ++i) xt[i] = TransformAbscissa(step, pattern.angle[i]);
  CheckTransformedAbscissae(step);
  // The spline through the extension nodes needs them strictly beyond the last point.
  if (!ExtendsBeyond(xt[n - 1], ext)) ExtensionWidthError(step, ext);

  const double span = xt[n - 1] - xt[0];
  const GridSize size = SizeGrid(xt.data(), n, ext);
  // The grid step must not exceed the smallest spacing of the data points.
  const double length = size.length;
  CheckGridSize(step, size.needed, length, size.smallest_spacing, size.closest, span, ext);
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
