// The grids of a whole run, known before its first stage: a pattern that some stage could not lay a grid
// for is refused before any stage has worked on it (a stage of 10^7 points takes a minute and gigabytes).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "deconvolution/correction_method.h"
#include "deconvolution/run_context.h"
#include "numeric/parallel.h"

namespace tarnix {

bool RunContext::PlannablePattern() const {
  const std::uint32_t n = pattern.count;
  // The stages refuse such a pattern themselves, before they lay a grid.
  if (n < 3) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double angle = pattern.angle[i];
    if (!(angle > 0.0 && angle < 180.0) || (i > 0 && !(angle > pattern.angle[i - 1]))) return false;
  }
  return true;
}

bool RunContext::StageAbscissae(const StageRow& stage, std::vector<double>& xt, double* ext) const {
  const std::uint32_t n = pattern.count;
  for (const StageParameter& parameter : stage.parameters) {
    if (!std::isfinite(instrument.*parameter.field)) return false;
  }
  xt.resize(n);
  ParallelFor(
      n,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) xt[i] = stage.scale(instrument, pattern.angle[i]);
      },
      kMinParallelCalls);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!std::isfinite(xt[i]) || (i > 0 && !(xt[i] > xt[i - 1]))) return false;
  }
  *ext = ExtensionWidth(stage.number) * method_->ExtensionScale();
  return ExtendsBeyond(xt[n - 1], *ext);
}

std::array<std::uint32_t, 5> RunContext::PlanStageGrids(bool refuse) const {
  std::array<std::uint32_t, 5> lengths{};
  if (!PlannablePattern()) return lengths;
  const std::uint32_t n = pattern.count;
  std::vector<double> xt;
  for (const StageRow& stage : Stages()) {
    if (!stage.runs(instrument)) continue;
    // From a stage that will refuse its parameters or its abscissae on, the stages report for themselves.
    double ext = 0.0;
    if (!StageAbscissae(stage, xt, &ext)) return lengths;
    const GridSize size = SizeGrid(xt.data(), n, ext);
    if (refuse) {
      CheckGridSize(stage.number, size.needed, size.length, size.smallest_spacing, size.closest, xt[n - 1] - xt[0],
                    ext);
    }
    lengths[static_cast<std::size_t>(stage.number - 1)] =
        size.length < 4294967295.0 ? static_cast<std::uint32_t>(size.length) : 4294967295u;
  }
  return lengths;
}

double RunContext::CrowdedGridLimit() const {
  const double own = std::max(static_cast<double>(kCrowdedGridFloor),
                              kCrowdedGridPerPoint * static_cast<double>(pattern.count));
  return std::min(own, static_cast<double>(max_grid_length));
}

// Near 180 degrees the spectral scale ln sin(theta) flattens (its slope goes as cot theta), and near 0 the
// axial scale -ln cos(theta) (slope tan theta): a scan's last steps there shrink on the scale without end,
// and the grid, whose step is the smallest of them, grows with them. 8000 points from 20 to 179 degrees
// need 2^21 grid points on the spectral scale; to 179.98 degrees 2^26 (1.6 GB, 9 s classic; 4.7 GB, 100 s
// filtered), for the last few tenths of a degree, where the Lorentz-polarization factor and the doublet's
// spread make the correction doubtful anyway.
void RunContext::LeaveOutCrowdedEnds() {
  if (!PlannablePattern()) return;
  const std::uint32_t n = pattern.count;
  const double limit = CrowdedGridLimit();
  // Only steps of the scan's usual size count as crowded by the scale: two points a billionth of a degree
  // apart are the data's fault, and the grid limit refuses them, naming them.
  std::vector<double> steps(n - 1);
  for (std::uint32_t i = 1; i < n; ++i) steps[i - 1] = pattern.angle[i] - pattern.angle[i - 1];
  std::nth_element(steps.begin(), steps.begin() + (n - 1) / 2, steps.end());
  const double usual_step = 0.5 * steps[(n - 1) / 2];
  const auto crowded = [&](const std::vector<double>& xt, double fitting_step, std::uint32_t i) {
    return xt[i] - xt[i - 1] < fitting_step && pattern.angle[i] - pattern.angle[i - 1] >= usual_step;
  };
  std::uint32_t first = 0;
  std::uint32_t last = n;  // the points kept: first .. last - 1
  int crowding_stage = 0;
  double crowded_length = 0.0;
  std::vector<double> xt;
  for (const StageRow& stage : Stages()) {
    if (!stage.runs(instrument)) continue;
    double ext = 0.0;
    if (!StageAbscissae(stage, xt, &ext)) break;
    // A step below this makes the grid over the kept points longer than the limit by itself.
    const double fitting_step = (xt[last - 1] - xt[first] + ext) / limit;
    std::uint32_t a = first;
    std::uint32_t b = last;
    while (b - a > 3 && crowded(xt, fitting_step, b - 1)) --b;
    while (b - a > 3 && crowded(xt, fitting_step, a + 1)) ++a;
    if (a == first && b == last) continue;
    // Only the ends' crowding is left out: when the rest would still not fit (a fine step everywhere, an
    // extension longer than the limit allows), the pattern is kept whole and judged by the grid limit.
    const GridSize rest = SizeGrid(xt.data() + a, b - a, ext);
    if (!(rest.needed <= limit)) continue;
    if (crowding_stage == 0) {
      crowding_stage = stage.number;
      crowded_length = SizeGrid(xt.data() + first, last - first, ext).length;
    }
    first = a;
    last = b;
  }
  if (first == 0 && last == n) return;

  char text[768];
  const auto span_text = [this](std::uint32_t from, std::uint32_t to) {
    char span[96];
    if (from + 1 == to)
      std::snprintf(span, sizeof span, "the point at %.10g", pattern.angle[from]);
    else
      std::snprintf(span, sizeof span, "the %u points from %.10g to %.10g", static_cast<unsigned>(to - from),
                    pattern.angle[from], pattern.angle[to - 1]);
    return std::string(span);
  };
  std::string left_out;
  if (first > 0) left_out = span_text(0, first);
  if (last < n) left_out += (left_out.empty() ? "" : " and ") + span_text(last, n);
  std::snprintf(
      text, sizeof text,
      "%s degrees 2-theta are left out: so near %s, stage %d's scale crowds their steps so "
      "closely that its grid would need %.0f points instead of at most %.0f. The rest, from %.10g to "
      "%.10g degrees, is corrected as a scan of its own.",
      left_out.c_str(), first > 0 ? (last < n ? "0 and 180 degrees" : "0 degrees") : "180 degrees",
      crowding_stage, crowded_length, limit, pattern.angle[first], pattern.angle[last - 1]);
  for (std::vector<double>* array : {&pattern.angle, &pattern.intensity, &pattern.sigma}) {
    array->erase(array->begin() + last, array->begin() + n);
    array->erase(array->begin(), array->begin() + first);
  }
  pattern.count = last - first;
  Warn("ends_left_out", WarningCategory::kInput, text);
}

}  // namespace tarnix
