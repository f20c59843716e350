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
  const std::function<bool()>* interrupted;
  // The Jacobian made with the last residuals, and their parameters: the solver asks for the Jacobian at
  // the point whose residuals it has just had, and the Faddeeva evaluations that gave those serve both.
  mutable std::vector<double> cached_at, cached_jacobian;
};

// The Lorentzian width may go below 0 only so far that the continued profile stays a sharpened
// Gaussian (a fit's Lorentzian of a line that has almost none scatters around 0).
constexpr double kLowestLorentzianShare = -0.4;
double Lorentzian(double p, double gaussian) { return std::max(p, kLowestLorentzianShare * gaussian); }
double Gaussian(double p, double min_gaussian) { return std::max(std::fabs(p), min_gaussian); }

// The residuals (model - data) / sigma and, when `jacobian` is given, their derivatives in the
// parameters (line k's position, area, Gaussian and Lorentzian parameter at 4k..4k+3, then the
// background's level and slope), filled line by line so that each Faddeeva evaluation serves a value
// and its three derivatives.
int Evaluate(const gsl_vector* p, const Problem& problem, gsl_vector* f, gsl_matrix* jacobian) {
  const GroupSamples& s = *problem.samples;
  const std::size_t n = s.angle.size(), lines = problem.lines;
  const double a = gsl_vector_get(p, 4 * lines), b = gsl_vector_get(p, 4 * lines + 1);
  std::vector<double> model(n);
  for (std::size_t i = 0; i < n; ++i) {
    model[i] = a + b * (s.angle[i] - problem.centre) + (s.fixed.empty() ? 0.0 : s.fixed[i]);
    if (jacobian != nullptr) {
      gsl_matrix_set(jacobian, i, 4 * lines, 1 / s.sigma[i]);
      gsl_matrix_set(jacobian, i, 4 * lines + 1, (s.angle[i] - problem.centre) / s.sigma[i]);
    }
  }
  for (std::size_t k = 0; k < lines; ++k) {
    const double position = gsl_vector_get(p, 4 * k), area = gsl_vector_get(p, 4 * k + 1);
    const double gp = gsl_vector_get(p, 4 * k + 2), lp = gsl_vector_get(p, 4 * k + 3);
    const double g = Gaussian(gp, problem.min_gaussian);
    const double l = Lorentzian(lp, g);
    // The widths' dependence on their parameters through the bounds above.
    const double dg_dp = std::fabs(gp) > problem.min_gaussian ? (gp < 0 ? -1.0 : 1.0) : 0.0;
    const bool l_free = lp > kLowestLorentzianShare * g;
    for (std::size_t i = 0; i < n; ++i) {
      const VoigtValue v = VoigtAndDerivatives(s.angle[i] - position, g, l);
      model[i] += area * v.value;
      if (jacobian == nullptr) continue;
      const double w = 1 / s.sigma[i];
      const double d_g = v.d_gaussian + (l_free ? 0.0 : kLowestLorentzianShare * v.d_lorentzian);
      gsl_matrix_set(jacobian, i, 4 * k, w * area * v.d_position);
      gsl_matrix_set(jacobian, i, 4 * k + 1, w * v.value);
      gsl_matrix_set(jacobian, i, 4 * k + 2, w * area * d_g * dg_dp);
      gsl_matrix_set(jacobian, i, 4 * k + 3, l_free ? w * area * v.d_lorentzian : 0.0);
    }
  }
  if (f != nullptr) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!std::isfinite(model[i])) return GSL_EDOM;
      gsl_vector_set(f, i, (model[i] - s.intensity[i]) / s.sigma[i]);
    }
  }
  if (jacobian != nullptr) {
    for (std::size_t i = 0; i < n; ++i) {
      const double* row = gsl_matrix_const_ptr(jacobian, i, 0);
      for (std::size_t j = 0; j < 4 * lines + 2; ++j) {
        if (!std::isfinite(row[j])) return GSL_EDOM;
      }
    }
  }
  return GSL_SUCCESS;
}

