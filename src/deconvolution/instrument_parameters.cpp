#include "deconvolution/instrument_parameters.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "instrument/angle_offsets.h"
#include "numeric/constants.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

// Every field 0: the record before reading.
Instrument ZeroInstrument() {
  Instrument zero;
  for (const ParameterLine& line : kParameterLines) zero.*line.field = 0.0;
  for (const NamedParameter& named : NamedParameters()) zero.*named.field = 0.0;
  return zero;
}

}  // namespace

using P = Instrument;
// The built-in values are those of a default-constructed Instrument.
constexpr Instrument kDefaults{};
const ParameterLine kParameterLines[11] = {
    {&P::kalpha1_width, kDefaults.kalpha1_width, "K_alpha_1 relative width"},
    {&P::kalpha2_fraction, kDefaults.kalpha2_fraction, "fraction of K_alpha_2 intensity"},
    {&P::kalpha2_shift, kDefaults.kalpha2_shift, "K_alpha_2 shift"},
    {&P::kalpha2_extra_width, kDefaults.kalpha2_extra_width, "extra K_alpha_2 width"},
    {&P::axial_divergence, kDefaults.axial_divergence, "axial divergence angle"},
    {&P::equatorial_angle, kDefaults.equatorial_angle, "equatorial angle"},
    {&P::gonio_radius, kDefaults.gonio_radius, "goniometer radius"},
    {&P::source_width, kDefaults.source_width, "source width"},
    {&P::receiving_slit_width, kDefaults.receiving_slit_width, "receiving slit width"},
    {&P::sample_width, kDefaults.sample_width, "sample width"},
    {&P::penetration_depth, kDefaults.penetration_depth, "penetration depth"},
};

const std::vector<NamedParameter>& NamedParameters() {
  static const std::vector<NamedParameter> named = {
      {&P::soller_incident, "soller_incident",
       "degrees: the axial angle at which the incident Soller slit's transmission falls to zero"},
      {&P::soller_diffracted, "soller_diffracted", "degrees: the same for the diffracted side"},
      {&P::source_length, "source_length", "the tube's focus seen axially, in the radius's unit"},
      {&P::sample_length, "sample_length", "the irradiated sample's axial length"},
      {&P::receiving_slit_length, "receiving_slit_length", "the receiving slit's axial length"},
      {&P::specimen_displacement, "specimen_displacement",
       "the sample's surface behind the goniometer's axis, in the radius's unit"},
      {&P::zero_error, "zero_error", "degrees: the angle the goniometer reads where 2-theta is 0"},
  };
  return named;
}

int ParameterLineNumber(double Instrument::*field) {
  for (int i = 0; i < 11; ++i) {
    if (kParameterLines[i].field == field) return i + 1;
  }
  return 0;
}

InstrumentParameters::InstrumentParameters() : Instrument(ZeroInstrument()) {}

InstrumentParameters::InstrumentParameters(const Instrument& in) : Instrument(in) {
  ComputeDerivedParameters(*this);
}

namespace {

// The values real instruments have, for the parameter at `field`. Lengths are judged by their ratio to
// the goniometer radius.
struct PlausibleRange {
  double P::*field;
  bool (*plausible)(double value, const Instrument& p);
  bool per_radius;    // the value is a length, shown also as a percentage of the radius
  const char* range;  // what real instruments have, as the message says it
};

bool Within(double value, double low, double high) { return value >= low && value <= high; }
bool PositiveRadius(const Instrument& p) { return p.gonio_radius > 0 && std::isfinite(p.gonio_radius); }
// A length of at most 2 % of the goniometer radius (a radius that is not positive is warned of itself).
bool SmallLength(double v, const P& p) { return !PositiveRadius(p) || Within(v, 0, 0.02 * p.gonio_radius); }

const PlausibleRange kPlausibleRanges[] = {
    {&P::kalpha1_width, [](double v, const P&) { return Within(v, 0, 1e-3); }, false,
     "real tubes have 0 to 1e-3 (1.42e-4 for Cu)"},
    {&P::kalpha2_fraction, [](double v, const P&) { return v == 0 || Within(v, 0.2, 0.6); }, false,
     "real tubes have 0.2 to 0.6 (about 0.34 for the common anodes), or 0 behind a K_alpha_1 "
     "monochromator"},
    {&P::kalpha2_shift, [](double v, const P& p) { return p.kalpha2_fraction == 0 || Within(v, 1e-3, 1e-2); },
     false, "real tubes have 0.001 to 0.01 (0.00248 for Cu)"},
    {&P::kalpha2_extra_width, [](double v, const P&) { return Within(v, 0, 1e-3); }, false,
     "real tubes have 0 to 1e-3"},
    {&P::axial_divergence, [](double v, const P&) { return Within(v, 0, 10); }, false,
     "real instruments have 0 to 10 degrees"},
    {&P::equatorial_angle, [](double v, const P&) { return Within(v, 0, 5); }, false,
     "real instruments have 0 to 5 degrees"},
    {&P::gonio_radius, [](double, const P& p) { return PositiveRadius(p); }, false,
     "every length is measured against it, so it must be positive"},
    {&P::source_width, SmallLength, true, "real instruments stay within 2 %"},
    {&P::receiving_slit_width, SmallLength, true, "real instruments stay within 2 %"},
    {&P::sample_width,
     [](double v, const P& p) { return !PositiveRadius(p) || Within(v, 0, 0.5 * p.gonio_radius); }, true,
     "real samples stay within 50 %"},
    {&P::penetration_depth, SmallLength, true, "real samples stay within 2 %"},
};

}  // namespace

