#include "lines/group_fit.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "lines/voigt.h"

namespace tarnix {
namespace {

struct Problem {
  const GroupSamples* samples;
  std::size_t lines;
  double centre;
  double min_gaussian;
};

// The Lorentzian width may go below 0 only so far that the continued profile stays a sharpened
// Gaussian (a fit's Lorentzian of a line that has almost none scatters around 0).
double Lorentzian(double p, double gaussian) { return std::max(p, -0.4 * gaussian); }
double Gaussian(double p, double min_gaussian) { return std::max(std::fabs(p), min_gaussian); }

double Model(const gsl_vector* p, const Problem& problem, double x) {
  const std::size_t n = problem.lines;
  double sum = gsl_vector_get(p, 4 * n) + gsl_vector_get(p, 4 * n + 1) * (x - problem.centre);
  for (std::size_t k = 0; k < n; ++k) {
    const double g = Gaussian(gsl_vector_get(p, 4 * k + 2), problem.min_gaussian);
    const double l = Lorentzian(gsl_vector_get(p, 4 * k + 3), g);
    sum += gsl_vector_get(p, 4 * k + 1) * Voigt(x - gsl_vector_get(p, 4 * k), g, l);
  }
  return sum;
}

int Residuals(const gsl_vector* p, void* data, gsl_vector* f) {
  const Problem& problem = *static_cast<const Problem*>(data);
  const GroupSamples& s = *problem.samples;
  for (std::size_t i = 0; i < s.angle.size(); ++i) {
    const double m = Model(p, problem, s.angle[i]);
    if (!std::isfinite(m)) return GSL_EDOM;
    gsl_vector_set(f, i, (m - s.intensity[i]) / s.sigma[i]);
  }
  return GSL_SUCCESS;
}

struct Attempt {
  int status = GSL_FAILURE;
  double chi_square = std::numeric_limits<double>::infinity();
  std::vector<double> parameters, covariance, residual, jacobian;
};

Attempt Run(const Problem& problem, const std::vector<double>& initial) {
  const std::size_t n = problem.samples->angle.size(), p = initial.size();
  Attempt out;
  gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
  params.trs = gsl_multifit_nlinear_trs_lm;
  params.scale = gsl_multifit_nlinear_scale_more;
  gsl_multifit_nlinear_workspace* work = gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, n, p);
  if (work == nullptr) return out;
  gsl_multifit_nlinear_fdf fdf{};
  fdf.f = Residuals;
  fdf.df = nullptr;  // the Jacobian by GSL's forward differences
  fdf.fvv = nullptr;
  fdf.n = n;
  fdf.p = p;
  fdf.params = const_cast<Problem*>(&problem);
  std::vector<double> start = initial;
  gsl_vector_view x0 = gsl_vector_view_array(start.data(), p);
  if (gsl_multifit_nlinear_init(&x0.vector, &fdf, work) != GSL_SUCCESS) {
    gsl_multifit_nlinear_free(work);
    return out;
  }
  int info = 0;
  out.status = gsl_multifit_nlinear_driver(200, 1e-10, 1e-10, 0.0, nullptr, nullptr, &info, work);
  const gsl_vector* x = gsl_multifit_nlinear_position(work);
  const gsl_vector* f = gsl_multifit_nlinear_residual(work);
  gsl_blas_ddot(f, f, &out.chi_square);
  if (!std::isfinite(out.chi_square)) out.status = GSL_FAILURE;
  out.parameters.assign(x->data, x->data + p);
  out.residual.resize(n);
  for (std::size_t i = 0; i < n; ++i) out.residual[i] = -gsl_vector_get(f, i);
  const gsl_matrix* jacobian = gsl_multifit_nlinear_jac(work);
  out.jacobian.resize(n * p);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) out.jacobian[i * p + j] = gsl_matrix_get(jacobian, i, j);
  }
  gsl_matrix* covar = gsl_matrix_alloc(p, p);
  gsl_multifit_nlinear_covar(jacobian, 0.0, covar);
  out.covariance.assign(covar->data, covar->data + p * p);
  gsl_matrix_free(covar);
  gsl_multifit_nlinear_free(work);
  return out;
}

}  // namespace

