#include "line_fit.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>

namespace line_fit {
namespace {

constexpr double kPi = 3.141592653589793;

struct Samples {
  std::vector<double> x, y;
  double centre;
};

// Unit-height pseudo-Voigt: eta * Lorentzian + (1 - eta) * Gaussian, both of FWHM w, at d from the centre.
double Shape(double d, double w, double eta) {
  const double t = 2 * d / w;
  return eta / (1 + t * t) + (1 - eta) * std::exp(-std::log(2.0) * t * t);
}

// Parameters: position, height, fwhm, eta, a, b.
int Residuals(const gsl_vector* p, void* data, gsl_vector* f) {
  const Samples& s = *static_cast<const Samples*>(data);
  const double x0 = gsl_vector_get(p, 0), h = gsl_vector_get(p, 1), w = std::fabs(gsl_vector_get(p, 2));
  const double eta = std::clamp(gsl_vector_get(p, 3), 0.0, 1.0);
  const double a = gsl_vector_get(p, 4), b = gsl_vector_get(p, 5);
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    const double model = h * Shape(s.x[i] - x0, w, eta) + a + b * (s.x[i] - s.centre);
    gsl_vector_set(f, i, model - s.y[i]);
  }
  return GSL_SUCCESS;
}

}  // namespace

LineFit FitLine(const std::vector<double>& angle, const std::vector<double>& intensity, double lo, double hi,
                double guess_position, double guess_fwhm) {
  Samples s;
  s.centre = guess_position;
  for (std::size_t i = 0; i < angle.size(); ++i) {
    if (angle[i] >= lo && angle[i] <= hi) {
      s.x.push_back(angle[i]);
      s.y.push_back(intensity[i]);
    }
  }
  LineFit out;
  if (s.x.size() < 8) return out;
  // Background from the two ends, height from the highest sample.
  const double a0 = 0.5 * (s.y.front() + s.y.back());
  const double b0 = (s.y.back() - s.y.front()) / (s.x.back() - s.x.front());
  const double h0 = *std::max_element(s.y.begin(), s.y.end()) - a0;
  double start[6] = {guess_position, h0, guess_fwhm, 0.5, a0, b0};

  gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
  gsl_multifit_nlinear_workspace* work =
      gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, s.x.size(), 6);
  gsl_multifit_nlinear_fdf fdf;
  fdf.f = Residuals;
  fdf.df = nullptr;  // finite differences
  fdf.fvv = nullptr;
  fdf.n = s.x.size();
  fdf.p = 6;
  fdf.params = &s;
  gsl_vector_view x0 = gsl_vector_view_array(start, 6);
  gsl_multifit_nlinear_init(&x0.vector, &fdf, work);
  int info = 0;
  const int status = gsl_multifit_nlinear_driver(200, 1e-10, 1e-10, 1e-10, nullptr, nullptr, &info, work);
  const gsl_vector* p = gsl_multifit_nlinear_position(work);
  out.position = gsl_vector_get(p, 0);
  out.height = gsl_vector_get(p, 1);
  out.fwhm = std::fabs(gsl_vector_get(p, 2));
  out.eta = std::clamp(gsl_vector_get(p, 3), 0.0, 1.0);
  // Area of the pseudo-Voigt: eta * pi w / 2 + (1 - eta) * w sqrt(pi / ln 2) / 2, times the height.
  out.area = out.height *
             (out.eta * kPi * out.fwhm / 2 + (1 - out.eta) * out.fwhm * std::sqrt(kPi / std::log(2.0)) / 2);
  out.ok = status == GSL_SUCCESS && out.height > 0 && out.fwhm > 0 && std::isfinite(out.fwhm) &&
           out.position > lo && out.position < hi;
  gsl_multifit_nlinear_free(work);
  return out;
}

}  // namespace line_fit
