// The library's one call: a RunContext made from the caller's values, run, and its results handed back.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "deconvolution/correction_method.h"
#include "deconvolution/counting_error.h"
#include "deconvolution/run_context.h"
#include "deconvolution/tracers.h"
#include "instrument/anode_presets.h"
#include "numeric/fatal_error.h"
#include "numeric/parallel.h"

namespace tarnix {
namespace {

// The arrays of a run hold count + 2 doubles or more, and count is a 32-bit number.
constexpr std::size_t kMaxPoints = std::numeric_limits<std::uint32_t>::max() - 2;

// The instrument with the aberrations that are not to be corrected switched off: each by the parameters
// that decide whether its stages run, so that the stages of the others see exactly what an instrument
// file without it gives them.
Instrument WithAberrations(Instrument in, unsigned aberrations) {
  if ((aberrations & kKalpha) == 0) {
    in.kalpha1_width = 0.0;
    in.kalpha2_fraction = 0.0;
  }
  if ((aberrations & kAxial) == 0) in.axial_divergence = 0.0;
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
WorkingPattern Working(const Pattern& pattern, const CorrectionOptions& options) {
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
    w.angle.push_back(angle);
    w.intensity.push_back(pattern.intensity[i]);
    w.sigma.push_back(pattern.sigma.empty() ? CountingError(pattern.intensity[i]) : pattern.sigma[i]);
  }
  if (options.range && w.angle.empty()) {
    FatalErrorFormat("No point of %s lies between %g and %g degrees 2-theta.", options.source_name.c_str(),
                     options.range->low, options.range->high);
  }
  w.count = static_cast<std::uint32_t>(w.angle.size());
  // Two extension slots follow the points.
  for (std::vector<double>* array : {&w.angle, &w.intensity, &w.sigma})
    array->resize(std::size_t{w.count} + 2);
  return w;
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
      {kAxial, "axial", "axial divergence (line 5)"},
      {kTransparency, "transparency", "sample transparency (line 11)"},
      {kFlat, "flat", "the flat specimen (lines 6 and 10)"},
      {kSlits, "slits", "the source and receiving-slit widths (lines 8 and 9)"},
  };
  return names;
}

const char* Version() { return TARNIX_VERSION; }

namespace {

Correction Run(const Pattern& pattern, const Instrument& instrument, const CorrectionOptions& options,
               std::vector<std::vector<double>>* tracers) {
  if (!(options.noise_scale > 0.0) || !std::isfinite(options.noise_scale)) {
    FatalErrorFormat("The noise scale must be a positive number, not %g.", options.noise_scale);
  }
  RefuseImpossibleParameters(instrument, options.instrument_name.c_str());
  // The correction holds one of the machine's cores while it runs; its loops take what others leave.
  const CoreSlot core;
  RunContext run(MakeCorrectionMethod(options.method, options.noise_scale), options.plan_cache.get());
  run.instrument = InstrumentParameters(WithAberrations(instrument, options.aberrations));
  run.source_name = options.source_name;
  run.instrument_name = options.instrument_name;
  run.max_grid_length = options.max_grid_length;
  run.on_line = options.on_line;
  run.pattern = Working(pattern, options);
  run.tracers = tracers;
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

}  // namespace tarnix