GroupFitResult FitGroup(const GroupSamples& samples, const std::vector<VoigtLine>& starts, double min_gaussian) {
  const std::size_t lines = starts.size(), n = samples.angle.size();
  GroupFitResult result;
  result.parameters = 4 * lines + 2;
  result.centre = 0.5 * (samples.angle.front() + samples.angle.back());
  if (n <= result.parameters) return result;
  const Problem problem{&samples, lines, result.centre, min_gaussian};

  // The background from the ends of the stretch, less what the lines put there.
  const auto background = [&](const std::vector<double>& p) {
    double under_first = 0, under_last = 0;
    for (std::size_t k = 0; k < lines; ++k) {
      under_first += p[4 * k + 1] * Voigt(samples.angle.front() - p[4 * k], p[4 * k + 2], p[4 * k + 3]);
      under_last += p[4 * k + 1] * Voigt(samples.angle.back() - p[4 * k], p[4 * k + 2], p[4 * k + 3]);
    }
    const double first = samples.intensity.front() - under_first, last = samples.intensity.back() - under_last;
    const double span = samples.angle.back() - samples.angle.front();
    return std::pair<double, double>{0.5 * (first + last), (last - first) / span};
  };

  Attempt best;
  // A line's FWHM divided between its parts in three ways: mostly Gaussian, even, mostly Lorentzian. The
  // two widths trade against each other along a shallow valley, so one start can end on the wrong side.
  for (double lorentzian_share : {0.2, 0.5, 0.8}) {
    std::vector<double> p;
    for (const VoigtLine& s : starts) {
      const double fwhm = VoigtFwhm(s.gaussian, s.lorentzian);
      const double l = lorentzian_share * fwhm;
      // FWHM ~ 0.5346 L + sqrt(0.2166 L^2 + G^2) (Olivero and Longbothum), solved for G.
      const double rest = fwhm - 0.5346 * l;
      const double g = std::max(std::sqrt(std::max(rest * rest - 0.2166 * l * l, 0.0)), min_gaussian);
      // The start's area keeps the start's height.
      const double height = s.area * VoigtPeak(s.gaussian, s.lorentzian);
      p.insert(p.end(), {s.position, height / VoigtPeak(g, l), g, l});
    }
    const auto [a, b] = background(p);
    p.push_back(a);
    p.push_back(b);
    Attempt attempt = Run(problem, p);
    const bool better_status = attempt.status == GSL_SUCCESS && best.status != GSL_SUCCESS;
    const bool same_status = (attempt.status == GSL_SUCCESS) == (best.status == GSL_SUCCESS);
    if (better_status || (same_status && attempt.chi_square < best.chi_square)) best = std::move(attempt);
  }
  if (best.parameters.empty()) return result;
  result.converged = best.status == GSL_SUCCESS;
  for (std::size_t k = 0; k < lines; ++k) {
    const double g = Gaussian(best.parameters[4 * k + 2], min_gaussian);
    result.lines.push_back(
        {best.parameters[4 * k], best.parameters[4 * k + 1], g, Lorentzian(best.parameters[4 * k + 3], g)});
  }
  result.background = best.parameters[4 * lines];
  result.slope = best.parameters[4 * lines + 1];
  result.covariance = std::move(best.covariance);
  result.chi_square = best.chi_square;
  result.degrees_of_freedom = n - result.parameters;
  result.residual = std::move(best.residual);
  result.jacobian = std::move(best.jacobian);
  return result;
}

std::vector<double> CorrelatedCovariance(const GroupFitResult& fit, const std::vector<double>& autocovariance) {
  const std::size_t p = fit.parameters, n = fit.residual.size();
  const std::size_t lags = std::min(autocovariance.size(), n);
  // M = J^T G J, summed over the band of G.
  std::vector<double> middle(p * p, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < lags; ++k) {
      if (i + k >= n) break;
      const double g = autocovariance[k];
      const double* a = &fit.jacobian[i * p];
      const double* b = &fit.jacobian[(i + k) * p];
      for (std::size_t r = 0; r < p; ++r) {
        for (std::size_t c = 0; c < p; ++c) {
          const double term = g * a[r] * b[c];
          middle[r * p + c] += term;
          if (k > 0) middle[c * p + r] += term;
        }
      }
    }
  }
  std::vector<double> temp(p * p, 0.0), out(p * p, 0.0);
  for (std::size_t r = 0; r < p; ++r) {
    for (std::size_t c = 0; c < p; ++c) {
      double sum = 0;
      for (std::size_t k = 0; k < p; ++k) sum += fit.covariance[r * p + k] * middle[k * p + c];
      temp[r * p + c] = sum;
    }
  }
  for (std::size_t r = 0; r < p; ++r) {
    for (std::size_t c = 0; c < p; ++c) {
      double sum = 0;
      for (std::size_t k = 0; k < p; ++k) sum += temp[r * p + k] * fit.covariance[k * p + c];
      out[r * p + c] = sum;
    }
  }
  return out;
}

double GroupModel(const GroupFitResult& fit, double x) {
  double sum = fit.background + fit.slope * (x - fit.centre);
  for (const VoigtLine& l : fit.lines) sum += l.area * Voigt(x - l.position, l.gaussian, l.lorentzian);
  return sum;
}

}  // namespace tarnix
