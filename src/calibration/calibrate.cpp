// The instrument fitted to a measured standard.
//
// The fit is of the measured pattern, not of a corrected one: near each of the standard's lines the model
// is the profile Tarnix's stages would remove (the product of their transforms, each stretched by its
// scale's slope at the line) convolved with the standard's own line, put where the cell, the wavelength,
// the zero error and the displacement put it. The points of a measured pattern are independent, with the
// errors of their counts, so the fit's covariance gives the values' errors directly; the points of a
// corrected pattern are correlated by the correction and would need that correlation modelled. The areas
// of the lines and a straight background under each group of lines enter linearly and are solved for at
// every step (variable projection), so the nonlinear fit has only the instrument's free values.
#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <numeric>

#include "deconvolution/counting_error.h"
#include "deconvolution/instrument_parameters.h"
#include "deconvolution/instrument_profile.h"
#include "deconvolution/run_context.h"
#include "deconvolution/stage_table.h"
#include "numeric/constants.h"
#include "numeric/fatal_error.h"
#include "numeric/fft.h"
#include "numeric/grid_array.h"

namespace tarnix {
namespace {

// A value Calibrate may free: how it is read from and written to an instrument, and the size of a
// typical change, which makes the fit's parameters of order 1. `width`: a width whose profile depends on
// its square, so that it is kept at its magnitude and started away from 0 (where its derivative is 0).
struct FreeValue {
  const char* name;
  double (*get)(const Instrument& p);
  void (*set)(Instrument& p, double value);
  double (*scale)(const Instrument& p);
  bool width;
};

bool HasAxialGeometry(const Instrument& p) { return p.soller_incident != 0.0 || p.soller_diffracted != 0.0; }

const std::vector<FreeValue>& FreeValues() {
  static const std::vector<FreeValue> values = {
      {"zero_error", [](const Instrument& p) { return p.zero_error; },
       [](Instrument& p, double v) { p.zero_error = v; }, [](const Instrument&) { return 0.01; }, false},
      {"specimen_displacement", [](const Instrument& p) { return p.specimen_displacement; },
       [](Instrument& p, double v) { p.specimen_displacement = v; },
       [](const Instrument& p) { return 5e-4 * p.gonio_radius; }, false},
      // Line 5, or with the geometry given both Soller angles in their ratio (the incident one is reported).
      {"axial",
       [](const Instrument& p) { return HasAxialGeometry(p) ? p.soller_incident : p.axial_divergence; },
       [](Instrument& p, double v) {
         if (!HasAxialGeometry(p)) {
           p.axial_divergence = v;
           return;
         }
         const double ratio = p.soller_incident != 0.0 ? p.soller_diffracted / p.soller_incident : 1.0;
         p.soller_incident = v;
         p.soller_diffracted = v * ratio;
       },
       [](const Instrument&) { return 0.5; }, true},
      {"receiving_slit_width", [](const Instrument& p) { return p.receiving_slit_width; },
       [](Instrument& p, double v) { p.receiving_slit_width = v; },
       [](const Instrument& p) { return 1e-3 * p.gonio_radius; }, true},
      {"source_width", [](const Instrument& p) { return p.source_width; },
       [](Instrument& p, double v) { p.source_width = v; }, [](const Instrument& p) { return 1e-3 * p.gonio_radius; },
       true},
      {"equatorial_angle", [](const Instrument& p) { return p.equatorial_angle; },
       [](Instrument& p, double v) { p.equatorial_angle = v; }, [](const Instrument&) { return 0.2; }, true},
      {"kalpha1_width", [](const Instrument& p) { return p.kalpha1_width; },
       [](Instrument& p, double v) { p.kalpha1_width = v; }, [](const Instrument&) { return 5e-5; }, true},
      {"penetration_depth", [](const Instrument& p) { return p.penetration_depth; },
       [](Instrument& p, double v) { p.penetration_depth = v; },
       [](const Instrument& p) { return 5e-4 * p.gonio_radius; }, true},
      {"sample_length", [](const Instrument& p) { return p.sample_length; },
       [](Instrument& p, double v) { p.sample_length = v; }, [](const Instrument& p) { return 0.02 * p.gonio_radius; },
       true},
  };
  return values;
}

// The points of one stretch of the pattern and the lines whose profiles lie in it.
struct Group {
  std::size_t first = 0, last = 0;  // points [first, last)
  std::vector<std::size_t> lines;   // indices into Problem::lines
  double centre = 0.0;
};

// The standard's own breadth: a Lorentzian of its crystallites' size, of integral breadth lambda / (L cos
// theta) and so FWHM (2/pi) lambda / (L cos theta), and a Gaussian of its microstrain, of integral breadth
// 4 e tan(theta). Fitted, unless fixed, as the two parameters after the instrument's free values: the
// inverse size (0: no size broadening, where the Lorentzian's width still moves linearly) and the strain
// (a width whose profile depends on its square, so started away from 0).
struct Breadth {
  double inverse_size = 0.0;  // 1/nm
  double strain = 0.0;
};
constexpr double kInverseSizeScale = 2e-4;  // 1/nm: a 5 um powder
constexpr double kStrainScale = 2e-5;

struct Problem {
  std::vector<double> angle, intensity, sigma;
  std::vector<double> lines;  // true 2-theta of the standard's lines, degrees
  double wavelength = 0.0;    // Angstrom
  Breadth breadth;            // the standard's breadth at parameter 0, or its fixed breadth
  bool fit_breadth = false;
  std::vector<Group> groups;
  Instrument start;
  std::vector<const FreeValue*> free;
  std::vector<double> origin;  // the free values at parameter 0
  std::size_t points = 0;
  FftPlans plans;
  std::vector<double> model;  // the last model evaluated, at every point of the groups
  // Of the last model evaluated, per line: its area (counts times degrees) and that area's standard error,
  // grown by the root of its group's reduced chi-square when that exceeds 1.
  std::vector<double> area, area_error;
  std::function<bool()> interrupted;  // CalibrationOptions::interrupted
  bool stopped = false;               // interrupted said yes: the fit stops without a result
};

Breadth BreadthAt(const Problem& problem, const gsl_vector* q) {
  Breadth b = problem.breadth;
  if (!problem.fit_breadth) return b;
  const std::size_t k = problem.free.size();
  b.inverse_size = std::fabs(b.inverse_size + kInverseSizeScale * gsl_vector_get(q, k));
  b.strain = std::fabs(b.strain + kStrainScale * gsl_vector_get(q, k + 1));
  return b;
}

// Whether the caller wants the calibration stopped (and, once it said so, for good).
bool Stopped(Problem& problem) {
  if (!problem.stopped && problem.interrupted && problem.interrupted()) problem.stopped = true;
  return problem.stopped;
}

Instrument InstrumentAt(const Problem& problem, const gsl_vector* q) {
  Instrument p = problem.start;
  for (std::size_t k = 0; k < problem.free.size(); ++k) {
    const FreeValue& v = *problem.free[k];
    double value = problem.origin[k] + v.scale(problem.start) * gsl_vector_get(q, k);
    if (v.width) value = std::fabs(value);
    v.set(p, value);
  }
  return p;
}

// Where a line of true angle `angle` is read: plus the zero error, less the displacement's 2 s cos(theta)/R.
double ReadAngle(const Instrument& p, double angle) {
  return angle + p.zero_error -
         2 * p.specimen_displacement / p.gonio_radius * std::cos(angle * kPi / 360) * kDegreesPerRadian;
}

// Linear interpolation in the samples a[0 .. n-1] at the fractional index t; 0 outside.
double Interpolate(const GridArray& a, std::uint32_t n, double t) {
  if (!(t >= 0 && t <= n - 1)) return 0.0;
  const std::uint32_t below = std::min(static_cast<std::uint32_t>(t), n - 2);
  const double frac = t - below;
  return a[below] * (1 - frac) + a[below + 1] * frac;
}

// The fine grid of one line: n samples at start + j h, degrees 2-theta, and its transforms.
struct LineGrid {
  double start, h;
  std::uint32_t n;
  const RealFft* fft;
};

// One stage's aberration applied to `profile`, as the stage models it: the intensity weighted by the
// scale's slope and the inverse Lorentz-polarization factor, carried to an even grid on the stage's own
// scale (the line's sample where it was, the spacing h over the slope at the line), convolved there with
// the stage's profile, carried back and unweighted. On the scale the aberration has one shape at every
// angle; carried exactly, the K-alpha-2 line lands where the scale's curvature puts it (at high angles
// some 0.008 degrees from where the slope at the line alone would).
void ApplyStage(const StageRow& stage, const InstrumentParameters& p, double read, const LineGrid& grid,
                GridArray& profile, GridArray& work) {
  const std::uint32_t n = grid.n;
  const double slope_at_line = stage.slope(p, read);
  const double hu = grid.h / slope_at_line;
  const double u_line = stage.scale(p, read);
  const double j_line = (read - grid.start) / grid.h;
  const auto x_at = [&](double j) { return grid.start + j * grid.h; };
  const auto inside = [](double x) { return x > 0 && x < 180; };
  for (std::uint32_t j = 0; j < n; ++j) {
    const double x = x_at(j);
    profile[j] = inside(x) ? profile[j] * stage.slope(p, x) / LorentzPolarization(x) : 0.0;
  }
  for (std::uint32_t j = 0; j < n; ++j) {
    // The angle of scale value u, by Newton's steps from the line's tangent.
    const double u = u_line + (j - j_line) * hu;
    double x = read + (u - u_line) * slope_at_line;
    for (int k = 0; k < 3 && inside(x); ++k) x += (u - stage.scale(p, x)) * stage.slope(p, x);
    work[j] = inside(x) ? Interpolate(profile, n, (x - grid.start) / grid.h) : 0.0;
  }
  grid.fft->Forward(work.data());
  const double dg = 1.0 / (n * hu);
  for (std::uint32_t k = 0; k <= n / 2; ++k) {
    double re;
    double im;
    stage.transform(p, dg * k, &re, &im);
    // Times the conjugate of the positive-exponent transform (numeric/fft.h has the negative one).
    const double a = work[2 * k];
    const double b = work[2 * k + 1];
    work[2 * k] = a * re + b * im;
    work[2 * k + 1] = b * re - a * im;
  }
  work[1] = 0.0;
  work[n + 1] = 0.0;
  grid.fft->Inverse(work.data());
  for (std::uint32_t j = 0; j < n; ++j) {
    const double x = x_at(j);
    profile[j] = inside(x) ? Interpolate(work, n, (stage.scale(p, x) - u_line) / hu + j_line) *
                                 LorentzPolarization(x) / stage.slope(p, x)
                           : 0.0;
  }
}

// The profile of one line read at `read`, at the points of the group, made as the stages' model makes
// it: the standard's own Lorentzian, then each stage's aberration from the last to the first. The grid's
// samples fall on the points of an evenly stepped scan.
void LineProfile(Problem& problem, const InstrumentParameters& p, const Group& group, double read,
                 double lorentzian, double gaussian, std::vector<double>& out) {
  const double step = (problem.angle[group.last - 1] - problem.angle[group.first]) /
                      std::max<double>(1.0, static_cast<double>(group.last - group.first - 1));
  LineGrid grid;
  grid.h = step / 4;
  // The grid reaches 3 degrees beyond the group either way, a whole number of samples before its first
  // point.
  grid.start = problem.angle[group.first] - std::round(3.0 / grid.h) * grid.h;
  const double span = problem.angle[group.last - 1] - grid.start + 3.0;
  grid.n = 1024;
  while (grid.n * grid.h < span && grid.n < (1u << 20)) grid.n *= 2;
  const std::uint32_t n = grid.n;
  grid.fft = &problem.plans.For(n);
  GridArray profile;
  GridArray work;
  profile.Resize(n + 2, "Could not allocate memory for the calibration's line profile");
  work.Resize(n + 2, "Could not allocate memory for the calibration's line profile");
  // The standard's line, moved to where it is read.
  const double dg = 1.0 / (n * grid.h);
  const double shift = read - grid.start;
  for (std::uint32_t k = 0; k <= n / 2; ++k) {
    const double g = dg * k;
    // The transforms of a Lorentzian and of a Gaussian of those FWHMs.
    const double damp = std::exp(-kPi * lorentzian * g - (kPi * gaussian * g) * (kPi * gaussian * g) /
                                                            (4 * std::log(2.0))) /
                        grid.h;
    profile[2 * k] = std::cos(kTwoPi * g * shift) * damp;
    profile[2 * k + 1] = -std::sin(kTwoPi * g * shift) * damp;
  }
  profile[1] = 0.0;
  profile[n + 1] = 0.0;
  grid.fft->Inverse(profile.data());
  const std::vector<StageRow>& stages = Stages();
  for (auto stage = stages.rbegin(); stage != stages.rend(); ++stage) {
    if (stage->runs(p)) ApplyStage(*stage, p, read, grid, profile, work);
  }
  out.resize(group.last - group.first);
  for (std::size_t i = group.first; i < group.last; ++i)
    out[i - group.first] = Interpolate(profile, n, (problem.angle[i] - grid.start) / grid.h);
}

// The group's areas and background by weighted linear least squares; its residuals (data - model)/sigma
// written to f from `offset`.
void GroupResiduals(Problem& problem, const Instrument& instrument, const InstrumentParameters& p,
                    const Breadth& breadth, const Group& group, std::size_t offset, gsl_vector* f) {
  const std::size_t n = group.last - group.first;
  const std::size_t m = group.lines.size() + 2;
  gsl_matrix* x = gsl_matrix_alloc(n, m);
  gsl_vector* y = gsl_vector_alloc(n);
  std::vector<double> profile;
  for (std::size_t j = 0; j < group.lines.size(); ++j) {
    const std::size_t line = group.lines[j];
    const double theta = problem.lines[line] * kPi / 360;
    const double lorentzian =
        2 / kPi * (problem.wavelength / 10) * breadth.inverse_size / std::cos(theta) * kDegreesPerRadian;
    // A Gaussian's FWHM is its integral breadth times 2 sqrt(ln 2 / pi).
    const double gaussian =
        2 * std::sqrt(std::log(2.0) / kPi) * 4 * breadth.strain * std::tan(theta) * kDegreesPerRadian;
    LineProfile(problem, p, group, ReadAngle(instrument, problem.lines[line]), lorentzian, gaussian, profile);
    for (std::size_t i = 0; i < n; ++i) gsl_matrix_set(x, i, j, profile[i] / problem.sigma[group.first + i]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = group.first + i;
    gsl_matrix_set(x, i, m - 2, 1.0 / problem.sigma[k]);
    gsl_matrix_set(x, i, m - 1, (problem.angle[k] - group.centre) / problem.sigma[k]);
    gsl_vector_set(y, i, problem.intensity[k] / problem.sigma[k]);
  }
  gsl_matrix* design = gsl_matrix_alloc(n, m);
  gsl_matrix_memcpy(design, x);
  gsl_vector* tau = gsl_vector_alloc(m);
  gsl_vector* coefficients = gsl_vector_alloc(m);
  gsl_vector* residual = gsl_vector_alloc(n);
  gsl_linalg_QR_decomp(x, tau);
  gsl_linalg_QR_lssolve(x, tau, y, coefficients, residual);
  gsl_blas_dgemv(CblasNoTrans, 1.0, design, coefficients, 0.0, residual);
  double chi2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double fitted = gsl_vector_get(residual, i);
    gsl_vector_set(f, offset + i, fitted - gsl_vector_get(y, i));
    problem.model[offset + i] = fitted * problem.sigma[group.first + i];
    chi2 += (fitted - gsl_vector_get(y, i)) * (fitted - gsl_vector_get(y, i));
  }
  // The areas' errors: the covariance of the coefficients is (R^T R)^-1, whose diagonal element j is the
  // squared length of row j of R^-1, that is of the solution v of R^T v = e_j.
  const double grow = std::sqrt(std::max(1.0, chi2 / std::max<double>(1.0, static_cast<double>(n - m))));
  gsl_matrix_const_view r = gsl_matrix_const_submatrix(x, 0, 0, m, m);
  for (std::size_t j = 0; j < group.lines.size(); ++j) {
    gsl_vector_set_basis(tau, j);
    gsl_blas_dtrsv(CblasUpper, CblasTrans, CblasNonUnit, &r.matrix, tau);
    problem.area[group.lines[j]] = gsl_vector_get(coefficients, j);
    problem.area_error[group.lines[j]] = gsl_blas_dnrm2(tau) * grow;
  }
  for (gsl_vector* v : {y, tau, coefficients, residual}) gsl_vector_free(v);
  gsl_matrix_free(x);
  gsl_matrix_free(design);
}

int Residuals(const gsl_vector* q, void* data, gsl_vector* f) {
  Problem& problem = *static_cast<Problem*>(data);
  const Instrument instrument = InstrumentAt(problem, q);
  const InstrumentParameters p(instrument);
  const Breadth breadth = BreadthAt(problem, q);
  std::size_t offset = 0;
  for (const Group& group : problem.groups) {
    // An evaluation of many groups takes a good part of a second: the question is asked before each.
    if (Stopped(problem)) return GSL_EBADFUNC;
    GroupResiduals(problem, instrument, p, breadth, group, offset, f);
    offset += group.last - group.first;
  }
  for (std::size_t i = 0; i < problem.points; ++i) {
    if (!std::isfinite(gsl_vector_get(f, i))) return GSL_EDOM;
  }
  return GSL_SUCCESS;
}

// The most lines of a standard inside the scan a calibration takes: each line's profile is made anew at
// every step of the fit, and a thousand lines keep a fit going for many minutes, where the reference
// powders give some 20 to 80.
constexpr std::size_t kMostLines = 200;

// gsl_multifit_nlinear_driver, step for step, with the caller asked between the steps whether to stop: the
// residuals' own question ends a step early (GSL_EBADFUNC), and this one ends the fit between steps.
int Drive(std::size_t max_steps, double xtol, double gtol, double ftol, int* info,
          gsl_multifit_nlinear_workspace* work, Problem& problem) {
  int status = GSL_CONTINUE;
  std::size_t step = 0;
  do {
    if (Stopped(problem)) return GSL_EBADFUNC;
    status = gsl_multifit_nlinear_iterate(work);
    if (Stopped(problem)) return GSL_EBADFUNC;
    // No step that lowers the cost on the first try: more steps will not find one.
    if (status == GSL_ENOPROG && step == 0) {
      *info = status;
      return GSL_EMAXITER;
    }
    ++step;
    status = gsl_multifit_nlinear_test(xtol, gtol, ftol, info, work);
  } while (status == GSL_CONTINUE && step < max_steps);
  // Converged to within the machine's precision.
  if (status == GSL_ETOLF || status == GSL_ETOLX || status == GSL_ETOLG) {
    *info = status;
    status = GSL_SUCCESS;
  }
  if (step >= max_steps && status != GSL_SUCCESS) status = GSL_EMAXITER;
  return status;
}

// The standard's lines inside the scan, a degree in from either end, and the groups of points around
// them: some 8 instrument widths either side of a line (at least 0.4 degrees), and on the high side its
// K-alpha-2 as well; groups that overlap are merged. Returns the number of lines inside the scan, those
// in groups of too few points to fit included.
std::size_t LinesAndGroups(Problem& problem, const Standard& standard, double wavelength) {
  const double low = problem.angle.front() + 1.0;
  const double high = problem.angle.back() - 1.0;
  const InstrumentParameters p(problem.start);
  std::vector<double> lines;
  for (double d : standard.d_spacings) {
    const double s = wavelength / (2 * d);
    if (!(s > 0 && s < 1)) continue;
    const double angle = 2 * std::asin(s) * kDegreesPerRadian;
    if (angle >= low && angle <= high) lines.push_back(angle);
  }
  std::sort(lines.begin(), lines.end());
  // Spacings the file gives twice are one line.
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  if (lines.size() > kMostLines) {
    FatalErrorFormat("The standard %s has %zu lines inside the scan (%.2f to %.2f degrees, at %g Angstrom); a "
                     "calibration takes at most %zu: give the standard's strongest lines, or scan a narrower "
                     "range.",
                     standard.name.c_str(), lines.size(), problem.angle.front(), problem.angle.back(), wavelength,
                     kMostLines);
  }
  struct Span {
    double from, to;
    std::vector<std::size_t> lines;
  };
  std::vector<Span> spans;
  for (double angle : lines) {
    const std::size_t index = problem.lines.size();
    problem.lines.push_back(angle);
    const double theta = angle * kPi / 360;
    const double width = std::max(0.4, 8 * InstrumentFwhm(p, angle, problem.plans));
    const double doublet = 2 * std::tan(theta) * std::fabs(problem.start.kalpha2_shift) * kDegreesPerRadian;
    Span span{angle - width, angle + width + doublet, {index}};
    if (!spans.empty() && span.from <= spans.back().to) {
      spans.back().to = std::max(spans.back().to, span.to);
      spans.back().lines.push_back(index);
    } else {
      spans.push_back(span);
    }
  }
  for (const Span& span : spans) {
    Group group;
    group.first = static_cast<std::size_t>(std::lower_bound(problem.angle.begin(), problem.angle.end(), span.from) -
                                           problem.angle.begin());
    group.last = static_cast<std::size_t>(std::upper_bound(problem.angle.begin(), problem.angle.end(), span.to) -
                                          problem.angle.begin());
    if (group.last < group.first + 3 * span.lines.size() + 5) continue;
    group.lines = span.lines;
    group.centre = 0.5 * (span.from + span.to);
    problem.groups.push_back(group);
    problem.points += group.last - group.first;
  }
  problem.area.assign(problem.lines.size(), 0.0);
  problem.area_error.assign(problem.lines.size(), 0.0);
  return lines.size();
}

std::string Plural(std::size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Why the fitted values describe no standard in the scan, or "" when they may: the lines of the standard
// are not where its cell puts them (fewer than half of them stand out of the noise at their fitted places,
// by five of their errors), or the fit moved them by a zero error or a displacement no diffractometer has.
std::string NotTheStandard(const Problem& problem, const Instrument& fitted, const Standard& standard,
                           double wavelength) {
  std::size_t found = 0;
  for (std::size_t line = 0; line < problem.area.size(); ++line)
    found += problem.area[line] > 5 * problem.area_error[line] ? 1 : 0;
  const std::size_t lines = problem.area.size();
  char text[640];
  const std::string check = "Check that the scan is of " + standard.name +
                            ", the wavelength and the scan's angles; no instrument file was written.";
  if (found == 0) {
    std::snprintf(text, sizeof text,
                  "The scan shows none of the %zu lines of the standard %s where its cell puts them at %g "
                  "Angstrom: no line stands out of the noise by five of its errors. %s",
                  lines, standard.name.c_str(), wavelength, check.c_str());
    return text;
  }
  if (2 * found < lines) {
    std::snprintf(text, sizeof text,
                  "Only %zu of the %zu lines of the standard %s stand out of the noise (by five of their "
                  "errors) where its cell puts them at %g Angstrom; a calibration needs at least half of them. "
                  "%s",
                  found, lines, standard.name.c_str(), wavelength, check.c_str());
    return text;
  }
  const double displacement_limit = 0.02 * fitted.gonio_radius;
  if (std::fabs(fitted.zero_error) > 0.5 || std::fabs(fitted.specimen_displacement) > displacement_limit) {
    std::snprintf(text, sizeof text,
                  "The fit puts the standard %s's lines where a zero error of %.4g degrees and a specimen "
                  "displacement of %.4g would, beyond any diffractometer's (0.5 degrees, and 2 %% of the "
                  "goniometer radius: %.4g): its lines are not where its cell puts them at %g Angstrom. %s",
                  standard.name.c_str(), fitted.zero_error, fitted.specimen_displacement, displacement_limit,
                  wavelength, check.c_str());
    return text;
  }
  return "";
}

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::vector<std::string> CalibrationValueNames() {
  std::vector<std::string> names;
  for (const FreeValue& v : FreeValues()) names.emplace_back(v.name);
  return names;
}

Calibration Calibrate(const Pattern& scan, const Instrument& start, const Standard& standard,
                      const CalibrationOptions& options) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { gsl_set_error_handler_off(); });
  if (!(options.wavelength > 0 && std::isfinite(options.wavelength))) {
    FatalErrorFormat("The wavelength is %g; give the K-alpha-1 wavelength in Angstrom to calibrate.",
                     options.wavelength);
  }
  if (options.free.empty()) FatalError("No value is freed: name at least one to calibrate.");
  RefuseImpossibleParameters(start, "the start instrument");
  Problem problem;
  problem.start = start;
  problem.interrupted = options.interrupted;
  for (const std::string& name : options.free) {
    const FreeValue* found = nullptr;
    for (const FreeValue& v : FreeValues()) found = name == v.name ? &v : found;
    if (found == nullptr) {
      FatalErrorFormat("There is no value %s to calibrate; the values are %s.", name.c_str(),
                       Join(CalibrationValueNames()).c_str());
    }
    if (std::find(problem.free.begin(), problem.free.end(), found) != problem.free.end()) {
      FatalErrorFormat("The value %s is freed twice.", name.c_str());
    }
    problem.free.push_back(found);
    double origin = found->get(start);
    // A width's profile changes with its square: at 0 it would not move.
    if (found->width && origin == 0.0) origin = found->scale(start);
    problem.origin.push_back(origin);
  }

