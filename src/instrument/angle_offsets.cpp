#include "instrument/angle_offsets.h"

#include <cmath>
#include <cstdio>

#include "numeric/constants.h"
#include "numeric/fatal_error.h"

namespace tarnix {

bool HasAngleOffsets(const Instrument& p) { return p.zero_error != 0.0 || p.specimen_displacement != 0.0; }

double TrueAngle(const Instrument& p, double measured) {
  const double without_zero = measured - p.zero_error;
  if (p.specimen_displacement == 0.0) return without_zero;
  // 2-theta = reading - zero + 2 (s/R) cos(theta), in degrees.
  const double lift = 2 * p.specimen_displacement / p.gonio_radius * kDegreesPerRadian;
  double angle = without_zero;
  for (int step = 0; step < 100; ++step) {
    const double next = without_zero + lift * std::cos(angle * kPi / 360);
    if (next == angle) break;
    angle = next;
  }
  return angle;
}

void RefuseImpossibleOffsets(const Instrument& p, const char* file) {
  if (!std::isfinite(p.zero_error)) {
    FatalErrorFormat("The zero_error of %s is %g; give the goniometer's zero error in degrees.", file,
                     p.zero_error);
  }
  if (p.specimen_displacement == 0.0) return;
  const double ratio = p.specimen_displacement / p.gonio_radius;
  if (!(std::fabs(ratio) < 0.5)) {
    FatalErrorFormat(
        "The specimen_displacement of %s is %g with a goniometer radius of %g (line 7); a displacement "
        "must be finite and well under half the radius, in the radius's unit.",
        file, p.specimen_displacement, p.gonio_radius);
  }
}

std::vector<std::string> ImplausibleOffsets(const Instrument& p, const char* file) {
  std::vector<std::string> warnings;
  char text[512];
  if (std::fabs(p.zero_error) > 1.0) {
    std::snprintf(text, sizeof text,
                  "the zero_error of %s is %g degrees; aligned goniometers stay within 1 degree, so check the "
                  "value and its sign.",
                  file, p.zero_error);
    warnings.emplace_back(text);
  }
  if (std::fabs(p.specimen_displacement) > 0.02 * std::fabs(p.gonio_radius)) {
    std::snprintf(text, sizeof text,
                  "the specimen_displacement of %s is %g, %.1f %% of the goniometer radius; real samples sit "
                  "within 2 %%, so check the value and the unit.",
                  file, p.specimen_displacement, 100 * p.specimen_displacement / p.gonio_radius);
    warnings.emplace_back(text);
  }
  return warnings;
}

}  // namespace tarnix
