// The library's one call: a RunContext made from the caller's values, run, and its results handed back.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <utility>

#include "deconvolution/correction_method.h"
#include "deconvolution/counting_error.h"
#include "deconvolution/run_context.h"
#include "deconvolution/tracers.h"
#include "instrument/angle_offsets.h"
#include "instrument/anode_presets.h"
#include "numeric/constants.h"
#include "numeric/fatal_error.h"
#include "numeric/parallel.h"

namespace tarnix {
namespace {

// The arrays of a run hold count + 2 doubles or more, and count is a 32-bit number.
constexpr std::size_t kMaxPoints = std::numeric_limits<std::uint32_t>::max() - 2;

// The resident memory of the program before it corrects anything, in PlanCorrection's estimate.
constexpr std::uint64_t kProgramBytes = std::uint64_t{10} << 20;

// The instrument with the aberrations that are not to be corrected switched off: each by the parameters
// that decide whether its stages run, so that the stages of the others see exactly what an instrument
// file without it gives them.
Instrument WithAberrations(Instrument in, unsigned aberrations) {
  // K-alpha-2 alone: the K-alpha-1 line keeps its width, and the doublet's second line (a Lorentzian of
  // the extra width, shifted) is what the stage divides by. A spectrum goes with the K-alpha-1 width: K-alpha-2
  // alone is the doublet of lines 1 to 4.
  if ((aberrations & kKalpha) == 0) {
    in.kalpha1_width = 0.0;
    in.spectrum.clear();
  }
  if ((aberrations & (kKalpha | kKalpha2)) == 0) in.kalpha2_fraction = 0.0;
  if ((aberrations & kAxial) == 0) {
    in.axial_divergence = 0.0;
    in.soller_incident = 0.0;
    in.soller_diffracted = 0.0;
  }
  if ((aberrations & kTransparency) == 0) in.penetration_depth = 0.0;
  if ((aberrations & kFlat) == 0) in.equatorial_angle = 0.0;
  if ((aberrations & kSlits) == 0) {
    in.source_width = 0.0;
    in.receiving_slit_width = 0.0;
  }
  return in;
}

// A scan that runs from high angles to low ones.
bool Descending(const Pattern& pattern) {
  return pattern.angle.size() >= 2 && pattern.angle.front() > pattern.angle.back();
}

// The points of `pattern` that the run corrects, in increasing order of angle: a descending scan is
// taken in reverse.
// The correction weights each point by 1/error^2 and carries sums of such weights times squares: for
// errors much beyond 1e130 or below 1e-130 those lose digits or leave the range of doubles, and the result
// would be wrong without a sign (measured: a pattern scaled by 10^150 came back with errors 7 times too
// large; by 10^-160, errors that are not numbers). Such a pattern is refused, by the median of its errors,
// with the advice to change its unit; within the bounds a pattern scaled by 10^k gives its result scaled
// by 10^k to the last digits.
constexpr double kLargestTypicalError = 1e130;
constexpr double kSmallestTypicalError = 1e-130;

void RefuseErrorsFarFromOne(const std::vector<double>& sigma, const std::string& source) {
  std::vector<double> usable;
  for (double s : sigma) {
    if (std::isfinite(s) && s > 0) usable.push_back(s);
  }
  if (usable.empty()) return;
  std::nth_element(usable.begin(), usable.begin() + static_cast<std::ptrdiff_t>(usable.size() / 2), usable.end());
  const double median = usable[usable.size() / 2];
  if (median > kLargestTypicalError || median < kSmallestTypicalError) {
    FatalErrorFormat(
        "The standard errors of %s lie around %g (their median), beyond what the weights 1/error^2 of the "
        "correction carry without losing digits (%g to %g). Give the intensities and their errors in a unit "
        "that brings the errors nearer to 1.",
        source.c_str(), median, kSmallestTypicalError, kLargestTypicalError);
  }
}

// The points are moved to their true angles when the instrument has a zero error or a specimen
// displacement; the range is taken on the angles as read.
WorkingPattern Working(const Pattern& pattern, const Instrument& instrument, const CorrectionOptions& options) {
  const bool offsets = HasAngleOffsets(instrument);
  const std::size_t n = pattern.angle.size();
  if (pattern.intensity.size() != n) {
    FatalErrorFormat("The pattern has %zu angles but %zu intensities; each point needs both.", n,
                     pattern.intensity.size());
  }
  if (!pattern.sigma.empty() && pattern.sigma.size() != n) {
    FatalErrorFormat("The pattern has %zu points but %zu standard errors; give one per point, or none.", n,
                     pattern.sigma.size());
  }
  if (n > kMaxPoints) {
    FatalErrorFormat("The pattern holds more than %zu data points.", kMaxPoints);
  }
  WorkingPattern w;
  const bool reverse = Descending(pattern);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = reverse ? n - 1 - k : k;
    const double angle = pattern.angle[i];
    if (options.range && !(angle >= options.range->low && angle <= options.range->high)) continue;
    w.angle.push_back(offsets ? TrueAngle(instrument, angle) : angle);
    // The stages refuse an angle outside 0 to 180 degrees; one the offsets moved out is named as read.
    if (offsets && angle > 0.0 && angle < 180.0 && !(w.angle.back() > 0.0 && w.angle.back() < 180.0)) {
      FatalErrorFormat(
          "Data point %zu lies at %.15g degrees 2-theta; the zero error (%g degrees) and the specimen "
          "displacement (%g) move it to %.15g degrees, outside 0 to 180 degrees. Check the zero error and "
          "the displacement, or correct a range that leaves the point out.",
          i + 1, angle, instrument.zero_error, instrument.specimen_displacement, w.angle.back());
    }
    w.intensity.push_back(pattern.intensity[i]);
    double sigma = pattern.sigma.empty() ? CountingError(pattern.intensity[i]) : pattern.sigma[i];
    if (pattern.sigma.empty() && options.counting_time > 0) {
      const double t = options.counting_time;
      sigma = pattern.intensity[i] == 0.0 ? 1 / t : std::sqrt(std::fabs(pattern.intensity[i]) * t) / t;
      // The counting time, not the point, is at fault when a finite intensity gets an error whose weight
      // 1/s^2 is 0 or infinite (a count times 1e308 s overflows; 1e-320 s makes errors near 1e161).
      if (std::isfinite(pattern.intensity[i]) && !std::isnormal(sigma * sigma)) {
        FatalErrorFormat(
            "The counting time of %g s gives data point %zu (%.15g degrees 2-theta, intensity %g) the "
            "standard error %g, which no correction can use. Give the counting time per point in "
            "seconds.",
            t, i + 1, pattern.angle[i], pattern.intensity[i], sigma);
      }
    }
    w.sigma.push_back(sigma);
  }
  if (options.range && w.angle.empty()) {
    FatalErrorFormat("No point of %s lies between %g and %g degrees 2-theta.", options.source_name.c_str(),
                     options.range->low, options.range->high);
  }
  RefuseErrorsFarFromOne(w.sigma, options.source_name);
  w.count = static_cast<std::uint32_t>(w.angle.size());
  // Two extension slots follow the points.
  for (std::vector<double>* array : {&w.angle, &w.intensity, &w.sigma})
    array->resize(std::size_t{w.count} + 2);
  return w;
}

// Errors taken as those of counts for intensities that cannot be counts: a rate (counts per second) has
// errors sqrt(t) times smaller per unit, and a scaled pattern anything else.
void WarnOfIntensitiesThatAreNotCounts(RunContext& run, const Pattern& pattern,
                                       const CorrectionOptions& options) {
  if (!pattern.sigma.empty() || options.counting_time > 0) return;
  for (std::size_t i = 0; i < pattern.intensity.size(); ++i) {
    const double intensity = pattern.intensity[i];
    if (!std::isfinite(intensity) || intensity == std::round(intensity)) continue;
    char text[512];
    std::snprintf(
        text, sizeof text,
        "the intensities are not whole numbers (point %zu, %.15g degrees: %.15g), but without an "
        "error column their errors are taken as those of counts, the square root of the intensity. If "
        "they are counts per second, give the counting time per point (%s); else give an error column.",
        i + 1, pattern.angle[i], intensity, run.OptionText("--counting-time SECONDS", "counting_time=SECONDS"));
    run.Warn("not_counts", WarningCategory::kInput, text);
    return;
  }
}

// The run of `options` on `pattern`, set up to start.
void SetUp(RunContext& run, const Pattern& pattern, const Instrument& instrument,
           const CorrectionOptions& options) {
  run.instrument = InstrumentParameters(WithAberrations(instrument, options.aberrations));
  run.source_name = options.source_name;
  run.instrument_name = options.instrument_name;
  run.front_end = options.front_end;
  run.max_grid_length = options.max_grid_length;
  run.on_line = options.on_line;
  run.interrupted = options.interrupted;
  run.pattern = Working(pattern, instrument, options);
}

}  // namespace

