// Crystallite size and microstrain from the widths of fitted lines: the Voigt Williamson-Hall analysis,
// and the plain one on total breadths beside it for comparison.

#include <gsl/gsl_fit.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "lines/voigt.h"
#include "numeric/constants.h"
#include "tarnix/tarnix.h"

namespace tarnix {
namespace {

// An estimate differs from 0 when it exceeds this many of its errors; bounds are set this many errors
// out.
constexpr double kDetermined = 2.0;
// A weighted fit whose points scatter this many times more (in variance) than their errors allow is
// warned of.
constexpr double kScatterWarning = 4.0;
// The Voigt model's residuals name the double-Voigt when the Lorentzian breadths' slope against s, or the
// Gaussian squares' intercept, exceeds this many of its errors (the errors grown by the scatter, so that
// lines that merely scatter do not make a trend).
constexpr double kTrend = 3.0;
// A Lorentzian width below 0 is noise about a width near 0 within this many of its errors, and refused
// beyond.
constexpr double kNegativeLorentzian = 3.0;

std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Text(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// A weighted straight line y = a + b x, or through the origin (y = b x; x = 1 for a weighted mean): the
// coefficients, their variances and covariance, and the scatter of the points about the line over what
// their errors allow (the reduced chi-square). The variances grow by the scatter where the points
// scatter more than their errors (Birge's ratio).
struct Linear {
  double a = 0, b = 0, var_a = 0, var_b = 0, cov = 0, scatter = 0;
  double error_a() const { return std::sqrt(var_a); }
  double error_b() const { return std::sqrt(var_b); }
};
Linear FitLine(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& sigma,
               bool intercept) {
  const std::size_t n = x.size();
  std::vector<double> weight(n);
  for (std::size_t i = 0; i < n; ++i) weight[i] = 1 / (sigma[i] * sigma[i]);
  Linear r;
  double chi2 = 0;
  if (intercept) {
    gsl_fit_wlinear(x.data(), 1, weight.data(), 1, y.data(), 1, n, &r.a, &r.b, &r.var_a, &r.cov, &r.var_b, &chi2);
  } else {
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < n; ++i) {
      sxy += weight[i] * x[i] * y[i];
      sxx += weight[i] * x[i] * x[i];
    }
    r.b = sxy / sxx;
    r.var_b = 1 / sxx;
    for (std::size_t i = 0; i < n; ++i) chi2 += weight[i] * std::pow(y[i] - r.b * x[i], 2);
  }
  const std::size_t parameters = intercept ? 2 : 1;
  if (n > parameters) {
    r.scatter = chi2 / static_cast<double>(n - parameters);
    if (r.scatter > 1) {
      r.var_a *= r.scatter;
      r.var_b *= r.scatter;
      r.cov *= r.scatter;
    }
  }
  return r;
}

// What a used line gives the fits, in reciprocal units (nm^-1): beta* = beta cos(theta) / lambda, s =
// 2 sin(theta) / lambda.
struct Breadths {
  double s = 0;
  double lorentz = 0, lorentz_error = 0;  // beta*_L as fitted (it may lie a little below 0)
  // The fitted Gaussian integral breadth, its error and the resolution's, radians 2-theta, and the factor
  // cos(theta) / lambda that makes them reciprocal.
  double gauss = 0, gauss_error = 0, resolution = 0, reciprocal = 0;
  double total = 0, total_error = 0;  // the sample line's whole integral breadth, reciprocal
};

// The sample's Gaussian breadths squared against s^2: (beta*_G)^2 = a + b s^2, a = 0 without `intercept`.
// Each square is the fitted breadth's less the resolution's and less the fit's variance, which the square
// of a noisy breadth adds on average. A square's error is that of the square of a normal variable about
// its expectation mu, sqrt(4 mu^2 sigma^2 + 2 sigma^4): with mu the measured breadth, lines that came out
// narrow by chance would weigh more and pull the strain down, so mu is taken from the fit itself (the
// resolution's square plus the fitted sample square), and the fit made again; four passes settle it.
Linear FitSquares(const std::vector<Breadths>& lines, bool intercept) {
  const std::size_t n = lines.size();
  std::vector<double> x(n), y(n), sigma(n), mu2(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Breadths& l = lines[i];
    const double r2 = l.reciprocal * l.reciprocal;
    x[i] = l.s * l.s;
    y[i] = (l.gauss * l.gauss - l.resolution * l.resolution - l.gauss_error * l.gauss_error) * r2;
    mu2[i] = l.gauss * l.gauss;
  }
  Linear fit;
  for (int pass = 0; pass < 4; ++pass) {
    for (std::size_t i = 0; i < n; ++i) {
      const double v = lines[i].gauss_error * lines[i].gauss_error;
      sigma[i] = std::sqrt(4 * mu2[i] * v + 2 * v * v) * lines[i].reciprocal * lines[i].reciprocal;
    }
    fit = FitLine(x, y, sigma, intercept);
    for (std::size_t i = 0; i < n; ++i) {
      const double r2 = lines[i].reciprocal * lines[i].reciprocal;
      mu2[i] = lines[i].resolution * lines[i].resolution + std::max(fit.a + fit.b * x[i], 0.0) / r2;
    }
  }
  return fit;
}

// The error of f(p, q) from the errors of p and q (independent), each by the secant over p +- sigma_p with
// p kept >= 0 (f of breadths that cannot be negative, whose estimates may be).
double PropagatedError(double (*f)(double, double), double p, double sp, double q, double sq) {
  const auto part = [](auto g, double x, double sx) {
    const double lo = std::max(x - sx, 0.0), hi = std::max(x + sx, 0.0);
    return hi > lo ? (g(hi) - g(lo)) / (hi - lo) * sx : 0.0;
  };
  const double dp = part([&](double x) { return f(x, std::max(q, 0.0)); }, p, sp);
  const double dq = part([&](double x) { return f(std::max(p, 0.0), x); }, q, sq);
  return std::hypot(dp, dq);
}

// The size's integral breadth from beta_SL and beta_SG^2, and the total strain e = VoigtBreadth(e_G, e_L)
// from 2 e_L and 4 e_G^2 (the breadth is proportional to its parts).
double SizeBreadth(double lorentz, double gauss2) {
  return VoigtBreadth(std::sqrt(std::max(gauss2, 0.0)), std::max(lorentz, 0.0));
}
double TotalStrain(double lorentz, double gauss2) { return SizeBreadth(lorentz, gauss2) / 2; }

// One estimate: determined when above two of its errors, else the bound at the estimate plus two errors.
struct Estimate {
  bool determined = false;
  double value = 0, error = 0, bound = 0;
};

// A value and its error as "48.5 ± 2.3": the error to two significant digits, the value to the same place.
std::string WithError(double value, double error, const char* unit_suffix) {
  const int decimals = error > 0 ? std::max(0, 1 - static_cast<int>(std::floor(std::log10(error)))) : 1;
  return Text("%.*f ± %.*f%s", decimals, value, decimals, error, unit_suffix);
}

// As WithError, in powers of ten shared by both: "1.10e-3 ± 0.05e-3".
std::string Scientific(double value, double error) {
  const double lead = value != 0 ? std::fabs(value) : error;
  const int exponent = lead > 0 ? static_cast<int>(std::floor(std::log10(lead))) : 0;
  const double unit = std::pow(10.0, exponent);
  const double m = value / unit, e = error / unit;
  const int decimals = e > 0 ? std::clamp(1 - static_cast<int>(std::floor(std::log10(e))), 0, 6) : 2;
  return Text("%.*fe%d ± %.*fe%d", decimals, m, exponent, decimals, e, exponent);
}

// A bound to two significant digits, without an exponent: "3900", "85", "4.2".
std::string Rounded(double value) {
  if (!(value > 0) || !std::isfinite(value)) return Text("%g", value);
  const int digits = static_cast<int>(std::floor(std::log10(value)));
  const double unit = std::pow(10.0, digits - 1);
  return Text("%.*f", std::max(0, 1 - digits), std::round(value / unit) * unit);
}

std::string Bound(double value) {
  const int exponent = value > 0 ? static_cast<int>(std::floor(std::log10(value))) : 0;
  return Text("%.1fe%d", value / std::pow(10.0, exponent), exponent);
}

// Refuses a line to be used whose numbers cannot be: not finite, negative errors or Gaussian widths, or a
// Lorentzian width further below 0 than its noise explains.
void CheckLine(const Line& line) {
  const std::pair<const char*, double> numbers[] = {
      {"position", line.position},
      {"Lorentzian FWHM", line.lorentzian_fwhm},
      {"Lorentzian FWHM's error", line.lorentzian_fwhm_error},
      {"Gaussian FWHM", line.gaussian_fwhm},
      {"Gaussian FWHM's error", line.gaussian_fwhm_error},
      {"resolution", line.resolution},
      {"sample Gaussian FWHM", line.sample_gaussian_fwhm},
      {"integral breadth's error", line.integral_breadth_error}};
  for (const auto& [name, value] : numbers) {
    if (!std::isfinite(value)) {
      throw Error(Text("The line at %.4f degrees cannot be used for size and strain: its %s is %g.", line.position,
                       name, value));
    }
    if (value < 0 && std::string(name) != "Lorentzian FWHM") {
      throw Error(Text("The line at %.4f degrees cannot be used for size and strain: its %s is negative (%g).",
                       line.position, name, value));
    }
  }
  if (line.lorentzian_fwhm < -kNegativeLorentzian * line.lorentzian_fwhm_error) {
    throw Error(Text("The line at %.4f degrees cannot be used for size and strain: its Lorentzian FWHM, %g, lies "
                     "more than %g of its errors (%g) below 0.",
                     line.position, line.lorentzian_fwhm, kNegativeLorentzian, line.lorentzian_fwhm_error));
  }
  if (!(line.lorentzian_fwhm_error > 0) || !(line.gaussian_fwhm_error > 0) || !(line.integral_breadth_error > 0)) {
    throw Error(Text("The line at %.4f degrees has no error for its width.", line.position));
  }
}

// Where the Voigt model's residuals show what the double-Voigt explains: the Lorentzian breadths rising
// with s (a Lorentzian strain read as size), and the Gaussian squares not falling to 0 at s = 0 (a
// Gaussian size broadening read as strain). Each finding, when significant, extends the scatter
// warning (or makes one).
void WarnOfVoigtResiduals(const std::vector<Breadths>& used, const std::vector<double>& s,
                          const std::vector<double>& lorentz, const std::vector<double>& lorentz_error,
                          const Linear& size, const Linear& strain2, FrontEnd front_end, SizeStrain* r) {
  const char* option = front_end == FrontEnd::kPython ? "model=\"double-voigt\"" : "--size-strain double-voigt";
  bool rising = false, offset = false;
  double slope_errors = 0, intercept_errors = 0;
  if (used.size() >= 3) {
    const Linear trend = FitLine(s, lorentz, lorentz_error, true);
    slope_errors = trend.var_b > 0 ? trend.b / trend.error_b() : 0;
    rising = slope_errors > kTrend;
    const Linear squares = FitSquares(used, true);
    intercept_errors = squares.var_a > 0 ? squares.a / squares.error_a() : 0;
    offset = intercept_errors > kTrend;
  }
  if (rising) {
    r->warnings.push_back(
        size.scatter > kScatterWarning
            ? Text("The Lorentzian breadths scatter %.1f times more than their errors allow and rise with sin θ: "
                   "a Lorentzian strain read as size is the likely cause, which the double-Voigt model "
                   "separates (%s); else the size may differ between directions, or a line is not one line.",
                   std::sqrt(size.scatter), option)
            : Text("The Lorentzian breadths rise with sin θ (a slope of %.1f of its errors): a Lorentzian strain "
                   "read as size is the likely cause, which the double-Voigt model separates (%s).",
                   slope_errors, option));
  } else if (size.scatter > kScatterWarning) {
    r->warnings.push_back(Text("The Lorentzian breadths scatter %.1f times more than their errors allow: the size "
                               "may differ between directions, or a line is not one line.",
                               std::sqrt(size.scatter)));
  }
  if (offset) {
    r->warnings.push_back(
        strain2.scatter > kScatterWarning
            ? Text("The Gaussian breadths scatter %.1f times more than their errors allow and do not fall to 0 at "
                   "sin θ = 0: a Gaussian part of the size broadening read as strain is the likely cause, which "
                   "the double-Voigt model separates (%s); else the strain may differ between directions, or a "
                   "line is not one line.",
                   std::sqrt(strain2.scatter), option)
            : Text("The Gaussian breadths do not fall to 0 at sin θ = 0 (an intercept of %.1f of its errors): a "
                   "Gaussian part of the size broadening read as strain is the likely cause, which the "
                   "double-Voigt model separates (%s).",
                   intercept_errors, option));
  } else if (strain2.scatter > kScatterWarning) {
    r->warnings.push_back(Text("The Gaussian breadths scatter %.1f times more than their errors allow: the strain "
                               "may differ between directions, or a line is not one line.",
                               std::sqrt(strain2.scatter)));
  }
}

Estimate Determined(double value, double error) {
  Estimate e;
  e.determined = value > kDetermined * error;
  e.value = value;
  e.error = error;
  e.bound = std::max(value, 0.0) + kDetermined * error;
  return e;
}

// The Voigt Williamson-Hall: size from the mean Lorentzian breadth, strain from the Gaussian squares
// through the origin.
void VoigtModel(const std::vector<Breadths>& used, double scherrer, FrontEnd front_end, SizeStrain* r) {
  std::vector<double> ones(used.size(), 1.0), s, lorentz, lorentz_error;
  for (const Breadths& l : used) {
    s.push_back(l.s);
    lorentz.push_back(l.lorentz);
    lorentz_error.push_back(l.lorentz_error);
  }
  const Linear size = FitLine(ones, lorentz, lorentz_error, false);
  const Estimate beta = Determined(size.b, size.error_b());
  r->size_determined = beta.determined;
  if (beta.determined) {
    r->size = scherrer / beta.value;
    r->size_error = r->size * beta.error / beta.value;
  } else {
    r->size_bound = scherrer / beta.bound;
    r->warnings.push_back(Text("The Lorentzian breadths do not differ from 0 by %g of their errors: the "
                               "crystallites are larger than about %.3g nm, too large to broaden these lines.",
                               kDetermined, r->size_bound));
  }
  const Linear strain2 = FitSquares(used, false);  // 4 e^2
  const Estimate square = Determined(strain2.b, strain2.error_b());
  r->strain_determined = square.determined;
  if (square.determined) {
    r->strain = std::sqrt(square.value) / 2;
    r->strain_error = square.error / (4 * std::sqrt(square.value));
  } else {
    r->strain_bound = std::sqrt(square.bound) / 2;
    r->warnings.push_back(Text("The Gaussian breadths do not exceed the resolution's by %g of their errors: the "
                               "microstrain is below about %s.",
                               kDetermined, Bound(r->strain_bound).c_str()));
  }
  r->strain_gaussian_determined = r->strain_determined;
  r->strain_gaussian = r->strain;
  r->strain_gaussian_error = r->strain_error;
  r->strain_gaussian_bound = r->strain_bound;
  WarnOfVoigtResiduals(used, s, lorentz, lorentz_error, size, strain2, front_end, r);
}

// The double-Voigt: a straight line through the Lorentzian breadths against s, and one through the
// Gaussian squares against s^2.
void DoubleVoigtModel(const std::vector<Breadths>& used, double scherrer, SizeStrain* r) {
  std::vector<double> s, lorentz, lorentz_error;
  for (const Breadths& l : used) {
    s.push_back(l.s);
    lorentz.push_back(l.lorentz);
    lorentz_error.push_back(l.lorentz_error);
  }
  const Linear lorentz_fit = FitLine(s, lorentz, lorentz_error, true);  // beta_SL + beta_DL s
  const Linear gauss_fit = FitSquares(used, true);                     // beta_SG^2 + beta_DG^2 s^2

  const Estimate size_lorentz = Determined(lorentz_fit.a, lorentz_fit.error_a());
  r->area_size_determined = size_lorentz.determined;
  if (size_lorentz.determined) {
    r->area_size = scherrer / (2 * size_lorentz.value);
    r->area_size_error = r->area_size * size_lorentz.error / size_lorentz.value;
  } else {
    r->area_size_bound = scherrer / (2 * size_lorentz.bound);
  }
  const double beta_s = SizeBreadth(lorentz_fit.a, gauss_fit.a);
  const double beta_s_error =
      PropagatedError(SizeBreadth, lorentz_fit.a, lorentz_fit.error_a(), gauss_fit.a, gauss_fit.error_a());
  r->size_determined = beta_s > kDetermined * beta_s_error;
  if (r->size_determined) {
    r->size = scherrer / beta_s;
    r->size_error = r->size * beta_s_error / beta_s;
  } else {
    // Each part at its own bound: the truth lies beyond in fewer cases than either part's.
    r->size_bound = scherrer / SizeBreadth(Determined(lorentz_fit.a, lorentz_fit.error_a()).bound,
                                           Determined(gauss_fit.a, gauss_fit.error_a()).bound);
    r->warnings.push_back(Text("The size's breadths (the double-Voigt's intercepts) do not differ from 0 by %g of "
                               "their errors: the crystallites are larger than about %.3g nm, too large to "
                               "broaden these lines.",
                               kDetermined, r->size_bound));
  }

  const Estimate strain_lorentz = Determined(lorentz_fit.b, lorentz_fit.error_b());  // 2 e_L
  r->strain_lorentzian_determined = strain_lorentz.determined;
  r->strain_lorentzian = strain_lorentz.value / 2;
  r->strain_lorentzian_error = strain_lorentz.error / 2;
  if (!strain_lorentz.determined) {
    r->strain_lorentzian = r->strain_lorentzian_error = 0;
    r->strain_lorentzian_bound = strain_lorentz.bound / 2;
  }
  const Estimate strain_gauss = Determined(gauss_fit.b, gauss_fit.error_b());  // 4 e_G^2
  r->strain_gaussian_determined = strain_gauss.determined;
  if (strain_gauss.determined) {
    r->strain_gaussian = std::sqrt(strain_gauss.value) / 2;
    r->strain_gaussian_error = strain_gauss.error / (4 * std::sqrt(strain_gauss.value));
  } else {
    r->strain_gaussian_bound = std::sqrt(strain_gauss.bound) / 2;
  }
  // The total strain: the Voigt breadth of the two parts, from 2 e_L and 4 e_G^2.
  const double strain = TotalStrain(lorentz_fit.b, gauss_fit.b);
  const double strain_error =
      PropagatedError(TotalStrain, lorentz_fit.b, lorentz_fit.error_b(), gauss_fit.b, gauss_fit.error_b());
  r->strain_determined = strain > kDetermined * strain_error;
  if (r->strain_determined) {
    r->strain = strain;
    r->strain_error = strain_error;
  } else {
    r->strain_bound = TotalStrain(strain_lorentz.bound, strain_gauss.bound);
    r->warnings.push_back(Text("The strain's breadths (the double-Voigt's slopes) do not differ from 0 by %g of "
                               "their errors: the microstrain is below about %s.",
                               kDetermined, Bound(r->strain_bound).c_str()));
  }
  if (lorentz_fit.scatter > kScatterWarning) {
    r->warnings.push_back(Text("The Lorentzian breadths scatter %.1f times more than their errors allow about the "
                               "double-Voigt's line: the broadening may differ between directions, or a line is "
                               "not one line.",
                               std::sqrt(lorentz_fit.scatter)));
  }
  if (gauss_fit.scatter > kScatterWarning) {
    r->warnings.push_back(Text("The Gaussian breadths scatter %.1f times more than their errors allow about the "
                               "double-Voigt's line: the broadening may differ between directions, or a line is "
                               "not one line.",
                               std::sqrt(gauss_fit.scatter)));
  }
}

}  // namespace

SizeStrain SizeAndStrain(const std::vector<Line>& lines, const SizeStrainOptions& options) {
  if (!(options.wavelength > 0) || !std::isfinite(options.wavelength)) {
    throw Error("Size and strain need the wavelength of K-alpha-1 in Angstrom (above 0).");
  }
  if (!(options.scherrer > 0) || !std::isfinite(options.scherrer)) {
    throw Error("The Scherrer constant must be above 0.");
  }
  const bool double_voigt = options.model == SizeStrainModel::kDoubleVoigt;
  const double lambda = options.wavelength / 10;  // nm
  const double radians = 1 / kDegreesPerRadian;
  SizeStrain r;
  r.model = options.model;
  r.breadth_per_size = options.scherrer * lambda;
  r.lines_total = static_cast<int>(lines.size());
  std::vector<Breadths> used;
  for (const Line& line : lines) {
    if (line.flags != 0) {
      r.left_out.push_back(Text("%.4f degrees: %s", line.position, line.note.c_str()));
      continue;
    }
    CheckLine(line);
    const double theta = 0.5 * line.position * radians;
    Breadths b;
    b.s = 2 * std::sin(theta) / lambda;
    b.reciprocal = std::cos(theta) / lambda;
    b.lorentz = line.lorentzian_fwhm * kLorentzianBreadthPerFwhm * radians * b.reciprocal;
    b.lorentz_error = line.lorentzian_fwhm_error * kLorentzianBreadthPerFwhm * radians * b.reciprocal;
    b.gauss = line.gaussian_fwhm * kGaussianBreadthPerFwhm * radians;
    b.gauss_error = line.gaussian_fwhm_error * kGaussianBreadthPerFwhm * radians;
    b.resolution = line.resolution * kGaussianBreadthPerFwhm * radians;
    // The sample's own line: its Gaussian part without the resolution, its Lorentzian part as fitted.
    const double gs = line.sample_gaussian_fwhm, l = std::max(line.lorentzian_fwhm, 0.0);
    const double breadth = gs > 0 ? 1 / VoigtPeak(gs, l) : kLorentzianBreadthPerFwhm * l;
    b.total = breadth * radians * b.reciprocal;
    b.total_error = line.integral_breadth_error * radians * b.reciprocal;
    used.push_back(b);
  }
  r.lines_used = static_cast<int>(used.size());
  const int needed = double_voigt ? 3 : 2;
  if (r.lines_used < needed) {
    throw Error(Text("Too few lines for a %s analysis: %d of %d %s fit for it, and it needs at least %d.",
                     double_voigt ? "double-Voigt" : "Williamson–Hall", r.lines_used, r.lines_total,
                     r.lines_used == 1 ? "is" : "are", needed));
  }
  if (double_voigt) {
    DoubleVoigtModel(used, options.scherrer, &r);
  } else {
    VoigtModel(used, options.scherrer, options.front_end, &r);
  }

  // The plain analysis: a weighted straight line through the total breadths, beta* = K / D + 2 e s.
  std::vector<double> s, total, total_error;
  for (const Breadths& b : used) {
    s.push_back(b.s);
    total.push_back(b.total);
    total_error.push_back(b.total_error);
  }
  const Linear plain = FitLine(s, total, total_error, true);
  if (plain.a > 0) {
    r.plain_size = options.scherrer / plain.a;
    r.plain_size_error = r.plain_size * plain.error_a() / plain.a;
  }
  r.plain_strain = plain.b / 2;
  r.plain_strain_error = plain.error_b() / 2;
  return r;
}

std::string SizeStrain::Summary() const {
  const std::string size_text =
      size_determined ? "size = " + WithError(size, size_error, " nm") : "size > " + Rounded(size_bound) + " nm";
  const std::string strain_text =
      strain_determined ? "strain = " + Scientific(strain, strain_error) : "strain < " + Bound(strain_bound);
  if (model == SizeStrainModel::kVoigt) {
    return Text("%s, %s (Voigt Williamson–Hall, %d of %d lines)", size_text.c_str(), strain_text.c_str(),
                lines_used, lines_total);
  }
  const std::string area_text = area_size_determined ? "area-weighted " + WithError(area_size, area_size_error, " nm")
                                                     : "area-weighted > " + Rounded(area_size_bound) + " nm";
  const auto part = [](const char* name, bool determined, double value, double error, double bound) {
    return std::string(name) + (determined ? " " + Scientific(value, error) : " < " + Bound(bound));
  };
  return Text("%s, %s, %s: %s, %s (double-Voigt, %d of %d lines)", size_text.c_str(), area_text.c_str(),
              strain_text.c_str(),
              part("Gaussian", strain_gaussian_determined, strain_gaussian, strain_gaussian_error,
                   strain_gaussian_bound)
                  .c_str(),
              part("Lorentzian", strain_lorentzian_determined, strain_lorentzian, strain_lorentzian_error,
                   strain_lorentzian_bound)
                  .c_str(),
              lines_used, lines_total);
}

}  // namespace tarnix
