#include "deconvolution/instrument_parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "instrument/angle_offsets.h"
#include "instrument/axial_geometry.h"
#include "numeric/complex.h"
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
const Instrument kDefaults{};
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

double Instrument::*const kAxialGeometryFields[5] = {&P::soller_incident, &P::soller_diffracted,
                                                     &P::source_length, &P::sample_length,
                                                     &P::receiving_slit_length};

const char* NamedParameterName(double Instrument::*field) {
  for (const NamedParameter& named : NamedParameters()) {
    if (named.field == field) return named.name;
  }
  return "";
}

bool AxialGeometryGiven(const Instrument& in) { return in.soller_incident != 0 || in.soller_diffracted != 0; }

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

// The axial geometry's doubtful values; each sentence names the value as the file writes it.
void AxialGeometryWarnings(const Instrument& p, const char* path, std::vector<std::string>& warnings) {
  char text[512];
  const bool lengths = p.source_length != 0 || p.sample_length != 0 || p.receiving_slit_length != 0;
  if (!AxialGeometryGiven(p)) {
    if (lengths) {
      std::snprintf(
          text, sizeof text,
          "%s gives axial lengths but neither soller_incident nor soller_diffracted, so the lengths "
          "are not used and line %d's single axial divergence angle stands for both parts of the "
          "axial divergence; give the Soller angles to use the geometry.",
          path, ParameterLineNumber(&P::axial_divergence));
      warnings.emplace_back(text);
    }
    return;
  }
  for (double P::*field : {&P::soller_incident, &P::soller_diffracted}) {
    if (p.*field <= 10) continue;
    std::snprintf(text, sizeof text,
                  "%s = %g in %s: real Soller slits stop every ray at 1 to 10 degrees (0.04 rad is 2.3 "
                  "degrees), so check the value and its unit, degrees.",
                  NamedParameterName(field), p.*field, path);
    warnings.emplace_back(text);
  }
  for (double P::*field : {&P::source_length, &P::sample_length, &P::receiving_slit_length}) {
    if (!PositiveRadius(p) || p.*field <= 0.25 * p.gonio_radius) continue;
    std::snprintf(text, sizeof text,
                  "%s = %g in %s is %.1f %% of the goniometer radius; real instruments stay within 25 %%, so "
                  "check the value and the unit.",
                  NamedParameterName(field), p.*field, path, 100 * p.*field / p.gonio_radius);
    warnings.emplace_back(text);
  }
  if (!lengths) {
    std::snprintf(text, sizeof text,
                  "the axial geometry in %s has Soller slits but no source_length, sample_length or "
                  "receiving_slit_length, so it gives no axial divergence and stages 1 and 2 leave it "
                  "uncorrected; give the lengths.",
                  path);
    warnings.emplace_back(text);
  }
}

}  // namespace

