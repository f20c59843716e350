#include "datafiles/instrument_file.h"

#include <cmath>
#include <cstring>

#include "datafiles/file_handle.h"
#include "datafiles/text_line.h"
#include "numeric/constants.h"
#include "numeric/fatal_error.h"

namespace tarnix {
using D = ParameterDefaults;
using P = InstrumentParameters;
const ParameterLine kParameterLines[11] = {
    {&P::kalpha1_width, D::kalpha1_width, "K_alpha_1 relative width"},
    {&P::kalpha2_fraction, D::kalpha2_fraction, "fraction of K_alpha_2 intensity"},
    {&P::kalpha2_shift, D::kalpha2_shift, "K_alpha_2 shift"},
    {&P::kalpha2_extra_width, D::kalpha2_extra_width, "extra K_alpha_2 width"},
    {&P::axial_divergence, D::axial_divergence, "axial divergence angle"},
    {&P::equatorial_angle, D::equatorial_angle, "equatorial angle"},
    {&P::gonio_radius, D::gonio_radius, "goniometer radius"},
    {&P::source_width, D::source_width, "source width"},
    {&P::receiving_slit_width, D::receiving_slit_width, "receiving slit width"},
    {&P::sample_width, D::sample_width, "sample width"},
    {&P::penetration_depth, D::penetration_depth, "penetration depth"},
};

int ParameterLineNumber(double InstrumentParameters::*field) {
  for (int i = 0; i < 11; ++i) {
    if (kParameterLines[i].field == field) return i + 1;
  }
  return 0;
}

ParameterLineContent ReadParameterLine(std::FILE* file, double* field, double default_value, TextLine* line) {
  ReadTextLine(file, line);
  if (line->advance < 3) {
    *field = default_value;
    return ParameterLineContent::kNothing;
  }
  double value;
  if (std::sscanf(line->text, "%le", &value) != 1) return ParameterLineContent::kNoNumber;
  *field = value;
  return ParameterLineContent::kNumber;
}

namespace {

// The line's text for a message: without its line end and surrounding blanks, shortened to 60
// characters.
std::string Quoted(const char* text) {
  std::string s(text);
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "\"\"";
  s = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
  if (s.size() > 60) s = s.substr(0, 57) + "...";
  return "\"" + s + "\"";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// A leading number with a decimal comma ("1,42e-4") reads as its integer part.
void RefuseDecimalComma(const TextLine& line, int number, const char* path) {
  double value;
  int used = 0;
  if (std::sscanf(line.text, "%le%n", &value, &used) != 1) return;
  const char* rest = line.text + used;
  if (!(rest[0] == ',' && IsDigit(rest[1]))) return;
  std::string written(line.text, static_cast<std::size_t>(used) + std::strcspn(rest, " \t\r\n"));
  written = written.substr(written.find_first_not_of(" \t"));
  written[written.find(',')] = '.';
  FatalErrorFormat(
      "Line %d of %s (%s) writes its number with a decimal comma, which reads as %g. Write it with a "
      "decimal point: %s",
      number, path, Quoted(line.text).c_str(), value, written.c_str());
}

// A line such as "axial = 2.5" or "radius: 185" holds no leading number and would set its parameter to
// 0.
void RefuseNamedValue(const TextLine& line, int number, const char* path) {
  const char* text = line.text + std::strspn(line.text, " \t");
  if (!IsLetter(text[0])) return;
  const char* sign = std::strpbrk(text, "=:");
  if (sign == nullptr) return;
  double value;
  int used = 0;
  if (std::sscanf(sign + 1, " %le%n", &value, &used) != 1) return;
  std::string written(sign + 1, static_cast<std::size_t>(used));
  written = written.substr(written.find_first_not_of(" \t"));
  FatalErrorFormat(
      "Line %d of %s (%s) names its parameter. The file holds one number per line, in a fixed order "
      "and without names (line %d is the %s): write %s on it.",
      number, path, Quoted(line.text).c_str(), number, kParameterLines[number - 1].name, written.c_str());
}

std::string NoNumberWarning(const TextLine& line, int number, const char* path) {
  char text[512];
  std::snprintf(text, sizeof text, "line %d of %s (%s) holds no number, so the %s is 0.", number, path,
                Quoted(line.text).c_str(), kParameterLines[number - 1].name);
  std::string warning = text;
  if (number < 11) {
    warning +=
        " The file holds one number per line in a fixed order; if the line is a comment, remove it, or "
        "every later value lands on the wrong parameter.";
  }
  return warning;
}

}  // namespace

InstrumentReading ReadInstrumentFile(InstrumentParameters& params, const char* path) {
  InstrumentReading reading;
  const FileHandle file = OpenFile(path, "r");
  if (file) {
    SkipByteOrderMark(file.get());
    TextLine line;
    int number = 0;
    for (const ParameterLine& parameter : kParameterLines) {
      ++number;
      switch (ReadParameterLine(file.get(), &(params.*parameter.field), parameter.default_value, &line)) {
        case ParameterLineContent::kNothing:
          break;
        case ParameterLineContent::kNumber:
          RefuseDecimalComma(line, number, path);
          break;
        case ParameterLineContent::kNoNumber:
          RefuseNamedValue(line, number, path);
          reading.warnings.push_back(NoNumberWarning(line, number, path));
          break;
      }
    }
    // A file that cannot be read (a directory) gave only empty lines, hence the defaults.
    reading.file_read = !std::ferror(file.get());
  } else {
    for (const ParameterLine& line : kParameterLines) params.*line.field = line.default_value;
  }
  ComputeDerivedParameters(params);
  return reading;
}

namespace {

// The values real instruments have, for the parameter at `field`. Lengths are judged by their ratio to
// the goniometer radius.
struct PlausibleRange {
  double P::*field;
  bool (*plausible)(double value, const InstrumentParameters& p);
  bool per_radius;    // the value is a length, shown also as a percentage of the radius
  const char* range;  // what real instruments have, as the message says it
};

bool Within(double value, double low, double high) { return value >= low && value <= high; }
bool PositiveRadius(const InstrumentParameters& p) {
  return p.gonio_radius > 0 && std::isfinite(p.gonio_radius);
}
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

std::vector<std::string> ImplausibleParameters(const InstrumentParameters& p, const char* path) {
  std::vector<std::string> warnings;
  for (const PlausibleRange& range : kPlausibleRanges) {
    const double value = p.*range.field;
    if (range.plausible(value, p)) continue;
    const int line = ParameterLineNumber(range.field);
    char text[512];
    if (range.per_radius) {
      std::snprintf(text, sizeof text,
                    "the %s (line %d of %s) is %g, %.1f %% of the goniometer radius; %s, so check the "
                    "line and the unit.",
                    kParameterLines[line - 1].name, line, path, value, 100 * value / p.gonio_radius,
                    range.range);
    } else {
      std::snprintf(text, sizeof text, "the %s (line %d of %s) is %g; %s.", kParameterLines[line - 1].name,
                    line, path, value, range.range);
    }
    warnings.emplace_back(text);
  }
  return warnings;
}

void RefuseImpossibleParameters(const InstrumentParameters& p, const char* path) {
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
