/*
 * Computes unit-area Voigt profiles through libcerf's voigt, falling back to a plain Gaussian or
 * Lorentzian when one width is not positive, checks them against a direct quadrature of the
 * convolution, and fits groups of Voigt lines on a straight background. FitGroup gathers the
 * usable samples into a Samples record, builds start values and hands Residuals to GSL's
 * trust-region solver, which passes that record back through its void pointer. Residuals and
 * FitGroup share one parameter layout: four per line (position, area, Gaussian FWHM, Lorentzian
 * FWHM), then background a and b.
 */
#include "voigt_profile.h"

#include <cerf.h>
#include <gsl/gsl_blas.h>
#include <gsl/gsl_integration.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>

namespace voigt_profile {
namespace {

constexpr double kPi = 3.141592653589793;
// Gaussian FWHM over its standard deviation.
const double kSigmaToFwhm = 2 * std::sqrt(2 * std::log(2.0));

double Gauss(double x, double fwhm) {
  // For fwhm 1, s is about 0.4247; the prefactor makes the area 1.
  const double s = fwhm / kSigmaToFwhm;
  return std::exp(-0.5 * x * x / (s * s)) / (s * std::sqrt(2 * kPi));
}

double Lorentz(double x, double fwhm) {
  // Half width at half maximum, so the peak value is 1 / (pi h).
  const double h = fwhm / 2;
  return h / (kPi * (x * x + h * h));
}

struct QuadratureArgs {
  double x, gaussian_fwhm, gamma;
};

// The Lorentzian's mass element in phi = atan(t / gamma) is dphi / pi: no tails left to integrate.
double Integrand(double phi, void* p) {
  const QuadratureArgs& a = *static_cast<const QuadratureArgs*>(p);
  // Substituting t = gamma tan phi maps the Lorentzian over the whole real line onto (-pi/2,
  // pi/2), where its density is the constant 1/pi.
  return Gauss(a.x - a.gamma * std::tan(phi), a.gaussian_fwhm) / kPi;
}

double QuadratureVoigt(double x, double gaussian_fwhm, double lorentzian_fwhm) {
  QuadratureArgs args{x, gaussian_fwhm, lorentzian_fwhm / 2};
  gsl_function f{Integrand, &args};
  // 2000 intervals, the same limit passed to qagp; allocated and freed on every call.
  gsl_integration_workspace* work = gsl_integration_workspace_alloc(2000);
  // Breaks where the Gaussian's centre and its 6-sigma ends fall in phi: its mass may lie in a narrow
  // bump, or (a Lorentzian narrower than the Gaussian) close to the ends of the interval.
  const double s = gaussian_fwhm / kSigmaToFwhm;
  // Ascending as qagp requires, since atan is increasing and gamma is positive here.
  double points[5] = {-kPi / 2, std::atan((x - 6 * s) / args.gamma), std::atan(x / args.gamma),
                      std::atan((x + 6 * s) / args.gamma), kPi / 2};
  double result = 0, error = 0;
  // Relative tolerance only; the error estimate and the returned status are not used.
  gsl_integration_qagp(&f, points, 5, 0.0, 1e-12, 2000, work, &result, &error);
  gsl_integration_workspace_free(work);
  return result;
}

struct Samples {
  std::vector<double> x, y, weight;  // weight = 1 / sigma
  // Background slope is measured from the window's midpoint, so a is the background there.
  double centre = 0;
  std::size_t lines = 0;
};

// Parameters: position, area, Gaussian FWHM, Lorentzian FWHM of each line (widths by their magnitudes),
// then a and b of the background.
int Residuals(const gsl_vector* p, void* data, gsl_vector* f) {
  const Samples& s = *static_cast<const Samples*>(data);
  // The two background parameters follow all 4 * lines line parameters.
  const double a = gsl_vector_get(p, 4 * s.lines), b = gsl_vector_get(p, 4 * s.lines + 1);
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    double model = a + b * (s.x[i] - s.centre);
    for (std::size_t k = 0; k < s.lines; ++k) {
      // Widths enter by magnitude, so the solver may step a width through zero without a negative
      // width reaching Voigt.
      model += gsl_vector_get(p, 4 * k + 1) * Voigt(s.x[i] - gsl_vector_get(p, 4 * k),
                                                    std::fabs(gsl_vector_get(p, 4 * k + 2)),
                                                    std::fabs(gsl_vector_get(p, 4 * k + 3)));
    }
    // Residual in units of sigma; the sum of their squares is the chi-square.
    gsl_vector_set(f, i, (model - s.y[i]) * s.weight[i]);
  }
  return GSL_SUCCESS;
}

}  // namespace

double Voigt(double x, double gaussian_fwhm, double lorentzian_fwhm) {
  // Checked first, so when both widths are zero the Lorentzian branch is taken.
  if (gaussian_fwhm <= 0) return Lorentz(x, lorentzian_fwhm);
  if (lorentzian_fwhm <= 0) return Gauss(x, gaussian_fwhm);
  // libcerf takes the Gaussian standard deviation and the Lorentzian half width.
  return voigt(x, gaussian_fwhm / kSigmaToFwhm, lorentzian_fwhm / 2);
}

double Fwhm(double gaussian_fwhm, double lorentzian_fwhm) {
  const double l = lorentzian_fwhm;
  // With l = 0 this is the Gaussian FWHM; with g = 0 it is 0.5346 l + 0.4654 l = l.
  return 0.5346 * l + std::sqrt(0.2166 * l * l + gaussian_fwhm * gaussian_fwhm);
}

