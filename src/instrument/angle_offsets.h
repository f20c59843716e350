// The two errors that move every line without changing its shape: the goniometer's zero error and the
// specimen's displacement from the axis. Both are removed before the stages, by moving each point to the
// angle at which it was truly diffracted.
#ifndef TARNIX_INSTRUMENT_ANGLE_OFFSETS_H_
#define TARNIX_INSTRUMENT_ANGLE_OFFSETS_H_

#include <string>
#include <vector>

#include "tarnix/tarnix.h"

namespace tarnix {

// Whether the instrument has a zero error or a specimen displacement (either not 0).
bool HasAngleOffsets(const Instrument& p);

// The true 2-theta (degrees) of a point the goniometer read at `measured`: the reading is the true angle
// plus the zero error plus the displacement's shift -2 s cos(theta) / R, theta the true Bragg angle. The
// shift depends on theta itself, so the equation is solved by fixed-point iteration, which contracts by
// s/R per step and ends at the double nearest the root.
double TrueAngle(const Instrument& p, double measured);

// Ends the run through FatalError on offsets no goniometer has: values that are not finite, or a
// displacement of half the radius or more (the shift would no longer grow with the angle everywhere).
// `file` names the instrument file in the message.
void RefuseImpossibleOffsets(const Instrument& p, const char* file);

// Offsets of no real instrument (a zero error beyond 1 degree, a displacement beyond 2 % of the radius),
// one sentence each without "Warning: ".
std::vector<std::string> ImplausibleOffsets(const Instrument& p, const char* file);

}  // namespace tarnix

#endif  // TARNIX_INSTRUMENT_ANGLE_OFFSETS_H_