Instrument Instrument::Preset(const std::string& anode) {
  const AnodePreset* preset = FindAnodePreset(anode);
  if (preset == nullptr) FatalErrorFormat("There is no anode preset %s", anode.c_str());
  Instrument instrument;
  ApplyAnodePreset(*preset, instrument);
  return instrument;
}

std::vector<std::string> Instrument::PresetNames() {
  std::vector<std::string> names;
  for (const AnodePreset& preset : kAnodePresets) names.emplace_back(preset.name);
  return names;
}

const std::vector<AberrationName>& AberrationNames() {
  static const std::vector<AberrationName> names = {
      {kKalpha, "kalpha", "the K-alpha-1 line width and the K-alpha-2 line (lines 1-4)"},
      {kKalpha2, "kalpha2", "the K-alpha-2 line only, keeping the K-alpha-1 width (lines 2-4)"},
      {kAxial, "axial", "axial divergence (line 5)"},
      {kTransparency, "transparency", "sample transparency (line 11)"},
      {kFlat, "flat", "the flat specimen (lines 6 and 10)"},
      {kSlits, "slits", "the source and receiving-slit widths (lines 8 and 9)"},
  };
  return names;
}

const char* Version() { return TARNIX_VERSION; }

const char* WarningCategoryName(WarningCategory category) {
  switch (category) {
    case WarningCategory::kInput:
      return "input";
    case WarningCategory::kInstrument:
      return "instrument";
    case WarningCategory::kResult:
      return "result";
    case WarningCategory::kStep:
      return "step";
  }
  return "";
}