double CheckAgainstQuadrature() {
  double worst = 0;
  // Pairs of {Gaussian, Lorentzian} FWHM, from Gaussian-dominated to Lorentzian-dominated.
  const double shapes[][2] = {{1.0, 0.01}, {1.0, 0.3}, {1.0, 1.0}, {0.3, 1.0}, {0.01, 1.0}};
  for (const auto& shape : shapes) {
    const double top = Voigt(0, shape[0], shape[1]);
    for (double x : {0.0, 0.1, 0.5, 1.0, 2.0, 5.0, 20.0}) {
      worst = std::max(
          worst, std::fabs(Voigt(x, shape[0], shape[1]) - QuadratureVoigt(x, shape[0], shape[1])) / top);
    }
  }
  return worst;
}

GroupFit FitGroup(const std::vector<double>& angle, const std::vector<double>& intensity,
                  const std::vector<double>& sigma, double lo, double hi, const std::vector<Line>& start) {
  Samples s;
  s.lines = start.size();
  s.centre = 0.5 * (lo + hi);
  for (std::size_t i = 0; i < angle.size(); ++i) {
    // Drops samples outside the window, with non-positive or NaN sigma (the negated test catches
    // NaN), or a non-finite intensity.
    if (angle[i] < lo || angle[i] > hi || !(sigma[i] > 0) || !std::isfinite(intensity[i])) continue;
    s.x.push_back(angle[i]);
    s.y.push_back(intensity[i]);
    s.weight.push_back(1 / sigma[i]);
  }
  GroupFit out;
  const std::size_t p = 4 * s.lines + 2;
  // Needs four samples more than parameters: one line gives p = 6, so at least 10 samples;
  // otherwise ok stays false and no lines are returned.
  if (s.x.size() < p + 4) return out;
  std::vector<double> initial;
  for (const Line& line : start) {
    initial.insert(initial.end(), {line.position, line.area, line.gaussian_fwhm, line.lorentzian_fwhm});
  }
  // The background from the window's ends.
  const double a0 = 0.5 * (s.y.front() + s.y.back());
  initial.push_back(a0);
  // Start slope from the window's two end samples.
  initial.push_back((s.y.back() - s.y.front()) / (s.x.back() - s.x.front()));
  // Of the straight line through the ends, only what the lines do not explain there.
  double under = 0;
  for (const Line& line : start) {
    // Each start line's mean value at the two ends, so the background start excludes the lines'
    // own tails.
    under += line.area * 0.5 *
             (Voigt(s.x.front() - line.position, line.gaussian_fwhm, line.lorentzian_fwhm) +
              Voigt(s.x.back() - line.position, line.gaussian_fwhm, line.lorentzian_fwhm));
  }
  initial[4 * s.lines] = a0 - under;

  gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
  params.trs = gsl_multifit_nlinear_trs_lm;
  gsl_multifit_nlinear_workspace* work =
      gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, s.x.size(), p);
  gsl_multifit_nlinear_fdf fdf;
  fdf.f = Residuals;
  fdf.df = nullptr;  // finite differences
  fdf.fvv = nullptr;
  fdf.n = s.x.size();
  fdf.p = p;
  fdf.params = &s;
  gsl_vector_view x0 = gsl_vector_view_array(initial.data(), p);
  gsl_multifit_nlinear_init(&x0.vector, &fdf, work);
  int info = 0;
  // At most 300 iterations, with step, gradient and cost tolerances of 1e-10.
  const int status = gsl_multifit_nlinear_driver(300, 1e-10, 1e-10, 1e-10, nullptr, nullptr, &info, work);
  const gsl_vector* x = gsl_multifit_nlinear_position(work);
  const gsl_vector* f = gsl_multifit_nlinear_residual(work);
  double chi2 = 0;
  gsl_blas_ddot(f, f, &chi2);
  // n - p is at least 4 by the guard above.
  out.reduced_chi_square = chi2 / static_cast<double>(s.x.size() - p);
  gsl_matrix* covar = gsl_matrix_alloc(p, p);
  gsl_multifit_nlinear_covar(gsl_multifit_nlinear_jac(work), 0.0, covar);
  const auto error = [&](std::size_t j) {
    // Scaled by the reduced chi-square; a negative diagonal from a singular Jacobian gives 0
    // rather than NaN.
    return std::sqrt(std::max(0.0, gsl_matrix_get(covar, j, j) * out.reduced_chi_square));
  };
  // ok also requires every line to have positive area, a position strictly inside (lo, hi) and
  // finite width errors.
  out.ok = status == GSL_SUCCESS;
  for (std::size_t k = 0; k < s.lines; ++k) {
    Line line;
    line.position = gsl_vector_get(x, 4 * k);
    line.area = gsl_vector_get(x, 4 * k + 1);
    line.gaussian_fwhm = std::fabs(gsl_vector_get(x, 4 * k + 2));
    line.lorentzian_fwhm = std::fabs(gsl_vector_get(x, 4 * k + 3));
    line.position_error = error(4 * k);
    line.area_error = error(4 * k + 1);
    line.gaussian_error = error(4 * k + 2);
    line.lorentzian_error = error(4 * k + 3);
    out.ok = out.ok && line.area > 0 && line.position > lo && line.position < hi &&
             std::isfinite(line.gaussian_error) && std::isfinite(line.lorentzian_error);
    // Lines are returned even when ok is false.
    out.lines.push_back(line);
  }
  gsl_matrix_free(covar);
  gsl_multifit_nlinear_free(work);
  return out;
}

}  // namespace voigt_profile
