#include <cstddef>

#include "deconvolution/run_context.h"
#include "numeric/arrays.h"
#include "numeric/spline.h"

namespace tarnix {

void RunContext::DeconvoluteStep(int step) {
  CheckStageInput(step);
  if (method == Method::kFiltered && probes.empty()) MakeProbes();
  // The order is fixed: the weighting needs xt and grid_step; the resampling needs the weighted values
  // with their extension slots; the classic error propagation destroys the instrument transform, so the
  // errors come after the intensity; the unweighting needs xt and grid_step.
  MakeStageGrid(step);
  const std::uint32_t n = grid.grid_length;
  // The transforms are planned before the grid arrays grow to the new length: planning a long transform
  // holds about one double per grid point for a moment, which would otherwise come on top of them.
  fft_plans.For(n);
  WeightPattern(step);
  if (method == Method::kFiltered) MeasureNoiseSpectrum(step);

  ResampleToGrid(pattern.intensity);
  BuildInstrumentTransform(step, n);
  DeconvoluteFourier(step, n);
  ResampleFromGrid(pattern.intensity);
  PropagateStageErrors(step);

  UnweightPattern(step);
  // The stage arrays, xt included, stay for the next stage.
  CheckStageOutput(step);
}

void RunContext::ResampleToGrid(const std::vector<double>& values) {
  // The spline runs through the data points and the extension nodes.
  y0i.Resize(std::size_t{grid.grid_length} + 2, "Could not allocate memories for y0i");
  const std::uint32_t knots = pattern.count + grid.extension_slots;
  if (spline_scratch.size() < 2 * std::size_t{knots}) {
    AllocateArray(spline_scratch, 2 * std::size_t{knots},
                  "Error in memory allocation of y2 in SplineNonEq2Eq().");
  }
  SplineNonEq2Eq(grid.xt.data(), values.data(), knots, grid.grid_start, grid.grid_step, y0i.data(),
                 grid.grid_length, spline_scratch.data());
}

void RunContext::ResampleFromGrid(std::vector<double>& values) {
  // Only the head of the grid that covers the data comes back; the padding is dropped, and the
  // extension slots are left alone.
  SplineEq2NonEqInPlace(grid.grid_start, grid.grid_step, y0i.data(), grid.grid_data_points, grid.xt.data(),
                        values.data(), pattern.count);
}

void RunContext::ReleaseStageArrays() {
  ft_Instrum.Release();
  y0i.Release();
  ReleaseArray(grid.xt);
  ReleaseArray(spline_scratch);
}

}  // namespace tarnix