CorrectionPlan PlanCorrection(const Pattern& pattern, const Instrument& instrument,
                              const CorrectionOptions& options) {
  RunContext run(MakeCorrectionMethod(options.method, 1.0));
  SetUp(run, pattern, instrument, options);
  run.on_line = nullptr;
  run.interrupted = nullptr;
  run.LeaveOutCrowdedEnds();
  CorrectionPlan plan;
  const std::array<std::uint32_t, 5> lengths = run.PlanStageGrids(false);
  std::uint64_t longest = 0, first = 0;
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    plan.grid_length[s] = lengths[s];
    longest = std::max<std::uint64_t>(longest, lengths[s]);
    if (first == 0) first = lengths[s];
  }
  // Fitted to the resident peaks of whole runs of the program (/usr/bin/time), default stages with the Cu
  // lines: 10^4 to 5*10^5 points from 20 to 160 degrees and 8000 points to 178, 179 and 179.98 degrees,
  // grids of 2^17 to 2^23 points, 13 MB to 785 MB; every one within 15 % of the estimate. The program
  // itself, its libraries and the reader's pipe take some 10 MB.
  const CorrectionMethod& method = run.method();
  const double grids = std::max(method.GridPointBytes() * static_cast<double>(longest),
                                 method.FirstGridPointBytes() * static_cast<double>(first));
  plan.peak_bytes =
      static_cast<std::uint64_t>(grids + method.DataPointBytes() * static_cast<double>(run.pattern.count)) +
      kProgramBytes;
  return plan;
}

