#include "lines/voigt.h"

#include <cerf.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_roots.h>

#include <cmath>

#include "numeric/constants.h"

namespace tarnix {
namespace {

constexpr double kSqrt2 = 1.4142135623730951;

struct HalfHeight {
  double gaussian, lorentzian, half;
};

double AboveHalf(double x, void* p) {
  const HalfHeight& h = *static_cast<const HalfHeight*>(p);
  return Voigt(x, h.gaussian, h.lorentzian) - h.half;
}

}  // namespace

double Voigt(double x, double gaussian, double lorentzian) {
  const double sigma = gaussian / kGaussianFwhmPerSigma;
  return re_w_of_z(x / (kSqrt2 * sigma), 0.5 * lorentzian / (kSqrt2 * sigma)) / (sigma * std::sqrt(kTwoPi));
}

VoigtValue VoigtAndDerivatives(double x, double gaussian, double lorentzian) {
  const double sigma = gaussian / kGaussianFwhmPerSigma;
  const double scale = 1 / (kSqrt2 * sigma);  // dz/dx
  const double norm = 1 / (sigma * std::sqrt(kTwoPi));
  // z = (x + i L/2) / (sqrt 2 sigma); w and w' = -2 z w + 2i / sqrt(pi).
  const double zr = x * scale, zi = 0.5 * lorentzian * scale;
  double _Complex z;
  __real__ z = zr;
  __imag__ z = zi;
  const double _Complex w = w_of_z(z);
  const double wr = __real__ w, wi = __imag__ w;
  const double dr = -2 * (zr * wr - zi * wi);
  const double di = -2 * (zr * wi + zi * wr) + 2 / std::sqrt(kPi);
  VoigtValue v;
  v.value = norm * wr;
  // d/d(position) = -d/dx; dz/dx = scale.
  v.d_position = -norm * dr * scale;
  // dz/dL = i scale / 2: Re(w' i) = -Im w'.
  v.d_lorentzian = -norm * di * 0.5 * scale;
  // sigma scales z as 1 / sigma and the norm as 1 / sigma: dV/dsigma = norm Re(w' (-z / sigma)) - V / sigma.
  const double d_sigma = (-norm * (dr * zr - di * zi) - v.value) / sigma;
  v.d_gaussian = d_sigma / kGaussianFwhmPerSigma;
  return v;
}

double VoigtPeak(double gaussian, double lorentzian) { return Voigt(0.0, gaussian, lorentzian); }

double VoigtFwhm(double gaussian, double lorentzian) {
  if (lorentzian == 0) return gaussian;
  if (gaussian == 0) return lorentzian;
  // The half-height point lies between the larger half-width and the sum of both.
  HalfHeight h{gaussian, lorentzian, 0.5 * VoigtPeak(gaussian, lorentzian)};
  double lo = 0.25 * std::fmax(gaussian, std::fabs(lorentzian));
  double hi = 0.5 * (gaussian + std::fabs(lorentzian)) + lo;
  gsl_function f{AboveHalf, &h};
  gsl_root_fsolver* solver = gsl_root_fsolver_alloc(gsl_root_fsolver_brent);
  if (gsl_root_fsolver_set(solver, &f, lo, hi) != GSL_SUCCESS) {
    gsl_root_fsolver_free(solver);
    return NAN;
  }
  double root = 0.5 * (lo + hi);
  for (int i = 0; i < 100; ++i) {
    gsl_root_fsolver_iterate(solver);
    root = gsl_root_fsolver_root(solver);
    lo = gsl_root_fsolver_x_lower(solver);
    hi = gsl_root_fsolver_x_upper(solver);
    if (gsl_root_test_interval(lo, hi, 0.0, 1e-10) == GSL_SUCCESS) break;
  }
  gsl_root_fsolver_free(solver);
  return 2 * root;
}

}  // namespace tarnix
