#include <cstddef>

#include "deconvolution/run_context.h"
#include "numeric/arrays.h"
#include "numeric/spline.h"

namespace tarnix {

void RunContext::DeconvoluteStep(int step) {
  CheckStageInput(step);
  // The order is fixed: the weighting needs xt and grid_step; the resampling needs the weighted values
  // with their extension slots; the error propagation destroys the instrument transform, so it comes
  // after the intensity; the unweighting needs xt and grid_step.
  MakeStageGrid(step);
  WeightPattern(step);
  const std::uint32_t n = grid.grid_length;

  ResampleToGrid(pattern.intensity);
  BuildInstrumentTransform(step, n);
  DeconvoluteFourier(step, n);
  ResampleFromGrid(pattern.intensity);

  ResampleToGrid(pattern.sigma);
  PropagateErrors(step, n);
  ResampleFromGrid(pattern.sigma);

  UnweightPattern(step);
  // The stage arrays, xt included (count + 2 doubles in every stage), stay for the next stage.
  CheckStageOutput(step);
}

void RunContext::ResampleToGrid(const std::vector<double>& values) {
  // The spline runs through the data points and the extension nodes.
  y0i.Resize(std::size_t{grid.grid_length} + 2, "Could not allocate memories for y0i");
  SplineNonEq2Eq(grid.xt.data(), values.data(), pattern.count + 2, grid.grid_start, grid.grid_step,
                 y0i.data(), grid.grid_length);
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
}

}  // namespace tarnix
