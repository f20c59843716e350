// A pattern stepped too coarsely for its instrument: a correction divides by the instrument's transform up
// to the finest detail the steps show (a period of two steps, the Nyquist frequency 1 / (2 step)). Where
// the transform still passes more than half there, the instrument's profile is narrower than the steps
// can show, and the correction has next to nothing to restore.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "deconvolution/instrument_profile.h"
#include "deconvolution/run_context.h"

namespace tarnix {
namespace {

// Points at which the step is judged: every point of a short pattern, else 33 spread over the range (the
// instrument's profile changes slowly with the angle).
constexpr std::uint32_t kCheckedPoints = 33;

// x rounded down to two significant digits, so that the printed step is on the safe side.
double RoundDown(double x) {
  const double unit = std::pow(10.0, std::floor(std::log10(x)) - 1);
  return std::floor(x / unit) * unit;
}

}  // namespace

bool RunContext::RemovesGeometry() const {
  for (const StageRow& stage : Stages()) {
    if (stage.number > 1 && stage.runs(instrument)) return true;
  }
  return false;
}

void RunContext::WarnOfCoarseSteps() {
  const std::uint32_t n = pattern.count;
  // Without the emission line's own width the profiles of axial divergence and the flat specimen keep
  // their singular edges: the instrument has no width to speak of.
  if (n < 2 || !HasEmissionWidth(instrument) || !RemovesGeometry()) return;
  const std::uint32_t checked = std::min(n, kCheckedPoints);
  double worst = 1.0;  // the largest step over the coarsest step that still shows the profile
  std::uint32_t worst_at = 0;
  double worst_step = 0.0;
  double finest_needed = 0.0;  // the coarsest step that shows the profile everywhere
  for (std::uint32_t k = 0; k < checked; ++k) {
    const std::uint32_t i =
        checked == 1 ? 0 : static_cast<std::uint32_t>(std::uint64_t{k} * (n - 1) / (checked - 1));
    const double before = i > 0 ? pattern.angle[i] - pattern.angle[i - 1] : 0.0;
    const double after = i + 1 < n ? pattern.angle[i + 1] - pattern.angle[i] : 0.0;
    const double step = std::max(before, after);
    const double half_frequency = InstrumentHalfFrequency(instrument, pattern.angle[i]);
    if (!(half_frequency > 0.0)) return;
    const double needed = 1.0 / (2.0 * half_frequency);
    finest_needed = finest_needed == 0.0 ? needed : std::min(finest_needed, needed);
    if (step / needed > worst) {
      worst = step / needed;
      worst_at = i;
      worst_step = step;
    }
  }
  if (!(worst > 1.0)) return;
  const double angle = pattern.angle[worst_at];
  char text[640];
  std::snprintf(
      text, sizeof text,
      "the pattern's step of %.3g degrees at %.4g degrees 2-theta is too coarse for the instrument's "
      "profile there (FWHM %.3g degrees): the instrument still passes more than half of the finest "
      "detail two steps can show, so the correction has next to nothing to restore. A step of %.2g "
      "degrees or finer would show what the instrument blurs.",
      worst_step, angle, InstrumentFwhm(instrument, angle, fft_plans), RoundDown(finest_needed));
  Warn("coarse_step", WarningCategory::kStep, text);
}

}  // namespace tarnix
