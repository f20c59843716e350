// What a stage refuses. A deconvolution stage maps the angles onto a logarithmic scale, lays a grid as
// fine as the closest pair of points and Fourier-transforms everything on it: one bad value would
// spread over the whole pattern, and one bad spacing would make the grid meaningless or enormous. These
// checks end the run with a sentence that names the point or parameter instead.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "deconvolution/correction_method.h"
#include "deconvolution/run_context.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

void RequireFinite(int step, const InstrumentParameters& p, const StageParameter& parameter,
                   const char* file) {
  const double value = p.*parameter.field;
  if (std::isfinite(value)) return;
  char name[160];
  const int line = ParameterLineNumber(parameter.line);
  if (parameter.name == nullptr) {
    std::snprintf(name, sizeof name, "%s (line %d of %s)", kParameterLines[line - 1].name, line, file);
  } else {
    std::snprintf(name, sizeof name, "%s (lines %d and %d of %s)", parameter.name, line,
                  ParameterLineNumber(&Instrument::gonio_radius), file);
  }
  FatalErrorFormat("Stage %d cannot run: the %s is not a finite number (%g).", step, name, value);
}

unsigned Number(std::uint32_t index) { return static_cast<unsigned>(index) + 1; }

// x rounded up to two significant digits, so that the printed value is on the safe side.
double RoundUp(double x) {
  if (!(x > 0.0) || !std::isfinite(x)) return x;
  const double unit = std::pow(10.0, std::floor(std::log10(x)) - 1);
  return std::ceil(x / unit) * unit;
}

}  // namespace

void RunContext::CheckStageInput(int step) const {
  CheckPattern(step);
  CheckParameters(step);
}

void RunContext::CheckPattern(int step) const {
  const std::uint32_t n = pattern.count;
  if (n < 3) {
    FatalErrorFormat("Stage %d needs at least 3 data points; %s holds %u.", step, source_name.c_str(),
                     static_cast<unsigned>(n));
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const double angle = pattern.angle[i];
    if (!std::isfinite(angle)) {
      FatalErrorFormat("Data point %u has an angle that is not a finite number (%g).", Number(i), angle);
    }
    if (!(angle > 0.0 && angle < 180.0)) {
      FatalErrorFormat(
          "Data point %u lies at %.15g degrees 2-theta; the angles must lie strictly between 0 and 180 "
          "degrees.",
          Number(i), angle);
    }
    if (i > 0 && !(angle > pattern.angle[i - 1])) {
      FatalErrorFormat(
          "Data point %u (%.15g degrees 2-theta) does not lie above data point %u (%.15g degrees); "
          "the angles must increase strictly.",
          Number(i), angle, Number(i - 1), pattern.angle[i - 1]);
    }
    if (!std::isfinite(pattern.intensity[i])) {
      FatalErrorFormat(
          "Data point %u (%.15g degrees 2-theta) has an intensity that is not a finite number (%g).",
          Number(i), angle, pattern.intensity[i]);
    }
    if (!std::isfinite(pattern.sigma[i])) {
      FatalErrorFormat(
          "Data point %u (%.15g degrees 2-theta) has a standard error that is not a finite number "
          "(%g).",
          Number(i), angle, pattern.sigma[i]);
    }
    // An error of 0 would give the point infinite weight, a negative one has no meaning.
    if (!(pattern.sigma[i] > 0.0) && i < measured_sigma.size() && pattern.sigma[i] != measured_sigma[i]) {
      // Not the point's own error but what the stages before made of it: an error whose square
      // overflows or underflows leaves its weight 1/s^2 at 0 or infinity.
      FatalErrorFormat(
          "Stage %d cannot run: the stages before it turned the standard error %g of data point %u "
          "(%.15g degrees 2-theta) into %g. An error this large or this small cannot be carried through "
          "the weights 1/error^2 of the correction; give the errors in the intensities' own unit.",
          step, measured_sigma[i], Number(i), angle, pattern.sigma[i]);
    }
    if (!(pattern.sigma[i] > 0.0)) {
      FatalErrorFormat(
          "Data point %u (%.15g degrees 2-theta) has the standard error %g; an error must be positive. "
          "Give the point its error (1 for a count of 0), or leave the third column out to take the "
          "square root of the counts.",
          Number(i), angle, pattern.sigma[i]);
    }
  }
}

void RunContext::CheckParameters(int step) const {
  const StageRow& stage = Stage(step);
  for (const StageParameter& parameter : stage.parameters)
    RequireFinite(step, instrument, parameter, instrument_name.c_str());
  if (stage.check != nullptr) stage.check(instrument, instrument_name.c_str());
}

void RunContext::ExtensionWidthError(int step, double ext) const {
  const StageRow& stage = Stage(step);
  if (stage.refuse_extension != nullptr) stage.refuse_extension(ext, instrument_name.c_str());
  FatalErrorFormat(
      "Stage %d cannot run: its parameters give an extension width of %g beyond the last point; it "
      "must be positive, finite and large enough to extend the pattern.",
      step, ext);
}

