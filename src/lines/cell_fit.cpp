#include "lines/cell_fit.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit_nlinear.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "lines/cell.h"
#include "lines/group_fit.h"
#include "lines/voigt.h"
#include "numeric/constants.h"

namespace tarnix {
namespace {

// A group's stretch, as FitLines makes it: each line's estimated FWHM this many times on either side, and
// at least kMinimumMargin degrees or kMinimumPoints steps.
constexpr double kWindowFwhms = 5.0;
constexpr double kMinimumMargin = 0.1;
constexpr double kMinimumPoints = 6.0;
// The widest a line's start may be, degrees: what the search measures at an absent reflection is noise.
constexpr double kWidestStart = 1.5;
// Noise of corrected points is correlated over this many of the local scale at most.
constexpr double kCorrelationScales = 2.0;
// A reflection whose area is not this many of its errors above 0 is absent; so many rounds of dropping.
constexpr double kAbsentErrors = 3.0;
constexpr int kAbsentRounds = 4;
// The cell has settled when a step moves each value by less than this fraction of its error.
constexpr double kSettled = 0.01;
constexpr int kCellSteps = 12;
// The first cell rests on the groups of at most this many lines.
constexpr std::size_t kStartGroupLines = 3;
// Reflections closer than this many of the local scale (the resolution) are one line: no fit divides them.
constexpr double kDividedScales = 0.25;
// As FitLines flags its lines.
constexpr double kOverlapFraction = 0.5;
constexpr double kNarrowErrors = 2.0;
constexpr double kSharperShare = 0.1;

using Matrix = std::vector<double>;  // row by row

std::string Format(const char* format, double a, double b = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// X^T Y for X (n x p) and Y (n x q).
Matrix CrossProduct(const Matrix& x, std::size_t p, const Matrix& y, std::size_t q, std::size_t n) {
  Matrix out(p * q, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t r = 0; r < p; ++r) {
      const double a = x[i * p + r];
      for (std::size_t c = 0; c < q; ++c) out[r * q + c] += a * y[i * q + c];
    }
  }
  return out;
}

// X (n x p) times Y (p x q).
Matrix Product(const Matrix& x, const Matrix& y, std::size_t n, std::size_t p, std::size_t q) {
  Matrix out(n * q, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < p; ++k) {
      const double a = x[i * p + k];
      for (std::size_t c = 0; c < q; ++c) out[i * q + c] += a * y[k * q + c];
    }
  }
  return out;
}

// The inverse of a symmetric positive definite matrix by Cholesky; empty when it is not.
Matrix Inverse(Matrix m, std::size_t p) {
  gsl_matrix_view view = gsl_matrix_view_array(m.data(), p, p);
  if (gsl_linalg_cholesky_decomp1(&view.matrix) != GSL_SUCCESS) return {};
  if (gsl_linalg_cholesky_invert(&view.matrix) != GSL_SUCCESS) return {};
  return m;
}

// X^T G X for X (n x p), G the Toeplitz matrix of `gamma` (0 beyond its end).
Matrix Sandwich(const Matrix& x, std::size_t p, std::size_t n, const std::vector<double>& gamma) {
  Matrix out(p * p, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < gamma.size() && i + k < n; ++k) {
      const double* a = &x[i * p];
      const double* b = &x[(i + k) * p];
      for (std::size_t r = 0; r < p; ++r) {
        for (std::size_t c = 0; c < p; ++c) {
          const double term = gamma[k] * a[r] * b[c];
          out[r * p + c] += term;
          if (k > 0) out[c * p + r] += term;
        }
      }
    }
  }
  return out;
}

// The autocovariance of normalised residuals at lags 0..lags over the degrees of freedom, tapered by
// Bartlett's window so that its Toeplitz matrix stays positive; at lag 0 the reduced chi-square.
std::vector<double> Autocovariance(const std::vector<double>& r, std::size_t dof, std::size_t lags) {
  lags = std::min(lags, r.size() / 4);
  std::vector<double> gamma(lags + 1, 0.0);
  for (std::size_t k = 0; k <= lags; ++k) {
    double sum = 0;
    for (std::size_t i = 0; i + k < r.size(); ++i) sum += r[i] * r[i + k];
    gamma[k] = sum / static_cast<double>(dof) * (1 - static_cast<double>(k) / static_cast<double>(lags + 1));
  }
  return gamma;
}

// The Gaussian width kept above a floor, the Lorentzian kept where the continued profile stays a sharpened
// Gaussian: the bounds FitGroup keeps.
double Gaussian(double p, double floor) { return std::max(std::fabs(p), floor); }
double Lorentzian(double p, double gaussian) { return std::max(p, -0.4 * gaussian); }