namespace {

// How messages name the spectrum: "the emission spectrum Cu-4", or without a name "the emission spectrum".
std::string SpectrumName(const Instrument& p) {
  return p.spectrum_name.empty() ? std::string("the emission spectrum")
                                 : "the emission spectrum " + p.spectrum_name;
}

// The components of a tube's K-alpha lines lie within 1 % of the strongest one's wavelength and are narrower
// than 1e-3 of it; beyond either, the component is another line (K-beta) or a unit went wrong.
constexpr double kFarthestShift = 0.01;
constexpr double kWidestRelativeWidth = 1e-3;

void SpectrumWarnings(const Instrument& p, std::vector<std::string>& warnings) {
  if (p.spectrum.empty()) return;
  const InstrumentParameters derived(p);
  char text[512];
  for (std::size_t k = 0; k < derived.spectral_lines.size(); ++k) {
    const SpectralLine& line = derived.spectral_lines[k];
    const EmissionComponent& c = p.spectrum[k];
    if (std::fabs(line.shift) > kFarthestShift) {
      std::snprintf(text, sizeof text,
                    "component %zu of %s lies %.3g %% in wavelength from the strongest one; the components "
                    "of a tube's K-alpha lines lie within 1 %%, so check its wavelength and unit.",
                    k + 1, SpectrumName(p).c_str(), 100 * line.shift);
      warnings.emplace_back(text);
    }
    if (std::max(c.lorentz_fwhm, c.gauss_fwhm) > 2 * kWidestRelativeWidth * c.wavelength) {
      std::snprintf(text, sizeof text,
                    "component %zu of %s is %.3g of its wavelength wide (full width); a tube's K-alpha "
                    "components are narrower than 0.002, so check the width and its unit.",
                    k + 1, SpectrumName(p).c_str(), std::max(c.lorentz_fwhm, c.gauss_fwhm) / c.wavelength);
      warnings.emplace_back(text);
    }
  }
}

void RefuseImpossibleSpectrum(const Instrument& p) {
  if (p.spectrum.empty()) return;
  const std::string name = SpectrumName(p);
  double total = 0.0;
  bool spread = false;
  for (std::size_t k = 0; k < p.spectrum.size(); ++k) {
    const EmissionComponent& c = p.spectrum[k];
    const struct {
      double value;
      bool possible;
      const char* what;
      const char* rule;
    } checks[] = {
        {c.wavelength, c.wavelength > 0, "wavelength", "a wavelength must be positive"},
        {c.weight, c.weight >= 0, "weight", "a weight cannot be negative"},
        {c.lorentz_fwhm, c.lorentz_fwhm >= 0, "Lorentzian width", "a line width cannot be negative"},
        {c.gauss_fwhm, c.gauss_fwhm >= 0, "Gaussian width", "a line width cannot be negative"},
    };
    for (const auto& check : checks) {
      if (check.possible && std::isfinite(check.value)) continue;
      FatalErrorFormat("Component %zu of %s has the %s %g; %s.", k + 1, name.c_str(), check.what, check.value,
                       std::isfinite(check.value) ? check.rule : "it must be a finite number");
    }
    total += c.weight;
    spread = spread || c.lorentz_fwhm > 0 || c.gauss_fwhm > 0 || c.wavelength != p.spectrum[0].wavelength;
  }
  if (!(total > 0) || !std::isfinite(total)) {
    FatalErrorFormat("The weights of %s add up to %g; at least one component must have a positive weight, "
                     "and their sum must be finite.",
                     name.c_str(), total);
  }
  // A single sharp wavelength broadens nothing, and the stage would have no width to extend the pattern by.
  if (!spread) {
    FatalErrorFormat("Every component of %s is sharp and at one wavelength: such a spectrum needs no "
                     "correction. Give the components' widths, or leave the spectrum out.",
                     name.c_str());
  }
}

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
  AxialGeometryWarnings(p, path, warnings);
  SpectrumWarnings(p, warnings);
  return warnings;
}

void RefuseImpossibleParameters(const Instrument& p, const char* path) {
  // A value that is not a number would switch its aberration off without a word (it is neither above nor
  // below 0), and an infinite radius would do the same to every length measured against it.
  for (int line = 1; line <= 11; ++line) {
    const double value = p.*kParameterLines[line - 1].field;
    if (std::isfinite(value)) continue;
    FatalErrorFormat("The %s (line %d of %s) is not a finite number (%g). Correct line %d.",
                     kParameterLines[line - 1].name, line, path, value, line);
  }
  RefuseImpossibleSpectrum(p);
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
  for (double P::*field : kAxialGeometryFields) {
    if (p.*field >= 0 && std::isfinite(p.*field)) continue;
    FatalErrorFormat(
        "%s = %g in %s: an axial length or Soller angle is a finite number and cannot be negative (0 is a "
        "point, or no Soller slit on that side). Correct the value.",
        NamedParameterName(field), p.*field, path);
  }
  if (!AxialGeometryGiven(p)) return;
  const int line = ParameterLineNumber(&P::gonio_radius);
  if (!PositiveRadius(p)) {
    FatalErrorFormat(
        "The axial geometry given in %s is measured against the goniometer radius (line %d), which is %g; "
        "the radius must be positive. Correct line %d.",
        path, line, p.gonio_radius, line);
  }
  // Lengths beyond some 1e100 radii on a side without a Soller slit leave the range of doubles.
  const InstrumentParameters derived(p);
  if (!std::isfinite(derived.axial_higher) || !std::isfinite(derived.axial_lower)) {
    FatalErrorFormat(
        "The axial geometry given in %s gives no finite axial divergence: its lengths are far beyond the "
        "goniometer radius (line %d, %g). Check the lengths and their unit.",
        path, line, p.gonio_radius);
  }
}

