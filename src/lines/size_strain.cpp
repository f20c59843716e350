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

std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Text(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// A weighted mean or a weighted line through the origin (y = a x, x = 1 for the mean): the estimate, its
// error and the scatter of the points about it over what their errors allow. The error grows by the
// scatter's square root where the points scatter more than their errors (Birge's ratio).
struct Proportional {
  double value = 0, error = 0, scatter = 0;
};
Proportional FitThroughOrigin(const std::vector<double>& x, const std::vector<double>& y,
                              const std::vector<double>& sigma) {
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 1 / (sigma[i] * sigma[i]);
    sxy += w * x[i] * y[i];
    sxx += w * x[i] * x[i];
  }
  Proportional r;
  r.value = sxy / sxx;
  r.error = 1 / std::sqrt(sxx);
  if (x.size() > 1) {
    double chi2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) chi2 += std::pow((y[i] - r.value * x[i]) / sigma[i], 2);
    r.scatter = chi2 / static_cast<double>(x.size() - 1);
    if (r.scatter > 1) r.error *= std::sqrt(r.scatter);
  }
  return r;
}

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

}  // namespace

SizeStrain SizeAndStrain(const std::vector<Line>& lines, const SizeStrainOptions& options) {
  if (!(options.wavelength > 0) || !std::isfinite(options.wavelength)) {
    throw Error("Size and strain need the wavelength of K-alpha-1 in Angstrom (above 0).");
  }
  if (!(options.scherrer > 0) || !std::isfinite(options.scherrer)) {
    throw Error("The Scherrer constant must be above 0.");
  }
  const double k_lambda = options.scherrer * options.wavelength / 10;  // nm
  const double radians = 1 / kDegreesPerRadian;
  SizeStrain r;
  r.breadth_per_size = k_lambda;
  r.lines_total = static_cast<int>(lines.size());
  // Per line: x and y of each fit, with the error of y.
  std::vector<double> one, lorentz, lorentz_error;             // beta_L cos(theta) against 1
  std::vector<double> sine2, gauss2, gauss2_error;             // (beta_G cos(theta))^2 against sin^2(theta)
  std::vector<double> sine, total, total_error;                // beta cos(theta) against sin(theta)
  for (const Line& line : lines) {
    if (line.flags != 0) {
      r.left_out.push_back(Text("%.4f degrees: %s", line.position, line.note.c_str()));
      continue;
    }
    const double theta = 0.5 * line.position * radians;
    const double c = std::cos(theta), s = std::sin(theta);
    one.push_back(1.0);
    lorentz.push_back(line.lorentzian_fwhm * kLorentzianBreadthPerFwhm * radians * c);
    lorentz_error.push_back(line.lorentzian_fwhm_error * kLorentzianBreadthPerFwhm * radians * c);
    // The sample's Gaussian breadth squared: the fitted one's square less the resolution's, and less the
    // fit's variance, which the square of a noisy width adds on average.
    const double g = line.gaussian_fwhm * kGaussianBreadthPerFwhm * radians;
    const double g_error = line.gaussian_fwhm_error * kGaussianBreadthPerFwhm * radians;
    const double w = line.resolution * kGaussianBreadthPerFwhm * radians;
    sine2.push_back(s * s);
    gauss2.push_back((g * g - w * w - g_error * g_error) * c * c);
    gauss2_error.push_back(2 * g * g_error * c * c);
    // The sample's own line: its Gaussian part without the resolution, its Lorentzian part as fitted.
    const double gs = line.sample_gaussian_fwhm, l = std::max(line.lorentzian_fwhm, 0.0);
    const double breadth = gs > 0 ? 1 / VoigtPeak(gs, l) : kLorentzianBreadthPerFwhm * l;
    sine.push_back(s);
    total.push_back(breadth * radians * c);
    total_error.push_back(line.integral_breadth_error * radians * c);
  }
  r.lines_used = static_cast<int>(one.size());
  if (r.lines_used < 2) {
    throw Error(Text("Too few lines for a Williamson–Hall analysis: %d of %d %s fit for it, and it needs at "
                     "least 2.",
                     r.lines_used, r.lines_total, r.lines_used == 1 ? "is" : "are"));
  }
  for (const std::vector<double>* errors : {&lorentz_error, &gauss2_error, &total_error}) {
    for (double e : *errors) {
      if (!(e > 0) || !std::isfinite(e)) throw Error("A line to be used has no error for its width.");
    }
  }

  const Proportional size = FitThroughOrigin(one, lorentz, lorentz_error);
  r.size_determined = size.value > kDetermined * size.error;
  if (r.size_determined) {
    r.size = k_lambda / size.value;
    r.size_error = r.size * size.error / size.value;
  } else {
    r.size_bound = k_lambda / (std::max(size.value, 0.0) + kDetermined * size.error);
    r.warnings.push_back(Text("The Lorentzian breadths do not differ from 0 by %g of their errors: the "
                              "crystallites are larger than about %.3g nm, too large to broaden these lines.",
                              kDetermined, r.size_bound));
  }
  const Proportional strain2 = FitThroughOrigin(sine2, gauss2, gauss2_error);  // 16 e^2
  r.strain_determined = strain2.value > kDetermined * strain2.error;
  if (r.strain_determined) {
    r.strain = std::sqrt(strain2.value) / 4;
    r.strain_error = strain2.error / (8 * std::sqrt(strain2.value));
  } else {
    r.strain_bound = std::sqrt(std::max(strain2.value, 0.0) + kDetermined * strain2.error) / 4;
    r.warnings.push_back(Text("The Gaussian breadths do not exceed the resolution's by %g of their errors: the "
                              "microstrain is below about %s.",
                              kDetermined, Bound(r.strain_bound).c_str()));
  }
  if (size.scatter > kScatterWarning) {
    r.warnings.push_back(Text("The Lorentzian breadths scatter %.1f times more than their errors allow: the size "
                              "may differ between directions, or a line is not one line.",
                              std::sqrt(size.scatter)));
  }
  if (strain2.scatter > kScatterWarning) {
    r.warnings.push_back(Text("The Gaussian breadths scatter %.1f times more than their errors allow: the strain "
                              "may differ between directions, or a line is not one line.",
                              std::sqrt(strain2.scatter)));
  }

  // The plain analysis: a weighted straight line through the total breadths.
  std::vector<double> weight(sine.size());
  for (std::size_t i = 0; i < sine.size(); ++i) weight[i] = 1 / (total_error[i] * total_error[i]);
  double c0 = 0, c1 = 0, c00 = 0, c01 = 0, c11 = 0, chi2 = 0;
  gsl_fit_wlinear(sine.data(), 1, weight.data(), 1, total.data(), 1, sine.size(), &c0, &c1, &c00, &c01, &c11,
                  &chi2);
  const double birge = sine.size() > 2 ? std::max(1.0, chi2 / static_cast<double>(sine.size() - 2)) : 1.0;
  if (c0 > 0) {
    r.plain_size = k_lambda / c0;
    r.plain_size_error = r.plain_size * std::sqrt(c00 * birge) / c0;
  }
  r.plain_strain = c1 / 4;
  r.plain_strain_error = std::sqrt(c11 * birge) / 4;
  return r;
}

std::string SizeStrain::Summary() const {
  const std::string size_text =
      size_determined ? "size = " + WithError(size, size_error, " nm") : "size > " + Rounded(size_bound) + " nm";
  const std::string strain_text =
      strain_determined ? "strain = " + Scientific(strain, strain_error) : "strain < " + Bound(strain_bound);
  return Text("%s, %s (Voigt Williamson–Hall, %d of %d lines)", size_text.c_str(), strain_text.c_str(), lines_used,
              lines_total);
}

}  // namespace tarnix