// One line of the table: the reflections of the cell there (one, or several closer than a fit can
// divide).
struct CellLine {
  std::vector<Reflection> reflections;
  std::string Name() const {
    std::string name;
    for (const Reflection& r : reflections) name += (name.empty() ? "" : "/") + r.Name();
    return name;
  }
  std::size_t top = 0;  // the point nearest to it
  double start_height = 0, start_fwhm = 0;
};

// A group of lines whose stretches overlap, fitted with their positions given.
struct Group {
  std::vector<std::size_t> members;  // into the lines, in order of angle
  GroupSamples samples;
  double centre = 0, min_gaussian = 0;
  std::size_t lags = 0;
  std::vector<double> positions;  // where the cell puts the members
  std::vector<double> theta;      // area, Gaussian, Lorentzian of each member, then background and slope
  bool converged = false;
  double chi_square = 0;
  std::size_t dof = 0;
  Matrix a;                   // df/dtheta at the solution (n x m), f = (model - data) / sigma
  Matrix d;                   // df/dposition (n x members)
  std::vector<double> f;      // at the solution
  std::size_t Parameters() const { return 3 * members.size() + 2; }
  // Whether a member's width is held at its bound (no fit, or one with a line sharper than any).
  bool AtBound() const {
    if (theta.empty()) return true;
    for (std::size_t k = 0; k < members.size(); ++k) {
      const double pg = theta[3 * k + 1];
      if (std::fabs(pg) <= min_gaussian || theta[3 * k + 2] <= -0.4 * Gaussian(pg, min_gaussian)) return true;
    }
    return false;
  }
};

double GroupValue(const Group& g, const double* theta, const std::vector<double>& positions, double x) {
  const std::size_t n = g.members.size();
  double sum = theta[3 * n] + theta[3 * n + 1] * (x - g.centre);
  for (std::size_t k = 0; k < n; ++k) {
    const double gw = Gaussian(theta[3 * k + 1], g.min_gaussian);
    sum += theta[3 * k] * Voigt(x - positions[k], gw, Lorentzian(theta[3 * k + 2], gw));
  }
  return sum;
}

int TiedResiduals(const gsl_vector* p, void* data, gsl_vector* f) {
  const Group& g = *static_cast<const Group*>(data);
  for (std::size_t i = 0; i < g.samples.angle.size(); ++i) {
    const double m = GroupValue(g, p->data, g.positions, g.samples.angle[i]);
    if (!std::isfinite(m)) return GSL_EDOM;
    gsl_vector_set(f, i, (m - g.samples.intensity[i]) / g.samples.sigma[i]);
  }
  return GSL_SUCCESS;
}

// df/dtheta, and into `d_position` (when given, samples x members) df/dposition, through the bounds on
// the widths: where a bound holds, the width does not follow its parameter.
void TiedJacobian(const Group& g, const double* theta, gsl_matrix* j, std::vector<double>* d_position) {
  const std::size_t n = g.members.size();
  for (std::size_t i = 0; i < g.samples.angle.size(); ++i) {
    const double x = g.samples.angle[i], weight = 1 / g.samples.sigma[i];
    for (std::size_t k = 0; k < n; ++k) {
      const double pg = theta[3 * k + 1], pl = theta[3 * k + 2];
      const double gw = Gaussian(pg, g.min_gaussian), lw = Lorentzian(pl, gw);
      const bool g_free = std::fabs(pg) > g.min_gaussian, l_free = pl > -0.4 * gw;
      const VoigtValue v = VoigtAndDerivatives(x - g.positions[k], gw, lw);
      const double d_gw = v.d_gaussian + (l_free ? 0.0 : -0.4 * v.d_lorentzian);
      if (j != nullptr) {
        gsl_matrix_set(j, i, 3 * k, v.value * weight);
        gsl_matrix_set(j, i, 3 * k + 1, g_free ? theta[3 * k] * d_gw * (pg < 0 ? -1 : 1) * weight : 0.0);
        gsl_matrix_set(j, i, 3 * k + 2, l_free ? theta[3 * k] * v.d_lorentzian * weight : 0.0);
      }
      if (d_position != nullptr) (*d_position)[i * n + k] = theta[3 * k] * v.d_position * weight;
    }
    if (j != nullptr) {
      gsl_matrix_set(j, i, 3 * n, weight);
      gsl_matrix_set(j, i, 3 * n + 1, (x - g.centre) * weight);
    }
  }
}