int Residuals(const gsl_vector* p, void* data, gsl_vector* f) {
  const Problem& problem = *static_cast<const Problem*>(data);
  const std::size_t n = problem.samples->angle.size(), parameters = p->size;
  problem.cached_jacobian.resize(n * parameters);
  gsl_matrix_view jacobian = gsl_matrix_view_array(problem.cached_jacobian.data(), n, parameters);
  const int status = Evaluate(p, problem, f, &jacobian.matrix);
  problem.cached_at.resize(parameters);
  for (std::size_t j = 0; j < parameters; ++j) problem.cached_at[j] = gsl_vector_get(p, j);
  if (status != GSL_SUCCESS) problem.cached_at.clear();
  return status;
}

int Jacobian(const gsl_vector* p, void* data, gsl_matrix* jacobian) {
  const Problem& problem = *static_cast<const Problem*>(data);
  bool same = problem.cached_at.size() == p->size;
  for (std::size_t j = 0; same && j < p->size; ++j) same = gsl_vector_get(p, j) == problem.cached_at[j];
  if (same) {
    const gsl_matrix_const_view cached =
        gsl_matrix_const_view_array(problem.cached_jacobian.data(), jacobian->size1, jacobian->size2);
    gsl_matrix_memcpy(jacobian, &cached.matrix);
    return GSL_SUCCESS;
  }
  return Evaluate(p, problem, nullptr, jacobian);
}

struct Attempt {
  int status = GSL_FAILURE;
  double chi_square = std::numeric_limits<double>::infinity();
  std::vector<double> parameters, covariance, residual, jacobian;
};

// Levenberg-Marquardt to a relative step of 1e-10 or a gradient of 1e-10, 200 iterations at most.
constexpr std::size_t kMaxIterations = 200;
constexpr double kStepTolerance = 1e-10, kGradientTolerance = 1e-10;
// Each of the starts runs this many iterations at most; the best of them then runs on to the end. Most
// fits settle within it, and a start on the wrong side of the widths' valley need not be followed far.
constexpr std::size_t kScreenIterations = 25;

Attempt Run(const Problem& problem, const std::vector<double>& initial, std::size_t max_iterations = kMaxIterations) {
  const std::size_t n = problem.samples->angle.size(), p = initial.size();
  Attempt out;
  gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
  params.trs = gsl_multifit_nlinear_trs_lm;
  params.scale = gsl_multifit_nlinear_scale_more;
  // The normal equations by Cholesky: a group's few parameters are well scaled (More's scaling), and the
  // factorisation costs a fraction of a pivoted QR's.
  params.solver = gsl_multifit_nlinear_solver_cholesky;
  gsl_multifit_nlinear_workspace* work = gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, n, p);
  if (work == nullptr) return out;
  gsl_multifit_nlinear_fdf fdf{};
  fdf.f = Residuals;
  fdf.df = Jacobian;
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
  // GSL's driver loop, written out so that an interruption is seen between iterations: no progress on
  // the first step ends the fit (no step lowers the cost); later, the solver has reset its damping and
  // goes on.
  int info = 0;
  out.status = GSL_CONTINUE;
  for (std::size_t iteration = 0; out.status == GSL_CONTINUE && iteration < max_iterations; ++iteration) {
    if (problem.interrupted != nullptr && *problem.interrupted && (*problem.interrupted)()) {
      out.status = GSL_FAILURE;
      break;
    }
    if (gsl_multifit_nlinear_iterate(work) == GSL_ENOPROG && iteration == 0) {
      out.status = GSL_EMAXITER;
      break;
    }
    out.status = gsl_multifit_nlinear_test(kStepTolerance, kGradientTolerance, 0.0, &info, work);
  }
  if (out.status == GSL_CONTINUE) out.status = GSL_EMAXITER;
  const gsl_vector* x = gsl_multifit_nlinear_position(work);
  const gsl_vector* f = gsl_multifit_nlinear_residual(work);
  gsl_blas_ddot(f, f, &out.chi_square);
  if (!std::isfinite(out.chi_square)) out.status = GSL_FAILURE;
  out.parameters.assign(x->data, x->data + p);
  out.residual.resize(n);
  for (std::size_t i = 0; i < n; ++i) out.residual[i] = -gsl_vector_get(f, i);
  // The Jacobian at the solution (the workspace's is that of the last accepted step's start).
  gsl_matrix* jacobian = gsl_matrix_alloc(n, p);
  if (Jacobian(x, const_cast<Problem*>(&problem), jacobian) != GSL_SUCCESS) out.status = GSL_FAILURE;
  out.jacobian.assign(jacobian->data, jacobian->data + n * p);
  gsl_matrix* covar = gsl_matrix_alloc(p, p);
  gsl_multifit_nlinear_covar(jacobian, 0.0, covar);
  out.covariance.assign(covar->data, covar->data + p * p);
  gsl_matrix_free(covar);
  gsl_matrix_free(jacobian);
  gsl_multifit_nlinear_free(work);
  return out;
}

}  // namespace

