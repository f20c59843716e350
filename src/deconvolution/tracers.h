// For the method study and the tests: a correction that also carries model lines through the data's
// gains, to measure what the correction leaves of a line (the stated resolution is checked that way).
#ifndef TARNIX_DECONVOLUTION_TRACERS_H_
#define TARNIX_DECONVOLUTION_TRACERS_H_

#include <vector>

#include "tarnix/tarnix.h"

namespace tarnix {

// As Correct, for a pattern of increasing angles and no range; each of `tracers` (one value per point of
// the pattern) is corrected in place with the gains that the correction of the pattern chose.
Correction CorrectWithTracers(const Pattern& pattern, const Instrument& instrument,
                              const CorrectionOptions& options, std::vector<std::vector<double>>& tracers);

}  // namespace tarnix

#endif  // TARNIX_DECONVOLUTION_TRACERS_H_