int TiedDerivatives(const gsl_vector* p, void* data, gsl_matrix* j) {
  TiedJacobian(*static_cast<const Group*>(data), p->data, j, nullptr);
  return GSL_SUCCESS;
}

// Fits the group's own parameters from `start` with its positions held; keeps the result when its
// chi-square is the least so far (or there is none yet). Returns whether the fit converged.
bool FitTiedFrom(Group& g, std::vector<double> start, bool keep_better_only) {
  const std::size_t n = g.samples.angle.size(), m = start.size();
  gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
  params.trs = gsl_multifit_nlinear_trs_lm;
  params.scale = gsl_multifit_nlinear_scale_more;
  gsl_multifit_nlinear_workspace* work = gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, n, m);
  if (work == nullptr) return false;
  gsl_multifit_nlinear_fdf fdf{};
  fdf.f = TiedResiduals;
  fdf.df = TiedDerivatives;
  fdf.n = n;
  fdf.p = m;
  fdf.params = &g;
  gsl_vector_view x0 = gsl_vector_view_array(start.data(), m);
  bool converged = false;
  if (gsl_multifit_nlinear_init(&x0.vector, &fdf, work) == GSL_SUCCESS) {
    int info = 0;
    const int status = gsl_multifit_nlinear_driver(200, 1e-10, 1e-10, 0.0, nullptr, nullptr, &info, work);
    const gsl_vector* f = gsl_multifit_nlinear_residual(work);
    double chi_square = 0;
    gsl_blas_ddot(f, f, &chi_square);
    if (std::isfinite(chi_square) && (!keep_better_only || g.theta.empty() || chi_square < g.chi_square)) {
      const gsl_vector* x = gsl_multifit_nlinear_position(work);
      const gsl_matrix* j = gsl_multifit_nlinear_jac(work);
      g.theta.assign(x->data, x->data + m);
      g.chi_square = chi_square;
      g.converged = status == GSL_SUCCESS;
      g.f.assign(f->data, f->data + n);
      g.a.resize(n * m);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < m; ++c) g.a[i * m + c] = gsl_matrix_get(j, i, c);
      }
      converged = g.converged;
    }
  }
  gsl_multifit_nlinear_free(work);
  return converged;
}

// Fits the group at `positions`: from its last solution, or, the first time, from each line's start
// width divided three ways between its Gaussian and Lorentzian parts (as FitGroup starts).
void FitTied(Group& g, const std::vector<CellLine>& lines, const std::vector<double>& positions) {
  g.positions = positions;
  const std::size_t n = g.samples.angle.size(), members = g.members.size();
  if (!g.theta.empty()) FitTiedFrom(g, g.theta, false);
  // A width held at its bound has no slope to leave it by: such a fit, or none, starts afresh as well.
  if (g.AtBound()) {
    for (double share : {0.2, 0.5, 0.8}) {
      std::vector<double> start;
      for (std::size_t k : g.members) {
        const double fwhm = lines[k].start_fwhm, l = share * fwhm, rest = fwhm - 0.5346 * l;
        // FWHM ~ 0.5346 L + sqrt(0.2166 L^2 + G^2) (Olivero and Longbothum), solved for G.
        const double gw = std::max(std::sqrt(std::max(rest * rest - 0.2166 * l * l, 0.0)), g.min_gaussian);
        start.insert(start.end(), {lines[k].start_height / VoigtPeak(gw, l), gw, l});
      }
      // The background from the ends of the stretch, less what the lines put there.
      start.insert(start.end(), {0.0, 0.0});
      const double first = g.samples.intensity.front() - GroupValue(g, start.data(), positions, g.samples.angle.front());
      const double last = g.samples.intensity.back() - GroupValue(g, start.data(), positions, g.samples.angle.back());
      start[3 * members] = 0.5 * (first + last);
      start[3 * members + 1] = (last - first) / (g.samples.angle.back() - g.samples.angle.front());
      FitTiedFrom(g, start, true);
    }
  }
  g.dof = n > g.Parameters() ? n - g.Parameters() : 0;
  g.d.assign(n * members, 0.0);
  if (!g.theta.empty()) TiedJacobian(g, g.theta.data(), nullptr, &g.d);
}

