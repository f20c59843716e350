// The instrument's own line profile in degrees 2-theta, from the transforms the stages divide by.
#ifndef TARNIX_DECONVOLUTION_INSTRUMENT_PROFILE_H_
#define TARNIX_DECONVOLUTION_INSTRUMENT_PROFILE_H_

#include "deconvolution/instrument_parameters.h"
#include "numeric/fft.h"

namespace tarnix {

// The transform of the profile that the stages that run with `p` give an infinitely narrow line at
// `angle` (degrees 2-theta), K-alpha-2 included, at g cycles per degree 2-theta, with the positive
// exponent of src/instrument: near `angle` each stage's profile on its scale is its profile in 2-theta
// stretched by the scale's slope there.
void InstrumentProfileTransform(const InstrumentParameters& p, double angle, double g, double* re, double* im);

// The full width at half maximum, in degrees 2-theta, of the profile that the stages that run with `p`
// give an infinitely narrow line of one wavelength at `angle` (degrees 2-theta): K-alpha-2 is left out,
// since it is a line of its own. Near `angle` each stage's profile on its scale is its profile in 2-theta
// stretched by the scale's slope there, so the product of the stages' transforms at frequencies g times
// the slopes is the profile's transform in 2-theta; its inverse, sampled 1024 times over some 20 widths,
// gives the width to a few per cent. 0 when no stage runs.
double InstrumentFwhm(const InstrumentParameters& p, double angle, FftPlans& plans);

// The frequency, in cycles per degree 2-theta, at which the modulus of that profile's transform has fallen
// to one half (about 0.44 / FWHM for a Gaussian): a pattern stepped more coarsely than 1 / (2 f) cannot
// carry the frequencies the instrument damps, and a correction has nothing to restore. 0 when no stage
// runs.
double InstrumentHalfFrequency(const InstrumentParameters& p, double angle);

}  // namespace tarnix

#endif  // TARNIX_DECONVOLUTION_INSTRUMENT_PROFILE_H_
