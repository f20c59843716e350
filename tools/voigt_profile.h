// The Voigt profile, the exact convolution of a Lorentzian and a Gaussian, for intrinsic lines broadened
// by crystallite size (Lorentzian) and microstrain (Gaussian), and a fit of groups of such lines.
//
// The profile is the real part of the Faddeeva function w(z) as libcerf computes it (Debian's
// libcerf-dev, relative accuracy about 1e-13); CheckAgainstQuadrature compares it with a direct numerical
// convolution by GSL's adaptive quadrature. Shares no code with the program.
#ifndef TARNIX_TOOLS_VOIGT_PROFILE_H_
#define TARNIX_TOOLS_VOIGT_PROFILE_H_

#include <vector>

namespace voigt_profile {

// Unit area, centred on 0; the FWHM of the Gaussian and of the Lorentzian in the units of x (either may
// be 0).
double Voigt(double x, double gaussian_fwhm, double lorentzian_fwhm);

// The Voigt profile's FWHM (Olivero and Longbothum's approximation, 0.02 %): for fit windows only.
double Fwhm(double gaussian_fwhm, double lorentzian_fwhm);

// The largest difference, over the profile's height, between Voigt and the convolution integral
// (1/pi) Int G(x - gamma tan phi) dphi computed by GSL's adaptive quadrature, on a few shapes and offsets.
double CheckAgainstQuadrature();

// One line of a group fit: start values in, fitted values out (degrees, intensity x degrees).
struct Line {
  double position = 0, area = 0, gaussian_fwhm = 0, lorentzian_fwhm = 0;
  // Standard errors from the fit's covariance (scaled by the reduced chi-square).
  double position_error = 0, area_error = 0, gaussian_error = 0, lorentzian_error = 0;
};

struct GroupFit {
  bool ok = false;  // converged, every line of positive area inside the window
  std::vector<Line> lines;
  double reduced_chi_square = 0;
};

// Fits the sum of Voigt lines on a straight background a + b (x - centre) to the samples with
// lo <= angle <= hi, weighted by 1 / sigma^2 (GSL's nonlinear least squares, trust region), starting
// from `start`.
GroupFit FitGroup(const std::vector<double>& angle, const std::vector<double>& intensity,
                  const std::vector<double>& sigma, double lo, double hi, const std::vector<Line>& start);

}  // namespace voigt_profile

#endif  // TARNIX_TOOLS_VOIGT_PROFILE_H_