// Where the cell of free values q puts each line, and dposition/dq (lines x q) by central differences.
std::vector<double> Positions(const Lattice& lattice, const std::vector<double>& q, double wavelength,
                              const std::vector<CellLine>& lines, Matrix* jacobian) {
  const auto place = [&](const std::vector<double>& free) {
    const CellValues cell = lattice.Cell(free);
    std::vector<double> at;
    for (const CellLine& l : lines) {
      // Reflections too close to divide are one line at the mean of their angles.
      double sum = 0;
      for (const Reflection& r : l.reflections) {
        sum += BraggAngle(1 / std::sqrt(InverseSquareSpacing(cell, r.forms[0])), wavelength);
      }
      at.push_back(sum / static_cast<double>(l.reflections.size()));
    }
    return at;
  };
  const std::vector<double> at = place(q);
  if (jacobian != nullptr) {
    jacobian->assign(lines.size() * q.size(), 0.0);
    for (std::size_t j = 0; j < q.size(); ++j) {
      std::vector<double> up = q, down = q;
      const double h = 1e-6 * std::fabs(q[j]);
      up[j] += h;
      down[j] -= h;
      const std::vector<double> a = place(up), b = place(down);
      for (std::size_t k = 0; k < lines.size(); ++k) (*jacobian)[k * q.size() + j] = (a[k] - b[k]) / (2 * h);
    }
  }
  return at;
}

std::vector<double> Pick(const std::vector<double>& all, const std::vector<std::size_t>& members) {
  std::vector<double> out;
  for (std::size_t k : members) out.push_back(all[k]);
  return out;
}

// A group's part of the reduced normal equations: P = (1 - A (A^T A)^-1 A^T) B with B = D dpos/dq, and
// K = (A^T A)^-1 A^T B. False when the group's normal matrix is singular.
struct Reduced {
  Matrix p, k, inverse;  // P (n x q), K (m x q), (A^T A)^-1
};
bool Reduce(const Group& g, const Matrix& position_jacobian, std::size_t q, Reduced* out) {
  const std::size_t n = g.samples.angle.size(), m = g.Parameters(), members = g.members.size();
  if (g.theta.empty() || g.dof == 0) return false;
  Matrix jpos(members * q);
  for (std::size_t k = 0; k < members; ++k) {
    for (std::size_t j = 0; j < q; ++j) jpos[k * q + j] = position_jacobian[g.members[k] * q + j];
  }
  const Matrix b = Product(g.d, jpos, n, members, q);
  Matrix normal = CrossProduct(g.a, m, g.a, m, n);
  // A width held at its bound has a column of zeros: it is no parameter there, and a 1 on the diagonal
  // keeps it out of the inverse (its row of A^T B and of the covariance stays 0).
  for (std::size_t c = 0; c < m; ++c) {
    if (normal[c * m + c] == 0) normal[c * m + c] = 1;
  }
  out->inverse = Inverse(std::move(normal), m);
  if (out->inverse.empty()) return false;
  out->k = Product(out->inverse, CrossProduct(g.a, m, b, q, n), m, m, q);
  const Matrix projected = Product(g.a, out->k, n, m, q);
  out->p = b;
  for (std::size_t i = 0; i < n * q; ++i) out->p[i] -= projected[i];
  return true;
}

void Flag(Line& line, unsigned flag, const std::string& why) {
  line.flags |= flag;
  if (!line.note.empty()) line.note += "; ";
  line.note += why;
}

// The standard error of value(area, Gaussian, Lorentzian) from their covariance (3 x 3), by the gradient
// in central differences.
template <typename F>
double Propagated(F value, const double* p, const Matrix& cov) {
  double gradient[3];
  for (int i = 0; i < 3; ++i) {
    const double h = 1e-6 * std::max(std::fabs(p[i]), p[1]);
    double up[3] = {p[0], p[1], p[2]}, down[3] = {p[0], p[1], p[2]};
    up[i] += h;
    down[i] -= h;
    gradient[i] = (value(up) - value(down)) / (2 * h);
  }
  double variance = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) variance += gradient[i] * gradient[j] * cov[static_cast<std::size_t>(i * 3 + j)];
  }
  return std::sqrt(std::max(variance, 0.0));
}

// Where the run of the rounds stands: the lines, their groups, the cell.
struct CellRun {
  const SearchPattern& p;
  const Correction& correction;
  const LineOptions& options;
  Lattice lattice;
  std::vector<double> q;  // the free values of the cell
  std::vector<CellLine> lines;
  std::vector<Group> groups;
  Matrix cell_covariance;
  bool settled = false;