GroupFitResult FitGroup(const GroupSamples& samples, const std::vector<VoigtLine>& starts, double min_gaussian,
                        const GroupFitControl& control) {
  const std::size_t lines = starts.size(), n = samples.angle.size();
  GroupFitResult result;
  result.parameters = 4 * lines + 2;
  if (n <= result.parameters) return result;
  result.centre = 0.5 * (samples.angle.front() + samples.angle.back());
  const Problem problem{&samples, lines, result.centre, min_gaussian, &control.interrupted};

  // The background from the ends of the stretch, less what the lines put there.
  const auto background = [&](const std::vector<double>& p) {
    double under_first = 0, under_last = 0;
    for (std::size_t k = 0; k < lines; ++k) {
      under_first += p[4 * k + 1] * Voigt(samples.angle.front() - p[4 * k], p[4 * k + 2], p[4 * k + 3]);
      under_last += p[4 * k + 1] * Voigt(samples.angle.back() - p[4 * k], p[4 * k + 2], p[4 * k + 3]);
    }
    if (!samples.fixed.empty()) {
      under_first += samples.fixed.front();
      under_last += samples.fixed.back();
    }
    const double first = samples.intensity.front() - under_first, last = samples.intensity.back() - under_last;
    const double span = samples.angle.back() - samples.angle.front();
    return std::pair<double, double>{0.5 * (first + last), (last - first) / span};
  };

  Attempt best;
  const auto keep_better = [&best](Attempt attempt) {
    const bool better_status = attempt.status == GSL_SUCCESS && best.status != GSL_SUCCESS;
    const bool same_status = (attempt.status == GSL_SUCCESS) == (best.status == GSL_SUCCESS);
    if (better_status || (same_status && attempt.chi_square < best.chi_square)) best = std::move(attempt);
  };
  if (control.warm) {
    std::vector<double> p;
    for (const VoigtLine& s : starts) p.insert(p.end(), {s.position, s.area, s.gaussian, s.lorentzian});
    p.push_back(control.background);
    p.push_back(control.slope);
    keep_better(Run(problem, p));
  } else {
    // A line's FWHM divided between its parts in two ways, mostly Gaussian and mostly Lorentzian: the two
    // widths trade against each other along a shallow valley, so one start can end on the wrong side, and
    // the fit of least chi-square of one start from either side of the valley's middle is kept.
    for (double lorentzian_share : {0.25, 0.75}) {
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
      keep_better(Run(problem, p, kScreenIterations));
      if (control.interrupted && control.interrupted()) break;
    }
    // The best start, if it has not settled within the screen, is taken on from where it stopped.
    if (best.status == GSL_EMAXITER && !best.parameters.empty() && !(control.interrupted && control.interrupted())) {
      Attempt on = Run(problem, best.parameters, kMaxIterations - kScreenIterations);
      if (on.status == GSL_SUCCESS || on.chi_square <= best.chi_square) best = std::move(on);
    }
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