std::vector<std::string> ImplausibleParameters(const Instrument& p, const char* path) {
  std::vector<std::string> warnings;
  for (const PlausibleRange& range : kPlausibleRanges) {
    const double value = p.*range.field;
    if (range.plausible(value, p)) continue;
    const int line = ParameterLineNumber(range.field);
    char text[512];
    if (range.per_radius) {
      // A share written out in fixed notation would run to hundreds of digits for a radius of 1e-300.
      const double percent = 100 * value / p.gonio_radius;
      char share[32];
      if (std::fabs(percent) < 1e6) {
        std::snprintf(share, sizeof share, "%.1f", percent);
      } else {
        std::snprintf(share, sizeof share, "%.3g", percent);
      }
      std::snprintf(text, sizeof text,
                    "the %s (line %d of %s) is %g, %s %% of the goniometer radius; %s, so check the line and "
                    "the unit.",
                    kParameterLines[line - 1].name, line, path, value, share, range.range);
    } else {
      std::snprintf(text, sizeof text, "the %s (line %d of %s) is %g; %s.", kParameterLines[line - 1].name,
                    line, path, value, range.range);
    }
    warnings.emplace_back(text);
  }
  for (std::string& warning : ImplausibleOffsets(p, path)) warnings.push_back(std::move(warning));
  return warnings;
}

void RefuseImpossibleParameters(const Instrument& p, const char* path) {
  const int fraction_line = ParameterLineNumber(&P::kalpha2_fraction);
  if (!(p.kalpha2_fraction >= 0 && p.kalpha2_fraction < 1)) {
    FatalErrorFormat(
        "The fraction of K_alpha_2 intensity (line %d of %s) is %g; a fraction lies from 0 up to, not "
        "including, 1 (about 0.34 for the common anodes). Correct line %d.",
        fraction_line, path, p.kalpha2_fraction, fraction_line);
  }
  // A negative Lorentzian width makes the line's transform grow without bound with the frequency.
  for (double P::*field : {&P::kalpha1_width, &P::kalpha2_extra_width}) {
    if (p.*field < 0) {
      const int line = ParameterLineNumber(field);
      FatalErrorFormat("The %s (line %d of %s) is %g; a line width cannot be negative. Correct line %d.",
                       kParameterLines[line - 1].name, line, path, p.*field, line);
    }
  }
  RefuseImpossibleOffsets(p, path);
}

void ComputeDerivedParameters(InstrumentParameters& p) {
  p.penetration_ratio = p.penetration_depth / p.gonio_radius;
  p.sample_width_ratio = p.sample_width / p.gonio_radius;
  p.flat_ratio = p.equatorial_angle * kPi / 180 / p.sample_width_ratio;
  // Twice the arcsine, in degrees. A ratio above 1 means the beam never
  // overfills the sample below 180 degrees.
  p.critical_angle = p.flat_ratio > 1 ? 180.0 : std::asin(p.flat_ratio) * kTwoThetaDegreesPerRadian;
  p.source_width_deg = p.source_width / p.gonio_radius * 180 / kPi;
  p.receiving_slit_width_deg = p.receiving_slit_width / p.gonio_radius * 180 / kPi;
}

}  // namespace tarnix