  // Groups of lines whose stretches overlap, with their samples.
  void MakeGroups(const std::vector<double>& positions) {
    groups.clear();
    std::vector<double> lo, hi;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const std::size_t t = lines[k].top;
      const double step = t + 1 < p.angle.size() ? p.angle[t + 1] - p.angle[t] : p.angle[t] - p.angle[t - 1];
      const double margin = std::max({kWindowFwhms * lines[k].start_fwhm, kMinimumMargin, kMinimumPoints * step});
      lo.push_back(positions[k] - margin);
      hi.push_back(positions[k] + margin);
    }
    for (std::size_t a = 0; a < lines.size();) {
      std::size_t b = a + 1;
      double top = hi[a];
      while (b < lines.size() && lo[b] < top) top = std::max(top, hi[b++]);
      Group g;
      double narrowest = INFINITY;
      for (std::size_t k = a; k < b; ++k) {
        g.members.push_back(k);
        narrowest = std::min(narrowest, p.scale[lines[k].top]);
      }
      const std::size_t begin =
          static_cast<std::size_t>(std::lower_bound(p.angle.begin(), p.angle.end(), lo[a]) - p.angle.begin());
      for (std::size_t i = begin; i < p.angle.size() && p.angle[i] <= top; ++i) {
        g.samples.angle.push_back(p.angle[i]);
        g.samples.intensity.push_back(p.intensity[i]);
        g.samples.sigma.push_back(p.sigma[i]);
      }
      g.min_gaussian = 0.02 * narrowest;
      if (!g.samples.angle.empty()) g.centre = 0.5 * (g.samples.angle.front() + g.samples.angle.back());
      const double step = (p.angle.back() - p.angle.front()) / static_cast<double>(p.angle.size() - 1);
      g.lags = static_cast<std::size_t>(std::ceil(kCorrelationScales * narrowest / step));
      groups.push_back(std::move(g));
      a = b;
    }
  }

  // A first cell from each group's fit with free positions: the cell that puts the lines where those fits
  // do, each position weighted by its error (Gauss-Newton on the few values of the cell).
  void StartFromFreePositions() {
    std::vector<double> at = Positions(lattice, q, options.wavelength, lines, nullptr);
    std::vector<double> fitted(lines.size(), NAN), weight(lines.size(), 0.0);
    for (const Group& g : groups) {
      // Lines alone or in small groups place a first cell well enough, and cheaply.
      if (g.members.size() > kStartGroupLines || g.samples.angle.size() <= 4 * g.members.size() + 2) continue;
      std::vector<VoigtLine> starts;
      for (std::size_t k : g.members) {
        const CellLine& l = lines[k];
        starts.push_back({at[k], l.start_height * l.start_fwhm * 1.2, l.start_fwhm, 0.0});
      }
      const GroupFitResult fit = FitGroup(g.samples, starts, g.min_gaussian);
      if (!fit.converged || fit.lines.size() != g.members.size()) continue;
      const double reduced = fit.chi_square / static_cast<double>(std::max<std::size_t>(fit.degrees_of_freedom, 1));
      for (std::size_t k = 0; k < g.members.size(); ++k) {
        const VoigtLine& v = fit.lines[k];
        const double area_error = std::sqrt(std::max(fit.Covariance(4 * k + 1, 4 * k + 1) * reduced, 0.0));
        const double variance = fit.Covariance(4 * k, 4 * k) * reduced;
        const std::size_t line = g.members[k];
        if (!(v.area > kAbsentErrors * area_error) || !(variance > 0) ||
            std::fabs(v.position - at[line]) > std::max(lines[line].start_fwhm, p.scale[lines[line].top])) {
          continue;
        }
        fitted[line] = v.position;
        weight[line] = 1 / variance;
      }
    }
    const std::size_t nq = q.size();
    std::size_t used = 0;
    for (double w : weight) used += w > 0;
    if (used < nq) return;
    for (int step = 0; step < 6; ++step) {
      Matrix jacobian;
      at = Positions(lattice, q, options.wavelength, lines, &jacobian);
      Matrix normal(nq * nq, 0.0);
      std::vector<double> rhs(nq, 0.0);
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!(weight[k] > 0) || !std::isfinite(at[k])) continue;
        for (std::size_t r = 0; r < nq; ++r) {
          rhs[r] += weight[k] * jacobian[k * nq + r] * (fitted[k] - at[k]);
          for (std::size_t c = 0; c < nq; ++c) normal[r * nq + c] += weight[k] * jacobian[k * nq + r] * jacobian[k * nq + c];
        }
      }
      const Matrix inverse = Inverse(normal, nq);
      if (inverse.empty()) return;
      for (std::size_t r = 0; r < nq; ++r) {
        for (std::size_t c = 0; c < nq; ++c) q[r] += inverse[r * nq + c] * rhs[c];
      }
    }
  }

  // Steps 2-4 of the header: the groups at the cell's positions, the cell from all of them, until settled.
  void Refine() {
    const std::size_t nq = q.size();
    settled = false;
    for (int step = 0; step <= kCellSteps; ++step) {
      Matrix jacobian;
      const std::vector<double> at = Positions(lattice, q, options.wavelength, lines, &jacobian);
      for (Group& g : groups) FitTied(g, lines, Pick(at, g.members));
      Matrix normal(nq * nq, 0.0), middle(nq * nq, 0.0);
      std::vector<double> rhs(nq, 0.0);
      for (const Group& g : groups) {
        // A group with a line sharper than any (a width at its bound) holds no line the cell can rest on.
        Reduced r;
        if (g.AtBound() || !Reduce(g, jacobian, nq, &r)) continue;
        const std::size_t n = g.samples.angle.size();
        const Matrix pp = CrossProduct(r.p, nq, r.p, nq, n);
        const Matrix pf = CrossProduct(r.p, nq, g.f, 1, n);
        const Matrix pgp = Sandwich(r.p, nq, n, Autocovariance(g.f, g.dof, g.lags));
        for (std::size_t i = 0; i < nq * nq; ++i) {
          normal[i] += pp[i];
          middle[i] += pgp[i];
        }
        for (std::size_t i = 0; i < nq; ++i) rhs[i] -= pf[i];
      }
      const Matrix inverse = Inverse(normal, nq);
      if (inverse.empty()) {
        cell_covariance.clear();
        return;
      }
      cell_covariance = Product(Product(inverse, middle, nq, nq, nq), inverse, nq, nq, nq);
      if (step == kCellSteps || settled) return;
      bool small = true;
      for (std::size_t r = 0; r < nq; ++r) {
        double move = 0;
        for (std::size_t c = 0; c < nq; ++c) move += inverse[r * nq + c] * rhs[c];
        q[r] += move;
        small = small && std::fabs(move) <= kSettled * std::sqrt(std::max(cell_covariance[r * nq + r], 0.0));
      }
      // One more pass fits the groups where the settled cell puts them and takes the covariance there.
      settled = small;
    }
  }

  // The table's lines from the groups' fits.
  std::vector<Line> TableLines(std::vector<std::size_t>* absent) const {
    const std::size_t nq = q.size();
    Matrix jacobian;
    const std::vector<double> at = Positions(lattice, q, options.wavelength, lines, &jacobian);
    std::vector<Line> out(lines.size());
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
      const Group& g = groups[gi];
      const std::size_t m = g.Parameters(), n = g.samples.angle.size();
      const bool at_end = g.samples.angle.empty() || g.samples.angle.front() <= p.angle.front() ||
                          g.samples.angle.back() >= p.angle.back();
      Reduced r;
      const bool reduced = Reduce(g, jacobian, nq, &r) && !cell_covariance.empty();
      Matrix cov;
      if (reduced) {
        // The group's own covariance with its noise, and the cell's carried through K.
        cov = Product(Product(r.inverse, Sandwich(g.a, m, n, Autocovariance(g.f, g.dof, g.lags)), m, m, m),
                      r.inverse, m, m, m);
        const Matrix carried = Product(Product(r.k, cell_covariance, m, nq, nq), [&] {
          Matrix kt(nq * m);
          for (std::size_t i = 0; i < m; ++i) {
            for (std::size_t j = 0; j < nq; ++j) kt[j * m + i] = r.k[i * nq + j];
          }
          return kt;
        }(), m, nq, m);
        for (std::size_t i = 0; i < m * m; ++i) cov[i] += carried[i];
      }
      const double reduced_chi_square = g.dof > 0 ? g.chi_square / static_cast<double>(g.dof) : NAN;
      for (std::size_t j = 0; j < g.members.size(); ++j) {
        const std::size_t k = g.members[j];
        Line& line = out[k];
        line.group = static_cast<int>(gi) + 1;
        line.hkl = lines[k].Name();
        line.position = at[k];
        line.resolution = correction.resolution.empty() ? 0.0 : correction.ResolutionAt(at[k]);
        if (at_end && (at[k] - kWindowFwhms * lines[k].start_fwhm < p.angle.front() ||
                       at[k] + kWindowFwhms * lines[k].start_fwhm > p.angle.back())) {
          Flag(line, kLineAtEnd, "reaches past an end of the pattern");
        }
        if (!reduced) {
          // A line of no area leaves its widths without any hold on the fit, and the group's normal matrix
          // singular: such a reflection is absent. Its area's error here is the one it would have alone.
          if (!g.theta.empty() && absent != nullptr) {
            double weight = 0;
            for (std::size_t i = 0; i < n; ++i) weight += g.a[i * m + 3 * j] * g.a[i * m + 3 * j];
            const double area_error = std::sqrt(g.chi_square / static_cast<double>(std::max<std::size_t>(g.dof, 1)) / weight);
            if (!(g.theta[3 * j] > kAbsentErrors * area_error)) absent->push_back(k);
          }
          Flag(line, kLinePoorFit, g.theta.empty() || g.dof == 0 ? "too few points to fit" : "the fit gives no line");
          continue;
        }
        double variance = 0;
        for (std::size_t a = 0; a < nq; ++a) {
          for (std::size_t b = 0; b < nq; ++b) {
            variance += jacobian[k * nq + a] * jacobian[k * nq + b] * cell_covariance[a * nq + b];
          }
        }
        line.position_error = std::sqrt(std::max(variance, 0.0));
        const double gw = Gaussian(g.theta[3 * j + 1], g.min_gaussian);
        const double v[3] = {g.theta[3 * j], gw, Lorentzian(g.theta[3 * j + 2], gw)};
        Matrix block(9);
        for (std::size_t a = 0; a < 3; ++a) {
          for (std::size_t b = 0; b < 3; ++b) block[a * 3 + b] = cov[(3 * j + a) * m + 3 * j + b];
        }
        const auto height = [](const double* x) { return x[0] * VoigtPeak(x[1], x[2]); };
        const auto fwhm = [](const double* x) { return VoigtFwhm(x[1], x[2]); };
        const auto breadth = [](const double* x) { return 1 / VoigtPeak(x[1], x[2]); };
        line.area = v[0];
        line.area_error = std::sqrt(std::max(block[0], 0.0));
        line.height = height(v);
        line.height_error = Propagated(height, v, block);
        line.fwhm = fwhm(v);
        line.fwhm_error = Propagated(fwhm, v, block);
        line.integral_breadth = breadth(v);
        line.integral_breadth_error = Propagated(breadth, v, block);
        line.gaussian_fwhm = v[1];
        line.gaussian_fwhm_error = std::sqrt(std::max(block[4], 0.0));
        line.lorentzian_fwhm = v[2];
        line.lorentzian_fwhm_error = std::sqrt(std::max(block[8], 0.0));
        const double w = line.resolution;
        const auto without = [w](double x) { return std::sqrt(std::max(x * x - w * w, 0.0)); };
        line.sample_gaussian_fwhm = without(v[1]);
        line.sample_gaussian_fwhm_error = without(v[1] + line.gaussian_fwhm_error) - line.sample_gaussian_fwhm;
        line.reduced_chi_square = reduced_chi_square;
        if (absent != nullptr && !(line.area > kAbsentErrors * line.area_error)) absent->push_back(k);
        if (!g.converged) {
          Flag(line, kLinePoorFit, "the fit did not converge");
        } else if (reduced_chi_square > options.max_reduced_chi_square) {
          Flag(line, kLinePoorFit, Format("the fit's reduced chi-square is %.3g", reduced_chi_square));
        }
        if (!(line.area > 0) || !std::isfinite(line.fwhm_error)) Flag(line, kLinePoorFit, "the fit gives no line");
        if (line.resolution > 0 && (line.fwhm + kNarrowErrors * line.fwhm_error < line.resolution ||
                                    line.gaussian_fwhm + kNarrowErrors * line.gaussian_fwhm_error < line.resolution)) {
          Flag(line, kLineNarrow, Format("narrower than the %.4g degrees the correction left", line.resolution));
        } else if (line.lorentzian_fwhm + kNarrowErrors * line.lorentzian_fwhm_error <
                   -kSharperShare * line.gaussian_fwhm) {
          Flag(line, kLineNarrow, "sharper than a Gaussian of its width");
        }
      }
    }
    for (std::size_t k = 1; k < out.size(); ++k) {
      Line& a = out[k - 1];
      Line& b = out[k];
      if (a.group != b.group || (a.flags & kLinePoorFit) || (b.flags & kLinePoorFit)) continue;
      if (b.position - a.position < kOverlapFraction * std::max(a.fwhm, b.fwhm)) {
        Flag(a, kLineOverlap, Format("too close to the line at %.4f degrees to be told apart", b.position));
        Flag(b, kLineOverlap, Format("too close to the line at %.4f degrees to be told apart", a.position));
      }
    }
    return out;
  }

  RefinedCell Refined(int used) const {
    RefinedCell cell;
    cell.system = SystemName(lattice.system);
    cell.centring = lattice.centring;
    const CellValues values = lattice.Cell(q);
    double* value[6] = {&cell.a, &cell.b, &cell.c, &cell.alpha, &cell.beta, &cell.gamma};
    double* error[6] = {&cell.a_error, &cell.b_error, &cell.c_error, &cell.alpha_error, &cell.beta_error,
                        &cell.gamma_error};
    for (int i = 0; i < 6; ++i) *value[i] = values[static_cast<std::size_t>(i)];
    const std::vector<int> free = lattice.FreeIndices();
    for (std::size_t j = 0; j < free.size(); ++j) {
      cell.free.emplace_back(CellValueName(free[j]));
      *error[free[j]] = cell_covariance.empty() ? NAN : std::sqrt(std::max(cell_covariance[j * q.size() + j], 0.0));
    }
    cell.lines = used;
    cell.converged = settled && !cell_covariance.empty();
    return cell;
  }
};

}  // namespace

