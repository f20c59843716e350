#include "datafiles/instrument_file.h"

#include <cmath>

#include "datafiles/file_handle.h"
#include "datafiles/text_line.h"
#include "numeric/constants.h"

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

void ReadParameterLine(std::FILE* file, double* field, double default_value) {
  TextLine line;
  ReadTextLine(file, &line);
  if (line.advance < 3) {
    *field = default_value;
    return;
  }
  double value;
  if (std::sscanf(line.text, "%le", &value) == 1) *field = value;
}

void ReadInstrumentFile(InstrumentParameters& params, const char* path) {
  const FileHandle file = OpenFile(path, "r");
  if (!file) {
    for (const ParameterLine& line : kParameterLines) params.*line.field = line.default_value;
  } else {
    SkipByteOrderMark(file.get());
    for (const ParameterLine& line : kParameterLines)
      ReadParameterLine(file.get(), &(params.*line.field), line.default_value);
  }
  ComputeDerivedParameters(params);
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