void RunContext::CheckTransformedAbscissae(int step) const {
  const std::vector<double>& xt = grid.xt;
  for (std::uint32_t i = 0; i < pattern.count; ++i) {
    if (!std::isfinite(xt[i])) {
      FatalErrorFormat("Stage %d cannot place data point %u (%.15g degrees 2-theta) on its scale.", step,
                       Number(i), pattern.angle[i]);
    }
    if (i > 0 && !(xt[i] > xt[i - 1])) {
      FatalErrorFormat(
          "Stage %d cannot separate data points %u and %u (%.15g and %.15g degrees 2-theta): its "
          "scale maps them to the same value. Remove one of them or space them further apart.",
          step, Number(i - 1), Number(i), pattern.angle[i - 1], pattern.angle[i]);
    }
  }
}

void RunContext::CheckGridLength(int step, double length, double allowed, double smallest_spacing,
                                 std::uint32_t closest, double span, double ext) const {
  if (length <= allowed) return;
  // The step in degrees 2-theta at which an evenly stepped pattern over the same range fits: its smallest
  // spacing on the scale is the step over the largest width conversion factor of the range.
  const std::uint32_t n = pattern.count;
  double widest = 0.0;
  for (std::uint32_t i = 0; i < n; ++i)
    widest = std::max(widest, WidthConversionFactor(step, pattern.angle[i]));
  const double fitting_step = (span + ext) / allowed * widest;
  FatalErrorFormat(
      "Stage %d would need a grid of %.4g points, more than the %u allowed: the smallest spacing of "
      "the data on its scale is %g, between data points %u and %u (%.15g and %.15g degrees "
      "2-theta), and the pattern is extended by %g beyond its last point. Rebinned to a step of %.2g "
      "degrees 2-theta or more, the pattern fits. If its step is what it should be, check %s: a value on "
      "the wrong line (below a comment line, say) can stretch a stage's grid.",
      step, length, static_cast<unsigned>(allowed), smallest_spacing, Number(closest - 1),
      Number(closest), pattern.angle[closest - 1], pattern.angle[closest], ext, RoundUp(fitting_step),
      instrument_name.c_str());
}

void RunContext::CheckGridSize(int step, double needed, double length, double smallest_spacing,
                               std::uint32_t closest, double span, double ext) const {
  // What the points need: up to 2^22 grid points, or 256 per data point where that is more. Beyond, a few
  // points in fine steps held a run for a minute and gigabytes (118 points from 178.5 degrees in steps of
  // 1e-4 asked for 2^24, four points 1e-6 degrees apart for 2^26), for a grid that carries nothing more of
  // what the data hold.
  CheckGridLength(step, needed, CrowdedGridLimit(), smallest_spacing, closest, span, ext);
  CheckGridLength(step, length, static_cast<double>(max_grid_length), smallest_spacing, closest, span, ext);
}

void RunContext::CheckGridCoverage(int step) const {
  if (grid.grid_data_points >= 2 && grid.grid_length >= 4) return;
  FatalErrorFormat(
      "Stage %d cannot lay a grid of at least four points over the data: the data points are too "
      "few or too unevenly spaced.",
      step);
}

void RunContext::CheckStageOutput(int step) const { RefuseNonFinite(step); }

void RunContext::CheckResult() const { RefuseNonFinite(0); }

void RunContext::RefuseNonFinite(int step) const {
  for (std::uint32_t i = 0; i < pattern.count; ++i) {
    const bool intensity_bad = !std::isfinite(pattern.intensity[i]);
    const bool sigma_bad = !intensity_bad && !std::isfinite(pattern.sigma[i]);
    const bool resolution_bad = step == 0 && i < resolution.size() && !std::isfinite(resolution[i]);
    if (!intensity_bad && !sigma_bad && !resolution_bad) continue;
    const char* what = intensity_bad ? "an intensity" : sigma_bad ? "a standard error" : "a resolution";
    const double value = intensity_bad ? pattern.intensity[i] : sigma_bad ? pattern.sigma[i] : resolution[i];
    char producer[64] = "The corrected pattern has";
    if (step != 0) std::snprintf(producer, sizeof producer, "Stage %d produced", step);
    // An error that cannot be carried is most often one given far out of scale: the message says which.
    char given[96] = "";
    if (sigma_bad && i < measured_sigma.size()) {
      std::snprintf(given, sizeof given, ", whose standard error was %g before the correction",
                    measured_sigma[i]);
    }
    FatalErrorFormat(
        "%s %s that is not a finite number (%g) at data point %u (%.15g degrees 2-theta)%s; no result was "
        "written.",
        producer, what, value, Number(i), pattern.angle[i], given);
  }
}

void RunContext::WarnOfNegativeResults() {
  const std::uint32_t n = pattern.count;
  std::uint32_t below = 0;
  for (std::uint32_t i = 0; i < n; ++i) below += pattern.intensity[i] < -3.0 * pattern.sigma[i] ? 1 : 0;
  if (!(below > kNegativeShare * n)) return;
  char text[512];
  std::snprintf(text, sizeof text,
                "%u of the %u corrected values (%.1f %%) lie below zero by more than three standard errors: "
                "the correction has amplified the counting noise. %s",
                static_cast<unsigned>(below), static_cast<unsigned>(n), 100.0 * below / n,
                method_->NoiseAdvice(front_end));
  Warn("negative_values", WarningCategory::kResult, text);
}

}  // namespace tarnix