namespace {

Correction Run(const Pattern& pattern, const Instrument& instrument, const CorrectionOptions& options,
               std::vector<std::vector<double>>* tracers) {
  if (!(options.noise_scale > 0.0) || !std::isfinite(options.noise_scale)) {
    FatalErrorFormat("The noise scale must be a positive number, not %g.", options.noise_scale);
  }
  if (!(options.counting_time >= 0.0) || !std::isfinite(options.counting_time)) {
    FatalErrorFormat("The counting time must be a positive number of seconds, not %g.",
                     options.counting_time);
  }
  RefuseImpossibleParameters(instrument, options.instrument_name.c_str());
  // The correction holds one of the machine's cores while it runs; its loops take what others leave.
  const CoreSlot core;
  RunContext run(MakeCorrectionMethod(options.method, options.noise_scale), options.plan_cache.get());
  SetUp(run, pattern, instrument, options);
  run.tracers = tracers;
  WarnOfIntensitiesThatAreNotCounts(run, pattern, options);
  run.LeaveOutCrowdedEnds();
  run.RunStages();

  Correction result;
  const std::size_t n = run.pattern.count;
  result.angle.assign(run.pattern.angle.begin(), run.pattern.angle.begin() + n);
  result.intensity.assign(run.pattern.intensity.begin(), run.pattern.intensity.begin() + n);
  result.sigma.assign(run.pattern.sigma.begin(), run.pattern.sigma.begin() + n);
  result.resolution = std::move(run.resolution);
  result.report = std::move(run.report);
  // A descending scan comes back in its own order.
  if (Descending(pattern)) {
    for (std::vector<double>* column : {&result.angle, &result.intensity, &result.sigma, &result.resolution})
      std::reverse(column->begin(), column->end());
  }
  return result;
}

}  // namespace

Correction Correct(const Pattern& pattern, const Instrument& instrument, const CorrectionOptions& options) {
  return Run(pattern, instrument, options, nullptr);
}

Correction CorrectWithTracers(const Pattern& pattern, const Instrument& instrument,
                              const CorrectionOptions& options, std::vector<std::vector<double>>& tracers) {
  return Run(pattern, instrument, options, &tracers);
}

double Correction::ResolutionAt(double at) const {
  if (resolution.empty() || resolution.size() != angle.size()) {
    throw Error("The correction states no resolution: only the filtered method leaves a stated Gaussian.");
  }
  // The angles increase, or decrease for a descending scan.
  const bool ascending = angle.front() <= angle.back();
  const std::size_t n = angle.size();
  const auto before = [&](double a, double b) { return ascending ? a < b : a > b; };
  if (!before(angle.front(), at)) return resolution.front();
  if (!before(at, angle.back())) return resolution.back();
  const std::size_t i =
      static_cast<std::size_t>(std::lower_bound(angle.begin(), angle.end(), at, before) - angle.begin());
  const double f = (at - angle[i - 1]) / (angle[i] - angle[i - 1]);
  return resolution[i - 1] * (1 - f) + resolution[std::min(i, n - 1)] * f;
}

std::vector<double> Correction::Response(double at, const std::vector<double>& offsets) const {
  const double fwhm = ResolutionAt(at);
  const double sigma = fwhm / (2 * std::sqrt(2 * std::log(2.0)));
  std::vector<double> values(offsets.size());
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    values[k] = std::exp(-0.5 * std::pow(offsets[k] / sigma, 2)) / (sigma * std::sqrt(2 * kPi));
  }
  return values;
}

}  // namespace tarnix