LineTable FitCellLines(const SearchPattern& p, const Correction& correction, const LineOptions& options,
                       const std::function<double(std::size_t)>& reach) {
  CellValues given;
  const Lattice lattice = MakeLattice(options.cell, options.centring, &given);
  if (!(options.wavelength > 0 && std::isfinite(options.wavelength))) {
    throw Error("The lines of a cell need the K-alpha-1 wavelength that places them; none is known.");
  }
  LineTable table;
  CellRun run{p, correction, options, lattice, lattice.Free(given), {}, {}, {}, false};
  // Every reflection whose angle falls inside the pattern.
  const double last = std::min(p.angle.back(), 179.9);
  const double d_min = options.wavelength / (2 * std::sin(last / 2 / kDegreesPerRadian));
  double last_at = 0;
  for (Reflection& r : Reflections(lattice, given, d_min)) {
    const double at = BraggAngle(r.spacing, options.wavelength);
    if (!(at >= p.angle.front() && at <= p.angle.back())) continue;
    const FoundLine f = LineAt(p, at, reach);
    if (!run.lines.empty() && at - last_at < kDividedScales * p.scale[f.top]) {
      run.lines.back().reflections.push_back(std::move(r));
      continue;
    }
    last_at = at;
    CellLine line;
    line.reflections.push_back(std::move(r));
    line.top = f.top;
    line.start_height = std::max(f.height, p.sigma[f.top]);
    line.start_fwhm = std::clamp(f.fwhm, p.scale[f.top], std::max(kWidestStart, p.scale[f.top]));
    run.lines.push_back(std::move(line));
  }
  if (run.lines.empty()) {
    table.warnings.push_back(Format("No reflection of the cell falls inside the pattern (%.4g to %.4g degrees).",
                                    p.angle.front(), p.angle.back()));
    return table;
  }
  std::string absent_names;
  std::size_t absent_count = 0;
  for (int round = 0;; ++round) {
    run.MakeGroups(Positions(run.lattice, run.q, options.wavelength, run.lines, nullptr));
    if (round == 0) run.StartFromFreePositions();
    run.Refine();
    std::vector<std::size_t> absent;
    table.lines = run.TableLines(&absent);
    if (absent.empty() || round == kAbsentRounds) break;
    std::vector<CellLine> kept;
    for (std::size_t k = 0; k < run.lines.size(); ++k) {
      if (std::find(absent.begin(), absent.end(), k) == absent.end()) {
        kept.push_back(std::move(run.lines[k]));
      } else {
        absent_names += (absent_names.empty() ? "" : ", ") + run.lines[k].Name();
        ++absent_count;
      }
    }
    run.lines = std::move(kept);
    if (run.lines.empty()) {
      table.lines.clear();
      break;
    }
  }
  if (absent_count > 0) {
    table.warnings.push_back(Format("%.0f reflections of the cell are absent (an area under %g of its errors) and "
                                    "left out: ",
                                    static_cast<double>(absent_count), kAbsentErrors) +
                             absent_names + ".");
  }
  if (table.lines.empty()) {
    table.warnings.push_back("No reflection of the cell shows in the pattern: the cell gives no lines.");
    return table;
  }
  int used = 0;
  for (const Group& g : run.groups) {
    if (!g.AtBound() && g.dof > 0) used += static_cast<int>(g.members.size());
  }
  table.cell = run.Refined(used);
  if (!table.cell->converged) {
    table.warnings.push_back(Format("The cell did not settle in %.0f steps: its values and errors are the last "
                                    "step's.",
                                    static_cast<double>(kCellSteps)));
  }
  return table;
}

}  // namespace tarnix
