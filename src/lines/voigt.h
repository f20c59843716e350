// The Voigt profile: a Lorentzian convolved with a Gaussian, the shape of a powder line broadened by
// crystallite size (Lorentzian) and microstrain (Gaussian), and what the line analysis needs of it.
// Widths are FWHM in the units of x.
#ifndef TARNIX_LINES_VOIGT_H_
#define TARNIX_LINES_VOIGT_H_

namespace tarnix {

// The unit-area Voigt profile at x (centred on 0): the real part of the Faddeeva function w(z) (libcerf).
// `gaussian` must be > 0. `lorentzian` may be slightly below 0 (down to -gaussian / 2): the profile is
// then the Gaussian sharpened by the analytic continuation of w, which lets a fit's Lorentzian width
// scatter around 0 without a bound, so that the mean of many fits stays unbiased for lines with almost
// none.
double Voigt(double x, double gaussian, double lorentzian);

// The unit-area Voigt profile at x and its derivatives with respect to the line's position (the profile
// is centred on it, so this is -dV/dx), its Gaussian and its Lorentzian FWHM, from one evaluation of
// the Faddeeva function w(z) and its derivative w'(z) = -2 z w(z) + 2i / sqrt(pi). The same conditions
// on the widths as Voigt.
struct VoigtValue {
  double value = 0, d_position = 0, d_gaussian = 0, d_lorentzian = 0;
};
VoigtValue VoigtAndDerivatives(double x, double gaussian, double lorentzian);

// The height of the unit-area profile, Voigt(0, ...): the reciprocal of the integral breadth.
double VoigtPeak(double gaussian, double lorentzian);

// The FWHM of the profile, found to a relative 1e-10 by GSL's Brent solver; the Gaussian's or the
// Lorentzian's where the other is 0.
double VoigtFwhm(double gaussian, double lorentzian);

// Integral breadth per FWHM of a Gaussian, sqrt(pi / ln 2) / 2, and of a Lorentzian, pi / 2.
constexpr double kGaussianBreadthPerFwhm = 1.0644670194312262;
constexpr double kLorentzianBreadthPerFwhm = 1.5707963267948966;
// A Gaussian's FWHM over its standard deviation, 2 sqrt(2 ln 2).
constexpr double kGaussianFwhmPerSigma = 2.3548200450309493;

}  // namespace tarnix

#endif  // TARNIX_LINES_VOIGT_H_