namespace {

// The widest gap between neighbouring shifts splits the spectrum in two; the reference (shift 0) is on one
// side.
void DeriveSpectrum(InstrumentParameters& p) {
  p.spectral_lines.clear();
  p.reference_group.clear();
  p.reference_group_weight = 0.0;
  p.spectral_echo = false;
  if (p.spectrum.empty()) return;
  double total = 0.0;
  for (const EmissionComponent& c : p.spectrum) total += c.weight;
  const std::size_t reference = ReferenceComponent(p.spectrum);
  // A spectrum with no weight is refused before any stage runs (RefuseImpossibleParameters).
  if (!(total > 0) || !std::isfinite(total)) return;
  const double reference_wavelength = p.spectrum[reference].wavelength;
  // A Gaussian of full width F has the standard deviation F / sqrt(8 ln 2).
  const double fwhm_per_sigma = std::sqrt(8 * std::log(2.0));
  for (const EmissionComponent& c : p.spectrum) {
    const double shift = std::log(c.wavelength / reference_wavelength);
    p.spectral_lines.push_back({shift, 0.5 * c.lorentz_fwhm / c.wavelength,
                                c.gauss_fwhm / c.wavelength / fwhm_per_sigma, c.weight / total});
  }
  if (p.spectral_lines.size() < 2) return;
  std::vector<double> shifts;
  for (const SpectralLine& line : p.spectral_lines) shifts.push_back(line.shift);
  std::sort(shifts.begin(), shifts.end());
  std::size_t widest = 1;
  for (std::size_t i = 2; i < shifts.size(); ++i) {
    if (shifts[i] - shifts[i - 1] > shifts[widest] - shifts[widest - 1]) widest = i;
  }
  const double cut = 0.5 * (shifts[widest] + shifts[widest - 1]);
  for (const SpectralLine& line : p.spectral_lines) {
    if ((line.shift < cut) != (0.0 < cut)) continue;
    p.reference_group.push_back(line);
    p.reference_group_weight += line.weight;
  }
  // The factor is sampled in steps of a sixteenth of a turn of the widest phase difference, out to where the
  // narrowest component's transform has fallen to 1e-3 (the gain is limited to 100 long before).
  const double span = shifts.back() - shifts.front();
  // Components at one wavelength echo nothing (and values no instrument has are refused before a stage runs).
  if (!(span > 0) || !std::isfinite(span)) return;
  double narrowest = HUGE_VAL;
  for (const SpectralLine& line : p.spectral_lines) narrowest = std::min(narrowest, line.hwhm);
  const double step = 1.0 / (16 * span);
  const double reach = narrowest > 0 ? std::log(1e3) / (kTwoPi * narrowest) : HUGE_VAL;
  const int samples = static_cast<int>(std::min(20000.0, std::ceil(reach / step)));
  p.spectral_echo = true;
  double smallest = HUGE_VAL;
  for (int j = 0; j <= samples; ++j) {
    double re, im;
    SpectrumEchoFactor(p, j * step, &re, &im);
    smallest = std::min(smallest, std::hypot(re, im));
  }
  // Near a zero its reciprocal would multiply the whole grid without bound.
  p.spectral_echo = smallest >= 0.1;
}

}  // namespace

std::size_t ReferenceComponent(const std::vector<EmissionComponent>& spectrum) {
  std::size_t reference = 0;
  for (std::size_t k = 0; k < spectrum.size(); ++k) {
    if (spectrum[k].weight > spectrum[reference].weight) reference = k;
  }
  return reference;
}

bool HasEmissionWidth(const InstrumentParameters& p) {
  if (p.spectral_lines.empty()) return p.kalpha1_width > 0.0;
  for (const SpectralLine& line : p.spectral_lines) {
    if (line.hwhm > 0.0 || line.sigma > 0.0) return true;
  }
  return false;
}

void SpectrumEchoFactor(const InstrumentParameters& p, double f, double* re, double* im) {
  *re = 1.0;
  *im = 0.0;
  if (!p.spectral_echo) return;
  double h_re, h_im, k_re, k_im;
  ft_spectrum(&h_re, &h_im, f, p.spectral_lines.data(), p.spectral_lines.size());
  ft_spectrum(&k_re, &k_im, f, p.reference_group.data(), p.reference_group.size());
  double q_re, q_im;
  c_div_into(&q_re, &q_im, h_re, h_im, k_re, k_im);
  // Where the reference group's transform has underflowed, the K-alpha-2 group's has too (it is the
  // broader): the factor's limit there is W1.
  if (!std::isfinite(q_re) || !std::isfinite(q_im)) {
    *re = p.reference_group_weight;
    return;
  }
  *re = q_re * p.reference_group_weight;
  *im = q_im * p.reference_group_weight;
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
  p.axial_geometry = AxialGeometryGiven(p);
  p.axial_higher = p.axial_divergence;
  p.axial_lower = p.axial_divergence;
  p.axial_moment_sum = 0.0;
  p.axial_moment_difference = 0.0;
  if (p.axial_geometry) {
    const double r = p.gonio_radius;
    const AxialMoments m = AxialDivergenceMoments(
        {p.soller_incident / kDegreesPerRadian, p.soller_diffracted / kDegreesPerRadian, p.source_length / r,
         p.sample_length / r, p.receiving_slit_length / r});
    p.axial_moment_sum = m.sum;
    p.axial_moment_difference = m.difference;
    p.axial_higher = AxialParameterFromMoment(m.sum);
    p.axial_lower = AxialParameterFromMoment(m.difference);
  }
  DeriveSpectrum(p);
}

}  // namespace tarnix
