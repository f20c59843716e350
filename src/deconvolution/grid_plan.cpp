// The grids of a whole run, known before its first stage: a pattern that some stage could not lay a grid
// for is refused before any stage has worked on it (a stage of 10^7 points takes a minute and gigabytes).
#include <cmath>
#include <vector>

#include "deconvolution/correction_method.h"
#include "deconvolution/run_context.h"
#include "numeric/parallel.h"

namespace tarnix {

std::array<std::uint32_t, 5> RunContext::PlanStageGrids(bool refuse) const {
  std::array<std::uint32_t, 5> lengths{};
  const std::uint32_t n = pattern.count;
  // The stages refuse such a pattern themselves, before they lay a grid.
  if (n < 3) return lengths;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double angle = pattern.angle[i];
    if (!(angle > 0.0 && angle < 180.0) || (i > 0 && !(angle > pattern.angle[i - 1]))) return lengths;
  }
  std::vector<double> xt(n);
  for (const StageRow& stage : Stages()) {
    if (!stage.runs(instrument)) continue;
    // From a stage that will refuse its parameters or its abscissae on, the stages report for themselves.
    for (const StageParameter& parameter : stage.parameters) {
      if (!std::isfinite(instrument.*parameter.field)) return lengths;
    }
    ParallelFor(
        n,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) xt[i] = stage.scale(instrument, pattern.angle[i]);
        },
        kMinParallelCalls);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!std::isfinite(xt[i]) || (i > 0 && !(xt[i] > xt[i - 1]))) return lengths;
    }
    const double ext = ExtensionWidth(stage.number) * method_->ExtensionScale();
    if (!ExtendsBeyond(xt[n - 1], ext)) return lengths;
    const GridSize size = SizeGrid(xt.data(), n, ext);
    if (refuse) {
      CheckGridLength(stage.number, size.needed, size.smallest_spacing, size.closest, xt[n - 1] - xt[0], ext);
      CheckGridLength(stage.number, size.length, size.smallest_spacing, size.closest, xt[n - 1] - xt[0], ext);
    }
    lengths[static_cast<std::size_t>(stage.number - 1)] =
        size.length < 4294967295.0 ? static_cast<std::uint32_t>(size.length) : 4294967295u;
  }
  return lengths;
}

}  // namespace tarnix