  // The points in order of angle, with the errors of counts where none are given.
  const std::size_t n = scan.angle.size();
  if (scan.intensity.size() != n || (!scan.sigma.empty() && scan.sigma.size() != n)) {
    FatalError("The standard's scan needs one intensity (and one error, if any) per angle.");
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scan.angle[a] < scan.angle[b]; });
  for (std::size_t i : order) {
    const double sigma = scan.sigma.empty() ? CountingError(scan.intensity[i]) : scan.sigma[i];
    if (!(std::isfinite(scan.angle[i]) && std::isfinite(scan.intensity[i]) && sigma > 0 && std::isfinite(sigma)))
      continue;
    if (!problem.angle.empty() && scan.angle[i] <= problem.angle.back()) continue;
    problem.angle.push_back(scan.angle[i]);
    problem.intensity.push_back(scan.intensity[i]);
    problem.sigma.push_back(sigma);
  }
  if (problem.angle.size() < 20) FatalError("The standard's scan has fewer than 20 usable points.");
  problem.wavelength = options.wavelength;
  problem.fit_breadth = !options.fix_standard;
  problem.breadth.inverse_size = standard.size > 0 ? 1 / standard.size : 0.0;
  problem.breadth.strain = standard.strain;
  if (problem.fit_breadth && problem.breadth.strain == 0.0) problem.breadth.strain = kStrainScale;
  const std::size_t inside = LinesAndGroups(problem, standard, options.wavelength);
  std::size_t fitted_lines = 0;
  for (const Group& g : problem.groups) fitted_lines += g.lines.size();
  const std::size_t p = problem.free.size() + (problem.fit_breadth ? 2 : 0);
  if (fitted_lines < p + 2) {
    const std::string crowded =
        fitted_lines < inside ? " (of " + std::to_string(inside) + ", the others too close together to fit)" : "";
    FatalErrorFormat(
        "The standard %s has %s inside the scan%s (%.2f to %.2f degrees, at %g Angstrom), too few to "
        "determine %s%s: a fit needs two lines more than the values it fits. Free fewer values or scan a "
        "wider range.",
        standard.name.c_str(), Plural(fitted_lines, "line").c_str(), crowded.c_str(), problem.angle.front(),
        problem.angle.back(), options.wavelength, Plural(problem.free.size(), "value").c_str(),
        problem.fit_breadth ? " and the standard's size and strain" : "");
  }
  problem.model.assign(problem.points, 0.0);

  gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
  params.trs = gsl_multifit_nlinear_trs_lm;
  params.h_df = 1e-5;
  gsl_multifit_nlinear_workspace* work =
      gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, problem.points, p);
  gsl_multifit_nlinear_fdf fdf{};
  fdf.f = Residuals;
  fdf.df = nullptr;
  fdf.fvv = nullptr;
  fdf.n = problem.points;
  fdf.p = p;
  fdf.params = &problem;
  gsl_vector* q0 = gsl_vector_calloc(p);
  int info = 0;
  int status = gsl_multifit_nlinear_init(q0, &fdf, work);
  if (status == GSL_SUCCESS) status = Drive(100, 1e-9, 1e-9, 0.0, &info, work, problem);
  gsl_vector_free(q0);
  if (problem.stopped) {
    gsl_multifit_nlinear_free(work);
    FatalError("The calibration was interrupted.");
  }
  if (status != GSL_SUCCESS && status != GSL_EMAXITER) {
    gsl_multifit_nlinear_free(work);
    FatalErrorFormat("The fit of the instrument to the standard %s failed (%s): check the wavelength, the "
                     "standard and the start instrument.",
                     standard.name.c_str(), gsl_strerror(status));
  }
  gsl_vector* q = gsl_vector_alloc(p);
  gsl_vector_memcpy(q, gsl_multifit_nlinear_position(work));
  // The model and residuals at the solution (the driver's last evaluation may have been a trial step).
  gsl_vector* f = gsl_vector_alloc(problem.points);
  Residuals(q, &problem, f);
  if (problem.stopped) {
    gsl_vector_free(f);
    gsl_vector_free(q);
    gsl_multifit_nlinear_free(work);
    FatalError("The calibration was interrupted.");
  }
  double chi2 = 0;
  gsl_blas_ddot(f, f, &chi2);
  const gsl_matrix* jacobian = gsl_multifit_nlinear_jac(work);
  gsl_matrix* covariance = gsl_matrix_alloc(p, p);
  gsl_multifit_nlinear_covar(jacobian, 0.0, covariance);

  Calibration result;
  result.instrument = InstrumentAt(problem, q);
  const std::string not_the_standard = NotTheStandard(problem, result.instrument, standard, options.wavelength);
  const double dof = static_cast<double>(problem.points) -
                     static_cast<double>(p + 2 * problem.groups.size() + fitted_lines);
  result.reduced_chi2 = chi2 / std::max(1.0, dof);
  const double grow = std::sqrt(std::max(1.0, result.reduced_chi2));
  // A value the lines do not determine: its column of the Jacobian is 0 (it changes nothing), or it is
  // all but one with another (the two change the same).
  // The standard's breadths are exempt: a strain of 0, where a Gaussian's width changes nothing, is a
  // finding.
  std::vector<std::string> refusals;
  for (std::size_t k = 0; k < problem.free.size(); ++k) {
    gsl_vector_const_view column = gsl_matrix_const_column(jacobian, k);
    if (!(gsl_blas_dnrm2(&column.vector) > 1e-6)) {
      refusals.push_back(std::string(problem.free[k]->name) + " changes nothing in the standard's pattern");
    }
  }
  std::vector<std::string> names;
  for (const FreeValue* v : problem.free) names.emplace_back(v->name);
  if (problem.fit_breadth) names.insert(names.end(), {"standard_size", "standard_strain"});
  result.correlation.assign(p, std::vector<double>(p, 0.0));
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j < p; ++j) {
      // A value the fit left out of its covariance (a strain of 0) has a variance of 0: no correlation.
      const double variances = gsl_matrix_get(covariance, i, i) * gsl_matrix_get(covariance, j, j);
      const double c = variances > 0 ? gsl_matrix_get(covariance, i, j) / std::sqrt(variances) : 0.0;
      result.correlation[i][j] = c;
      if (i < j && std::fabs(c) > 0.999) {
        char text[256];
        std::snprintf(text, sizeof text, "%s and %s change the standard's pattern alike (correlation %.4f)",
                      names[i].c_str(), names[j].c_str(), c);
        refusals.emplace_back(text);
      }
    }
  }
  for (std::size_t k = 0; k < problem.free.size(); ++k) {
    const FreeValue& v = *problem.free[k];
    CalibratedValue value;
    value.name = v.name;
    value.value = v.get(result.instrument);
    value.error = v.scale(start) * std::sqrt(gsl_matrix_get(covariance, k, k)) * grow;
    result.values.push_back(value);
  }
  if (problem.fit_breadth) {
    // The size is the inverse of the fitted inverse size; its error follows to first order.
    const Breadth breadth = BreadthAt(problem, q);
    const std::size_t k = problem.free.size();
    const double inverse_error = kInverseSizeScale * std::sqrt(gsl_matrix_get(covariance, k, k)) * grow;
    const double size = 1 / breadth.inverse_size;
    result.values.push_back({"standard_size", size, inverse_error * size * size});
    result.values.push_back(
        {"standard_strain", breadth.strain, kStrainScale * std::sqrt(gsl_matrix_get(covariance, k + 1, k + 1)) * grow});
  }
  for (const Group& g : problem.groups) {
    for (std::size_t i = g.first; i < g.last; ++i) {
      result.angle.push_back(problem.angle[i]);
      result.intensity.push_back(problem.intensity[i]);
      result.sigma.push_back(problem.sigma[i]);
    }
    for (std::size_t line : g.lines) result.line_positions.push_back(problem.lines[line]);
  }
  result.model = problem.model;
  if (status == GSL_EMAXITER) result.warnings.emplace_back("the fit stopped after 100 steps without settling");
  if (result.reduced_chi2 > 4) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "the fit leaves a reduced chi-square of %.1f: the model does not describe the standard well "
                  "(a value not freed, or a wrong wavelength or standard); the errors are grown by its root",
                  result.reduced_chi2);
    result.warnings.emplace_back(text);
  }
  gsl_matrix_free(covariance);
  gsl_vector_free(f);
  gsl_vector_free(q);
  gsl_multifit_nlinear_free(work);
  // Before the values the lines do not determine: a wrong standard leaves them undetermined too, and the
  // standard is what to mend.
  if (!not_the_standard.empty()) FatalError(not_the_standard.c_str());
  if (!refusals.empty()) {
    FatalErrorFormat("The standard %s's lines do not determine every freed value: %s. Free fewer values%s.",
                     standard.name.c_str(), Join(refusals).c_str(),
                     problem.fit_breadth ? ", or keep the standard's size and strain as its file gives them" : "");
  }
  return result;
}

}  // namespace tarnix
