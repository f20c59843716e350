#include "profile_study.h"

#include <gsl/gsl_integration.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "forward_model.h"
#include "method_study.h"
#include "resolution_study.h"
#include "tarnix/tarnix.h"
#include "voigt_profile.h"

namespace profile_study {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = kPi / 180;
constexpr double kWavelengthNm = 0.154051;  // the forward model's Cu K-alpha-1
constexpr double kScherrer = 1.0;           // integral-breadth Scherrer constant
constexpr double kResolvedErrors = 2.0;     // a width counts as resolved from this many of its errors
constexpr double kCell = 5.411;             // Å, a CeO2-like fluorite (Fm-3m)

// Fm-3m reflections by h^2 + k^2 + l^2, with relative areas roughly those of a CeO2 powder in Cu
// radiation (coincident reflections such as 511/333 as one line).
const std::pair<int, double> kReflections[] = {{3, 100}, {4, 29}, {8, 51},  {11, 42}, {12, 8}, {16, 8},
                                               {19, 15}, {20, 8}, {24, 13}, {27, 9},  {32, 5}, {35, 9},
                                               {36, 5},  {40, 6}, {43, 3},  {44, 4},  {48, 2}};

struct Sample {
  const char* name;
  double size_nm;
  double strain;                  // Gaussian (the Voigt model's strain)
  double lorentzian_strain = 0;  // a Lorentzian strain part, broadening as tan(theta) too
};
const Sample kSamples[] = {{"200 nm, e 0", 200, 0}, {"50 nm, e 1e-3", 50, 1e-3}, {"15 nm, e 3e-3", 15, 3e-3}};

// The background under the lines, in units of the pattern's highest point: a few per cent, falling.
double Background(double two_theta) { return 0.015 + 0.025 * std::exp(-(two_theta - 20) / 30); }

// An intrinsic line: area in counts x degrees once scaled, FWHM of its Gaussian and Lorentzian parts.
struct Line {
  double position, area, gaussian, lorentzian;
};

// Scherrer and Stokes-Wilson broadening by integral breadths in radians 2-theta, as FWHM in degrees:
// beta_L = K lambda / (D cos theta) + 4 e_L tan theta, beta_G = 4 e tan theta; a Lorentzian's FWHM is
// 2 beta / pi, a Gaussian's 2 beta sqrt(ln 2 / pi).
std::vector<Line> SampleLines(const Sample& s, double last) {
  std::vector<Line> lines;
  for (const auto& [sum, area] : kReflections) {
    const double sine = 10 * kWavelengthNm * std::sqrt(static_cast<double>(sum)) / (2 * kCell);
    if (sine >= 1) continue;
    const double theta = std::asin(sine);
    const double position = 2 * theta / kDegree;
    if (position > last + 5) continue;
    const double beta_l =
        kScherrer * kWavelengthNm / (s.size_nm * std::cos(theta)) + 4 * s.lorentzian_strain * std::tan(theta);
    const double beta_g = 4 * s.strain * std::tan(theta);
    lines.push_back(
        {position, area, beta_g * 2 * std::sqrt(std::log(2.0) / kPi) / kDegree, 2 * beta_l / kPi / kDegree});
  }
  return lines;
}

// A sample measured by one instrument: the truth (lines and background) and the pattern without noise,
// both for a highest truth point of `height` counts.
struct Made {
  std::vector<double> angle, truth, clean, background;
  std::vector<Line> lines;
  double height = 0;
};

double LinesAt(const std::vector<Line>& lines, double x, double extra_gaussian) {
  double sum = 0;
  for (const Line& l : lines) {
    sum +=
        l.area * voigt_profile::Voigt(x - l.position, std::hypot(l.gaussian, extra_gaussian), l.lorentzian);
  }
  return sum;
}

Made Make(const Sample& sample, const method_study::Case& instrument, double height, double first,
          double last, double step) {
  Made m;
  const long n = std::lround((last - first) / step);
  for (long i = 0; i <= n; ++i) m.angle.push_back(first + step * static_cast<double>(i));
  m.lines = SampleLines(sample, last);
  double highest = 0;
  for (double a : m.angle) highest = std::max(highest, LinesAt(m.lines, a, 0) + Background(a));
  const double scale = height / highest;
  for (Line& l : m.lines) l.area *= scale;
  const std::vector<Line> lines = m.lines;
  const forward_model::Pattern truth = [lines, height](double a) {
    return LinesAt(lines, a, 0) + height * Background(a);
  };
  for (double a : m.angle) {
    m.truth.push_back(truth(a));
    m.background.push_back(height * Background(a));
  }
  // The forward model works below 179.5 degrees; the few points beyond (scans to 179.9) keep the truth.
  std::vector<double> inside;
  for (double a : m.angle) {
    if (a <= 179.4) inside.push_back(a);
  }
  m.clean = forward_model::Measure(truth, instrument.instrument, instrument.stages, inside);
  for (std::size_t i = inside.size(); i < m.angle.size(); ++i) m.clean.push_back(m.truth[i]);
  m.height = height;
  return m;
}

Made Scaled(Made m, double height) {
  const double f = height / m.height;
  for (auto* v : {&m.truth, &m.clean, &m.background}) {
    for (double& x : *v) x *= f;
  }
  for (Line& l : m.lines) l.area *= f;
  m.height = height;
  return m;
}

// Gauss-Hermite nodes and weights (GSL) for the background's convolution with a Gaussian: exact for
// polynomials of degree 39, and the background is smooth on the scale of any resolution.
struct Hermite {
  std::vector<double> node, weight;
  Hermite() {
    const std::size_t n = 20;
    gsl_integration_fixed_workspace* w =
        gsl_integration_fixed_alloc(gsl_integration_fixed_hermite, n, 0.0, 1.0, 0.0, 0.0);
    node.assign(gsl_integration_fixed_nodes(w), gsl_integration_fixed_nodes(w) + n);
    weight.assign(gsl_integration_fixed_weights(w), gsl_integration_fixed_weights(w) + n);
    gsl_integration_fixed_free(w);
  }
};

double Sanitised(double w) { return std::isfinite(w) && w > 0 ? w : 0.0; }

// The truth convolved at every point with a unit-area Gaussian of the FWHM `resolution` states there:
// a Voigt line convolved with a Gaussian is the Voigt line with the Gaussian widths added in quadrature,
// and the background is integrated by Gauss-Hermite quadrature.
struct Convolved {
  std::vector<double> total, lines;  // the whole pattern and the lines alone
};
Convolved TruthConvolved(const Made& m, const std::vector<double>& resolution) {
  static const Hermite hermite;
  Convolved c;
  for (std::size_t i = 0; i < m.angle.size(); ++i) {
    const double w = resolution.empty() ? 0.0 : Sanitised(resolution[i]);
    const double lines = LinesAt(m.lines, m.angle[i], w);
    double background = 0;
    if (w == 0) {
      background = m.height * Background(m.angle[i]);
    } else {
      // Int exp(-t^2) f(x + sqrt(2) s t) dt / sqrt(pi), s the Gaussian's standard deviation.
      const double s = w / (2 * std::sqrt(2 * std::log(2.0)));
      for (std::size_t j = 0; j < hermite.node.size(); ++j) {
        background += hermite.weight[j] * Background(m.angle[i] + std::sqrt(2.0) * s * hermite.node[j]);
      }
      background *= m.height / std::sqrt(kPi);
    }
    c.lines.push_back(lines);
    c.total.push_back(lines + background);
  }
  return c;
}

// Over the finite values (a resolution column may hold a NaN).
double Percentile(std::vector<double> v, double p) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const double at = p * static_cast<double>(v.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (at - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

double Median(const std::vector<double>& v) { return Percentile(v, 0.5); }

using resolution_study::Nearest;

// Background points: where no line of the truth, nor of the truth convolved with the stated resolution,
// reaches a thousandth of the height.
std::vector<bool> BackgroundPoints(const Made& m, const Convolved& convolved) {
  std::vector<bool> on(m.angle.size());
  for (std::size_t i = 0; i < m.angle.size(); ++i) {
    on[i] = m.truth[i] - m.background[i] < 1e-3 * m.height && convolved.lines[i] < 1e-3 * m.height;
  }
  return on;
}

const std::vector<method_study::Case>& Instruments() {
  static const std::vector<method_study::Case> cases = {method_study::DefaultStagesCu(),
                                                        method_study::AllFive()};
  return cases;
}

const char* ShortName(const method_study::Case& c) { return c.stages.size() == 5 ? "all five" : "default"; }

std::vector<double> Noisy(const Made& m, int seed) {
  return resolution_study::PoissonCounts(m.clean, 8101 + static_cast<unsigned long long>(seed));
}

// ---------------------------------------------------------------------------------------------------
// Williamson-Hall.

// A fitted line with the resolution stated at its position.
struct Fitted {
  double position, gaussian, gaussian_error, lorentzian, lorentzian_error, resolution;
  std::size_t index;  // into Made::lines
};

// Lines of the range fitted in groups: lines whose windows (3 estimated FWHM and 0.15 degrees either side)
// overlap are fitted together on one straight background. A line counts when its own window lies inside
// the data; the fits start from the truth (with the stated resolution added to the Gaussian width).
std::vector<Fitted> FitLines(const Made& m, const std::vector<double>& intensity,
                             const std::vector<double>& sigma, const std::vector<double>& resolution,
                             int* failures) {
  struct Window {
    std::size_t index;
    double lo, hi, w;
  };
  std::vector<Window> windows;
  for (std::size_t k = 0; k < m.lines.size(); ++k) {
    const Line& l = m.lines[k];
    if (l.position < m.angle.front() || l.position > m.angle.back()) continue;
    const double w = resolution.empty() ? 0.0 : Sanitised(resolution[Nearest(m.angle, l.position)]);
    const double half = 3 * voigt_profile::Fwhm(std::hypot(l.gaussian, w), l.lorentzian) + 0.15;
    windows.push_back({k, l.position - half, l.position + half, w});
  }
  std::vector<Fitted> out;
  for (std::size_t a = 0; a < windows.size();) {
    std::size_t b = a + 1;
    double hi = windows[a].hi;
    while (b < windows.size() && windows[b].lo < hi) hi = std::max(hi, windows[b++].hi);
    const double lo = std::max(windows[a].lo, m.angle.front());
    hi = std::min(hi, m.angle.back());
    std::vector<voigt_profile::Line> start;
    for (std::size_t k = a; k < b; ++k) {
      const Line& l = m.lines[windows[k].index];
      voigt_profile::Line s;
      s.position = l.position;
      s.area = l.area;
      s.gaussian_fwhm = std::max(std::hypot(l.gaussian, windows[k].w), 0.005);
      s.lorentzian_fwhm = std::max(l.lorentzian, 0.005);
      start.push_back(s);
    }
    const voigt_profile::GroupFit fit = voigt_profile::FitGroup(m.angle, intensity, sigma, lo, hi, start);
    for (std::size_t k = a; k < b; ++k) {
      const Window& win = windows[k];
      if (win.lo < m.angle.front() || win.hi > m.angle.back()) continue;
      if (!fit.ok) {
        ++*failures;
        continue;
      }
      const voigt_profile::Line& f = fit.lines[k - a];
      out.push_back({f.position, f.gaussian_fwhm, f.gaussian_error, f.lorentzian_fwhm, f.lorentzian_error,
                     win.w, win.index});
    }
    a = b;
  }
  return out;
}

struct WhResult {
  bool ok = false;
  double size_nm = 0, strain = 0;
  int size_lines = 0;  // the lines whose Lorentzian width the size rests on
};

// The Voigt Williamson-Hall analysis: size from the Lorentzian integral breadths (beta_L cos theta =
// K lambda / D, a weighted mean), strain from the Gaussian ones (beta_G cos theta = 4 e sin theta, a
// weighted line through the origin); weights from the fits' standard errors. With `remove_resolution`,
// the stated resolution is first removed from each Gaussian FWHM in quadrature (0 where it is wider);
// the error of the difference is the fit's error times g / g', with g / g' at most 10.
WhResult WilliamsonHall(const std::vector<Fitted>& lines, bool remove_resolution) {
  WhResult r;
  double sum_y = 0, sum_w = 0, sum_xy = 0, sum_xx = 0;
  const double lorentz_breadth = kPi / 2 * kDegree;                           // per degree of FWHM
  const double gauss_breadth = std::sqrt(kPi / std::log(2.0)) / 2 * kDegree;  // per degree of FWHM
  for (const Fitted& f : lines) {
    const double theta = f.position / 2 * kDegree;
    const double c = std::cos(theta);
    double g = f.gaussian, g_error = f.gaussian_error;
    if (remove_resolution) {
      const double remaining = std::sqrt(std::max(0.0, g * g - f.resolution * f.resolution));
      g_error *= g / std::max(remaining, 0.1 * g);
      g = remaining;
    }
    const double y_l = f.lorentzian * lorentz_breadth * c, e_l = f.lorentzian_error * lorentz_breadth * c;
    const double y_g = g * gauss_breadth * c, e_g = g_error * gauss_breadth * c;
    // A Lorentzian width that its fit does not tell from 0 (under two of its errors) says nothing of the
    // size, and its small error would outweigh every resolved line: such lines are left out of the size.
    if (e_l > 0 && f.lorentzian >= kResolvedErrors * f.lorentzian_error) {
      sum_y += y_l / (e_l * e_l);
      sum_w += 1 / (e_l * e_l);
      ++r.size_lines;
    }
    if (e_g > 0) {
      const double x = std::sin(theta);
      sum_xy += x * y_g / (e_g * e_g);
      sum_xx += x * x / (e_g * e_g);
    }
  }
  if (sum_w <= 0 || sum_xx <= 0) return r;
  r.ok = true;
  r.size_nm = kScherrer * kWavelengthNm / (sum_y / sum_w);
  r.strain = sum_xy / sum_xx / 4;
  return r;
}

void PrintWhCase(const Sample& sample, const method_study::Case& instrument, const Made& m, int seeds) {
  const std::size_t n = m.angle.size();
  const std::size_t nlines = m.lines.size();
  // Per seed: the relative errors of size and strain (for e = 0 the strain itself), with the
  // resolution removed and kept.
  std::vector<double> size_removed, strain_removed, size_kept, strain_kept;
  int ok = 0, failures = 0, used = 0, size_lines = 0;
  double noise_out = 0, noise_in = 0;
  std::vector<double> medians;
  // Per line: the mean of the Gaussian FWHM less the resolution, and of the Lorentzian FWHM.
  std::vector<double> g_sum(nlines, 0), l_sum(nlines, 0), w_sum(nlines, 0);
  std::vector<int> fits(nlines, 0);
  // Lobes beside lines narrower than the resolution: per line, the mean of each seed's deepest value
  // below the background within 5 resolutions, and the seeds' mean pattern.
  std::vector<double> lobe_sum(nlines, 0), mean_pattern(n, 0), mean_w(n, 0), line_top(nlines, 0);
  for (int s = 0; s < seeds; ++s) {
    const std::vector<double> data = Noisy(m, s);
    const method_study::Corrected c = method_study::Correct(instrument, m.angle, data, "filtered");
    const Convolved tg = TruthConvolved(m, c.resolution);
    medians.push_back(Median(c.resolution));
    const std::vector<bool> bg = BackgroundPoints(m, tg);
    for (std::size_t i = 0; i < n; ++i) {
      if (!bg[i]) continue;
      noise_out += std::pow(c.intensity[i] - tg.total[i], 2);
      noise_in += std::pow(data[i] - m.clean[i], 2);
    }
    const std::vector<Fitted> fitted = FitLines(m, c.intensity, c.sigma, c.resolution, &failures);
    used += static_cast<int>(fitted.size());
    for (const Fitted& f : fitted) {
      g_sum[f.index] += std::sqrt(std::max(0.0, f.gaussian * f.gaussian - f.resolution * f.resolution));
      w_sum[f.index] += f.resolution;
      l_sum[f.index] += f.lorentzian;
      ++fits[f.index];
    }
    const WhResult removed = WilliamsonHall(fitted, true), kept = WilliamsonHall(fitted, false);
    if (removed.ok && kept.ok) {
      ++ok;
      size_lines += removed.size_lines;
      size_removed.push_back(removed.size_nm / sample.size_nm - 1);
      size_kept.push_back(kept.size_nm / sample.size_nm - 1);
      strain_removed.push_back(sample.strain > 0 ? removed.strain / sample.strain - 1 : removed.strain);
      strain_kept.push_back(sample.strain > 0 ? kept.strain / sample.strain - 1 : kept.strain);
    }
    for (std::size_t i = 0; i < n; ++i) {
      mean_pattern[i] += c.intensity[i] / seeds;
      mean_w[i] += Sanitised(c.resolution.empty() ? 0.0 : c.resolution[i]) / seeds;
    }
    for (std::size_t k = 0; k < nlines; ++k) {
      const Line& l = m.lines[k];
      if (l.position < m.angle.front() + 1 || l.position > m.angle.back() - 1) continue;
      const std::size_t at = Nearest(m.angle, l.position);
      const double w = Sanitised(c.resolution.empty() ? 0.0 : c.resolution[at]);
      double deepest = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (std::fabs(m.angle[i] - l.position) <= 5 * w)
          deepest = std::min(deepest, c.intensity[i] - m.background[i]);
      }
      line_top[k] += tg.lines[at] / seeds;
      lobe_sum[k] += deepest / seeds;
    }
  }
  const auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? NAN : sum / static_cast<double>(v.size());
  };
  std::printf(
      "%-14s %-8s %6.0e %8.4f %6.2f %3d/%-3d %3d | %+8.3f %+10.3g | %+8.3f %+10.3g | %+8.3f %+10.3g | "
      "%4.1f\n",
      sample.name, ShortName(instrument), m.height, Median(medians),
      noise_in > 0 ? std::sqrt(noise_out / noise_in) : NAN, used, used + failures, ok, mean(size_removed),
      mean(strain_removed), mean(size_kept), mean(strain_kept), Median(size_removed), Median(strain_removed),
      ok > 0 ? static_cast<double>(size_lines) / ok : 0.0);
  std::printf(
      "    lines (g' = sqrt(G^2 - w^2) over the true G, or in degrees when that is 0; L over the true L; @ "
      "the "
      "stated w):");
  for (std::size_t j = 0; j < nlines; ++j) {
    if (fits[j] == 0) continue;
    const Line& l = m.lines[j];
    const double g = g_sum[j] / fits[j], lz = l_sum[j] / fits[j];
    if (l.gaussian > 0) {
      std::printf(" %.1f:%.2f/%.2f@%.3f", l.position, g / l.gaussian, lz / l.lorentzian, w_sum[j] / fits[j]);
    } else {
      std::printf(" %.1f:%.3fd/%.2f@%.3f", l.position, g, lz / l.lorentzian, w_sum[j] / fits[j]);
    }
  }
  std::printf("\n");
  if (sample.strain == 0) {
    // The seeds' mean pattern: its deepest value below the background beside each line, with the seeds'
    // mean resolution.
    std::vector<double> per_seed, of_mean;
    for (std::size_t j = 0; j < nlines; ++j) {
      const Line& l = m.lines[j];
      if (line_top[j] <= 0) continue;
      const std::size_t at = Nearest(m.angle, l.position);
      double deepest = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (std::fabs(m.angle[i] - l.position) <= 5 * mean_w[at]) {
          deepest = std::min(deepest, mean_pattern[i] - m.background[i]);
        }
      }
      per_seed.push_back(-lobe_sum[j] / line_top[j]);
      of_mean.push_back(-deepest / line_top[j]);
    }
    std::printf(
        "    lobes below the background within 5 w of a line, over its height: per seed (mean) median "
        "%.4f worst %.4f; of the seeds' mean pattern median %.4f worst %.4f\n",
        Median(per_seed), Percentile(per_seed, 1.0), Median(of_mean), Percentile(of_mean, 1.0));
  }
  std::fflush(stdout);
}

}  // namespace

void PrintWilliamsonHall(int seeds) {
  std::printf(
      "Voigt lines of a CeO2-like powder (a = %.3f A, Fm-3m), Cu K-alpha-1 %.5f A, 20-140 degrees in "
      "0.02 steps, K = 1;\n",
      kCell, 10 * kWavelengthNm);
  std::printf(
      "Voigt profile (libcerf) against GSL quadrature of the convolution: largest difference %.1e of "
      "the height\n",
      voigt_profile::CheckAgainstQuadrature());
  // The analysis on the truth itself: what the fits and the Williamson-Hall method give without any
  // instrument or noise (weights from counts of the truth at 10^4).
  std::printf("\nThe truth itself fitted (no instrument, no noise, errors sqrt(I) at 10^4):\n");
  for (const Sample& sample : kSamples) {
    const std::vector<Line> lines = SampleLines(sample, 140);
    Made m;
    for (long i = 0; i <= 6000; ++i) m.angle.push_back(20 + 0.02 * static_cast<double>(i));
    m.lines = lines;
    double highest = 0;
    for (double a : m.angle) highest = std::max(highest, LinesAt(lines, a, 0) + Background(a));
    for (Line& l : m.lines) l.area *= 1e4 / highest;
    std::vector<double> sigma;
    for (double a : m.angle) {
      m.truth.push_back(LinesAt(m.lines, a, 0) + 1e4 * Background(a));
      sigma.push_back(std::sqrt(m.truth.back()));
    }
    int failures = 0;
    const std::vector<Fitted> fitted = FitLines(m, m.truth, sigma, {}, &failures);
    const WhResult r = WilliamsonHall(fitted, false);
    std::printf("%-14s lines %d (failed %d) size %.3f nm (true %.0f) strain %.4g (true %.4g)\n", sample.name,
                static_cast<int>(fitted.size()), failures, r.size_nm, sample.size_nm, r.strain,
                sample.strain);
  }
  std::printf(
      "\nFiltered method, %d seeds. w: the resolution column's median (deg); noise: std of corrected - "
      "truth(x)G over std of measured - clean, on background;\n"
      "fits: lines measured / windows inside the range; size: relative error of D; strain: relative "
      "error of e (for e = 0, e itself); means over the seeds, and medians; the size from the lines whose\n"
      "Lorentzian width stands two of its errors above 0 (their mean number last)\n",
      seeds);
  std::printf("%-14s %-8s %6s %8s %6s %-7s %3s | %-19s | %-19s | %-19s | %s\n", "sample", "stages", "counts",
              "w", "noise", "fits", "ok", "w removed: size strain", "w kept: size strain",
              "median, w removed", "size lines");
  for (const Sample& sample : kSamples) {
    for (const method_study::Case& instrument : Instruments()) {
      const Made unit = Make(sample, instrument, 1.0, 20, 140, 0.02);
      for (double height : {1e4, 1e5}) PrintWhCase(sample, instrument, Scaled(unit, height), seeds);
    }
  }
}


namespace {

// The library's line analysis on one corrected pattern.
struct Analysed {
  tarnix::LineTable table;
  bool ok = false;  // a size and a strain (or their bounds) came out
  tarnix::SizeStrain wh;
};

Analysed Analyse(const Made& m, const std::vector<double>& intensity, const std::vector<double>& sigma,
                 const std::vector<double>& resolution, const std::vector<double>& positions = {}) {
  tarnix::Correction c;
  c.angle = m.angle;
  c.intensity = intensity;
  c.sigma = sigma;
  c.resolution = resolution;
  tarnix::LineOptions options;
  options.positions = positions;
  Analysed a;
  a.table = tarnix::FitLines(c, options);
  tarnix::SizeStrainOptions wh;
  wh.wavelength = 10 * kWavelengthNm;
  try {
    a.wh = tarnix::SizeAndStrain(a.table.lines, wh);
    a.ok = true;
  } catch (const tarnix::Error&) {
    // Too few lines: no size and strain for this seed, which the table counts.
  }
  return a;
}

// The true line nearest to a fitted one, within 0.3 degrees (a broad line cut by the end of the range
// moves); nlines when none.
std::size_t TrueLine(const Made& m, double position) {
  std::size_t best = m.lines.size();
  for (std::size_t k = 0; k < m.lines.size(); ++k) {
    if (std::fabs(m.lines[k].position - position) < 0.3 &&
        (best == m.lines.size() ||
         std::fabs(m.lines[k].position - position) < std::fabs(m.lines[best].position - position))) {
      best = k;
    }
  }
  return best;
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? NAN : sum / static_cast<double>(v.size());
}

double Spread(const std::vector<double>& v) {
  if (v.size() < 2) return NAN;
  const double mean = Mean(v);
  double sum = 0;
  for (double x : v) sum += (x - mean) * (x - mean);
  return std::sqrt(sum / static_cast<double>(v.size() - 1));
}

void PrintLinesCase(const Sample& sample, const method_study::Case& instrument, const Made& m, int seeds) {
  std::vector<double> size, size_error, strain, strain_error;
  int ok = 0, size_bounds = 0, strain_bounds = 0, used = 0, found = 0, stray = 0;
  // Per true line: the sums over seeds of fitted area, FWHM and position, and of the same from the truth
  // convolved with the seed's stated Gaussian.
  const std::size_t nlines = m.lines.size();
  std::vector<double> area(nlines), fwhm(nlines), position(nlines), area_t(nlines), fwhm_t(nlines),
      position_t(nlines);
  std::vector<int> count(nlines);
  // Per true line, over the seeds: the fitted Lorentzian and sample Gaussian widths and their stated errors.
  std::vector<std::vector<double>> lz(nlines), lz_error(nlines), gs(nlines), gs_error(nlines);
  for (int s = 0; s < seeds; ++s) {
    const std::vector<double> data = Noisy(m, s);
    const method_study::Corrected c = method_study::Correct(instrument, m.angle, data, "filtered");
    const Analysed a = Analyse(m, c.intensity, c.sigma, c.resolution);
    found += static_cast<int>(a.table.lines.size());
    if (a.ok) {
      ++ok;
      used += a.wh.lines_used;
      if (a.wh.size_determined) {
        size.push_back(a.wh.size / sample.size_nm - 1);
        size_error.push_back(a.wh.size_error / sample.size_nm);
      } else {
        ++size_bounds;
      }
      if (a.wh.strain_determined) {
        strain.push_back(sample.strain > 0 ? a.wh.strain / sample.strain - 1 : a.wh.strain);
        strain_error.push_back(sample.strain > 0 ? a.wh.strain_error / sample.strain : a.wh.strain_error);
      } else {
        ++strain_bounds;
      }
    }
    // The same lines fitted on the truth convolved with the stated Gaussian (errors of the corrected
    // pattern, so that the fits weight alike).
    std::vector<double> positions;
    for (const tarnix::Line& l : a.table.lines) positions.push_back(l.position);
    const Convolved tg = TruthConvolved(m, c.resolution);
    const Analysed t = Analyse(m, tg.total, c.sigma, c.resolution, positions);
    for (std::size_t j = 0; j < a.table.lines.size() && j < t.table.lines.size(); ++j) {
      const tarnix::Line& l = a.table.lines[j];
      const tarnix::Line& lt = t.table.lines[j];
      const std::size_t k = TrueLine(m, l.position);
      if (k == nlines) {
        ++stray;
        continue;
      }
      if (l.flags != 0 || lt.flags != 0) continue;
      lz[k].push_back(l.lorentzian_fwhm);
      lz_error[k].push_back(l.lorentzian_fwhm_error);
      gs[k].push_back(l.sample_gaussian_fwhm);
      gs_error[k].push_back(l.sample_gaussian_fwhm_error);
      area[k] += l.area;
      fwhm[k] += l.fwhm;
      position[k] += l.position;
      area_t[k] += lt.area;
      fwhm_t[k] += lt.fwhm;
      position_t[k] += lt.position;
      ++count[k];
    }
  }
  double worst_area = 0, worst_fwhm = 0, worst_position = 0;
  std::vector<double> areas, fwhms;
  for (std::size_t k = 0; k < nlines; ++k) {
    if (count[k] == 0) continue;
    areas.push_back(area[k] / area_t[k] - 1);
    fwhms.push_back(fwhm[k] / fwhm_t[k] - 1);
    worst_area = std::max(worst_area, std::fabs(areas.back()));
    worst_fwhm = std::max(worst_fwhm, std::fabs(fwhms.back()));
    worst_position = std::max(worst_position, std::fabs(position[k] - position_t[k]) / count[k]);
    // The lines that differ by more than 2 %, listed before their case's row.
    if (std::fabs(areas.back()) > 0.02 || std::fabs(fwhms.back()) > 0.02) {
      std::printf("  line %.2f: area %+.3f, FWHM %+.3f (%d seeds; true area %.0f)\n", m.lines[k].position,
                  areas.back(), fwhms.back(), count[k], m.lines[k].area);
    }
  }
  // The line table's own errors: per line, the scatter of its widths over the seeds over their mean stated
  // error; the median and the range over the lines fitted in at least three seeds.
  std::vector<double> lz_ratio, gs_ratio;
  for (std::size_t k = 0; k < nlines; ++k) {
    if (lz[k].size() < 3) continue;
    lz_ratio.push_back(Spread(lz[k]) / Mean(lz_error[k]));
    gs_ratio.push_back(Spread(gs[k]) / Mean(gs_error[k]));
  }
  if (!lz_ratio.empty()) {
    std::printf("  per line, scatter over stated error: Lorentzian FWHM median %.2f (%.2f-%.2f), sample Gaussian "
                "%.2f (%.2f-%.2f)\n",
                Median(lz_ratio), *std::min_element(lz_ratio.begin(), lz_ratio.end()),
                *std::max_element(lz_ratio.begin(), lz_ratio.end()), Median(gs_ratio),
                *std::min_element(gs_ratio.begin(), gs_ratio.end()),
                *std::max_element(gs_ratio.begin(), gs_ratio.end()));
  }
  // The root mean square of the errors against the truth, bias included.
  const auto rms = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x * x;
    return v.empty() ? NAN : std::sqrt(sum / static_cast<double>(v.size()));
  };
  std::printf("%-14s %-8s %6.0e %3d %4.1f %2d | %+7.3f %6.3f %4.2f %4.2f %d | %+9.3g %8.3g %4.2f %4.2f %d | %+6.3f %5.3f "
              "%+6.3f %5.3f %6.4f\n",
              sample.name, ShortName(instrument), m.height, ok, ok > 0 ? static_cast<double>(used) / ok : 0.0,
              stray, Mean(size), Mean(size_error), Spread(size) / Mean(size_error), rms(size) / Mean(size_error),
              size_bounds, Mean(strain), Mean(strain_error), Spread(strain) / Mean(strain_error),
              rms(strain) / Mean(strain_error), strain_bounds, Median(areas), worst_area, Median(fwhms), worst_fwhm,
              worst_position);
}

}  // namespace

void PrintLines(int seeds) {
  std::printf("The library's lines and Voigt Williamson-Hall on the filtered method's corrections: Voigt lines of a\n"
              "CeO2-like powder (a = %.3f A), Cu K-alpha-1 %.5f A, 20-140 degrees in 0.02 steps, K = 1.\n\n",
              kCell, 10 * kWavelengthNm);
  std::printf("Noise-free (the clean pattern corrected; errors of its counts):\n");
  for (const Sample& sample : kSamples) {
    for (const method_study::Case& instrument : Instruments()) {
      const Made m = Make(sample, instrument, 1e5, 20, 140, 0.02);
      const method_study::Corrected c = method_study::Correct(instrument, m.angle, m.clean, "filtered");
      const Analysed a = Analyse(m, c.intensity, c.sigma, c.resolution);
      if (!a.ok) {
        std::printf("%-14s %-8s no analysis (%zu lines)\n", sample.name, ShortName(instrument),
                    a.table.lines.size());
        continue;
      }
      // The same analysis of the truth convolved with the stated Gaussian: what the line fits and the
      // Williamson-Hall method give of a perfect correction.
      const Analysed t = Analyse(m, TruthConvolved(m, c.resolution).total, c.sigma, c.resolution);
      const auto size_of = [&](const Analysed& x) {
        return x.ok && x.wh.size_determined ? x.wh.size / sample.size_nm - 1 : NAN;
      };
      const auto strain_of = [&](const Analysed& x) {
        if (!x.ok || !x.wh.strain_determined) return static_cast<double>(NAN);
        return sample.strain > 0 ? x.wh.strain / sample.strain - 1 : x.wh.strain;
      };
      std::printf("%-14s %-8s %s; size %+.4f, strain %+.4g; of the truth x G: size %+.4f, strain %+.4g\n",
                  sample.name, ShortName(instrument), a.wh.Summary().c_str(), size_of(a), strain_of(a), size_of(t),
                  strain_of(t));
    }
  }
  std::printf(
      "\n%d seeds. ok: analyses; used: lines per analysis; stray: fitted lines far from every true one;\n"
      "size, strain: mean relative error (for e = 0 the strain itself), mean stated error, the scatter over\n"
      "the seeds and the root mean square error (bias included) over the mean stated error, and how many seeds\n"
      "gave only a bound; area, FWHM: fitted over the truth convolved with the "
      "stated Gaussian\n(fitted alike), means over seeds, median and worst line; pos: worst mean shift, "
      "degrees;\nabove each case's row, its lines whose area or FWHM differs by more than 2 %%, and the scatter of\n"
      "each line's widths over the seeds over their stated errors\n",
      seeds);
  std::printf("%-14s %-8s %6s %3s %4s %2s | %-7s %6s %4s %4s %s | %-9s %8s %4s %4s %s | %-12s %-12s %6s\n",
              "sample", "stages", "counts", "ok", "used", "st", "size", "stated", "sd/s", "rms", "b", "strain",
              "stated", "sd/s", "rms", "b", "area med/wst", "FWHM med/wst", "pos");
  for (const Sample& sample : kSamples) {
    for (const method_study::Case& instrument : Instruments()) {
      const Made unit = Make(sample, instrument, 1.0, 20, 140, 0.02);
      for (double height : {1e4, 1e5}) PrintLinesCase(sample, instrument, Scaled(unit, height), seeds);
    }
  }
}

namespace {

// The double-Voigt truth: 100 nm crystallites (Lorentzian size only: D_V = 100 nm, D_A = 50 nm), a
// Gaussian strain of 5e-4 and a Lorentzian one of 1e-3.
const Sample kDoubleVoigtSample = {"100 nm, eG 5e-4, eL 1e-3", 100, 5e-4, 1e-3};

// Mean relative error, mean stated relative error, scatter over stated and rms over stated of estimates
// against `truth` (for a truth of 0, the estimates and their errors themselves), and how many seeds gave a
// bound.
struct Tally {
  struct Estimate {
    bool determined = false;
    double value = 0, error = 0;
  };
  std::vector<double> error, stated;
  int bounds = 0;
  void Add(bool determined, double value, double value_error, double truth) {
    if (!determined) {
      ++bounds;
      return;
    }
    error.push_back(truth > 0 ? value / truth - 1 : value);
    stated.push_back(truth > 0 ? value_error / truth : value_error);
  }
  void Print(const char* name) const {
    double sum = 0;
    for (double x : error) sum += x * x;
    const double rms = error.empty() ? NAN : std::sqrt(sum / static_cast<double>(error.size()));
    std::printf(" | %s %+7.3f %6.3f %5.2f %5.2f %d", name, Mean(error), Mean(stated), Spread(error) / Mean(stated),
                rms / Mean(stated), bounds);
  }
};

// The Voigt model's strain as it was weighted before: each Gaussian square by the error of the measured
// width's square, 2 g sigma_g, which gives the lines that came out narrow by chance the most weight. For
// comparison on the same seeds: the estimate, its error (grown by the scatter) and whether it exceeds two.
Tally::Estimate MeasuredWeightStrain(const std::vector<tarnix::Line>& lines) {
  constexpr double kGaussianBreadthPerFwhm = 1.0644670194312262;  // sqrt(pi / ln 2) / 2
  std::vector<double> x, y, sigma;
  for (const tarnix::Line& l : lines) {
    if (l.flags != 0) continue;
    const double theta = 0.5 * l.position * kDegree, c2 = std::pow(std::cos(theta), 2);
    const double g = l.gaussian_fwhm * kGaussianBreadthPerFwhm * kDegree;
    const double ge = l.gaussian_fwhm_error * kGaussianBreadthPerFwhm * kDegree;
    const double w = l.resolution * kGaussianBreadthPerFwhm * kDegree;
    x.push_back(std::pow(std::sin(theta), 2));
    y.push_back((g * g - w * w - ge * ge) * c2);
    sigma.push_back(2 * g * ge * c2);
  }
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxy += x[i] * y[i] / (sigma[i] * sigma[i]);
    sxx += x[i] * x[i] / (sigma[i] * sigma[i]);
  }
  const double b = sxy / sxx;  // 16 e^2
  double chi2 = 0;
  for (std::size_t i = 0; i < x.size(); ++i) chi2 += std::pow((y[i] - b * x[i]) / sigma[i], 2);
  const double error = std::sqrt(std::max(1.0, chi2 / static_cast<double>(x.size() - 1)) / sxx);
  Tally::Estimate e;
  e.determined = b > 2 * error;
  e.value = e.determined ? std::sqrt(b) / 4 : 0;
  e.error = e.determined ? error / (8 * std::sqrt(b)) : 0;
  return e;
}

void PrintDoubleVoigtCase(const Sample& t, const method_study::Case& instrument, const Made& m, int seeds) {
  Tally dv_size, dv_area, dv_gauss, dv_lorentz, v_size, v_strain, v_strain_before;
  int ok = 0, used = 0, named = 0;
  for (int seed = 0; seed <= seeds; ++seed) {
    // Seed 0 of this loop is the clean pattern, reported on its own line.
    const std::vector<double> data = seed == 0 ? m.clean : Noisy(m, seed - 1);
    const method_study::Corrected c = method_study::Correct(instrument, m.angle, data, "filtered");
    const Analysed a = Analyse(m, c.intensity, c.sigma, c.resolution);
    if (!a.ok) continue;
    tarnix::SizeStrainOptions options;
    options.wavelength = 10 * kWavelengthNm;
    options.model = tarnix::SizeStrainModel::kDoubleVoigt;
    tarnix::SizeStrain dv;
    try {
      dv = tarnix::SizeAndStrain(a.table.lines, options);
    } catch (const tarnix::Error&) {
      continue;
    }
    if (seed == 0) {
      std::printf("%-26s %-8s noise-free: %s\n%-26s %-8s noise-free: %s\n", t.name, ShortName(instrument),
                  dv.Summary().c_str(), "", "", a.wh.Summary().c_str());
      continue;
    }
    ++ok;
    used += dv.lines_used;
    dv_size.Add(dv.size_determined, dv.size, dv.size_error, t.size_nm);
    // The samples' size is Lorentzian: D_A is half of D_V.
    dv_area.Add(dv.area_size_determined, dv.area_size, dv.area_size_error, t.size_nm / 2);
    dv_gauss.Add(dv.strain_gaussian_determined, dv.strain_gaussian, dv.strain_gaussian_error, t.strain);
    dv_lorentz.Add(dv.strain_lorentzian_determined, dv.strain_lorentzian, dv.strain_lorentzian_error,
                   t.lorentzian_strain);
    // The Voigt model on the same lines: against the true size and the true Gaussian strain, which it
    // cannot give; and whether its warnings name the double-Voigt.
    v_size.Add(a.wh.size_determined, a.wh.size, a.wh.size_error, t.size_nm);
    v_strain.Add(a.wh.strain_determined, a.wh.strain, a.wh.strain_error, t.strain);
    const Tally::Estimate before = MeasuredWeightStrain(a.table.lines);
    v_strain_before.Add(before.determined, before.value, before.error, t.strain);
    for (const std::string& w : a.wh.warnings) {
      if (w.find("double-voigt") != std::string::npos) {
        ++named;
        break;
      }
    }
  }
  std::printf("%-26s %-8s %6.0e %2d %4.1f", t.name, ShortName(instrument), m.height, ok,
              ok > 0 ? static_cast<double>(used) / ok : 0.0);
  dv_size.Print("D_V");
  dv_area.Print("D_A");
  dv_gauss.Print("e_G");
  dv_lorentz.Print("e_L");
  std::printf("\n%-26s %-8s %6s %2s %4s", "", "", "", "", "");
  v_size.Print("Voigt D");
  v_strain.Print("Voigt e");
  v_strain_before.Print("e, measured weights");
  std::printf(" | the Voigt's warning names double-voigt in %d of %d\n", named, ok);
}

}  // namespace

void PrintDoubleVoigt(int seeds) {
  std::printf("The double-Voigt and the Voigt Williamson-Hall on one table of lines per seed: %s (D_V 100 nm, D_A\n"
              "50 nm), the filtered method's corrections, 20-140 degrees in 0.02 steps, K = 1, %d seeds.\n"
              "Per estimate: mean relative error, mean stated relative error, scatter over stated, rms (bias\n"
              "included) over stated, seeds that gave a bound. The Voigt's D and e against the true size and e_G.\n\n",
              kDoubleVoigtSample.name, seeds);
  // The default stages only: the line fits are the slow part, and the all-five rows of the lines section
  // differ from the default ones by little.
  const method_study::Case& instrument = Instruments()[0];
  const Made unit = Make(kDoubleVoigtSample, instrument, 1.0, 20, 140, 0.02);
  for (double height : {1e5, 1e4}) PrintDoubleVoigtCase(kDoubleVoigtSample, instrument, Scaled(unit, height), seeds);
  // The Voigt samples, which the Voigt model describes: what the double-Voigt makes of them (a Lorentzian
  // strain and a Gaussian size near 0), and whether the Voigt's warning names it where it should not.
  std::printf("\nThe Voigt samples (for e = 0 the strain itself):\n");
  for (const Sample& sample : kSamples) {
    const Made voigt_unit = Make(sample, instrument, 1.0, 20, 140, 0.02);
    for (double height : {1e5, 1e4}) PrintDoubleVoigtCase(sample, instrument, Scaled(voigt_unit, height), seeds);
  }
}

namespace {

// A line much narrower than the instrument (a Gaussian of FWHM 0.002 degrees, unit area) measured by the
// instrument at each of three points, to be carried through a correction's gains.
std::vector<std::vector<double>> NarrowLines(const Made& m, const method_study::Case& instrument,
                                             const std::size_t (&at)[3]) {
  std::vector<std::vector<double>> tracers;
  for (std::size_t i : at) {
    const forward_model::Pattern line =
        forward_model::PeaksOnBackground({{m.angle[i], 1.0, 0.002, 0.0}}, [](double) { return 0.0; });
    tracers.push_back(forward_model::Measure(line, instrument.instrument, instrument.stages, m.angle));
  }
  return tracers;
}

struct Response {
  double fwhm_over_w = NAN;  // between the half-maximum crossings
  double lobe = 0;           // the deepest value below zero over the top
  double area = 0;           // the corrected line's area (the intrinsic one is 1)
  double shape = 0;          // the largest difference from the unit Gaussian of FWHM w, over its top
};

Response MeasureResponse(const std::vector<double>& angle, const std::vector<double>& y, std::size_t at,
                         double w) {
  Response r;
  const std::size_t n = angle.size();
  std::size_t top = at;
  for (std::size_t i = at > 5 ? at - 5 : 0; i < std::min(n, at + 6); ++i) top = y[i] > y[top] ? i : top;
  const double half = 0.5 * y[top];
  std::size_t left = top, right = top;
  while (left > 0 && y[left - 1] > half) --left;
  while (right + 1 < n && y[right + 1] > half) ++right;
  if (left > 0 && right + 1 < n && w > 0) {
    const double x_left =
        angle[left - 1] + (half - y[left - 1]) / (y[left] - y[left - 1]) * (angle[left] - angle[left - 1]);
    const double x_right =
        angle[right] + (y[right] - half) / (y[right] - y[right + 1]) * (angle[right + 1] - angle[right]);
    r.fwhm_over_w = (x_right - x_left) / w;
  }
  const double gauss_top = w > 0 ? voigt_profile::Voigt(0, w, 0) : 0;
  for (std::size_t i = 0; i < n; ++i) {
    r.lobe = std::min(r.lobe, y[i] / y[top]);
    if (i + 1 < n) r.area += 0.5 * (y[i] + y[i + 1]) * (angle[i + 1] - angle[i]);
    if (w > 0) {
      r.shape =
          std::max(r.shape, std::fabs(y[i] - voigt_profile::Voigt(angle[i] - angle[at], w, 0)) / gauss_top);
    }
  }
  return r;
}

// Standard deviation about zero.
double Rms(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x * x;
  return v.empty() ? NAN : std::sqrt(sum / static_cast<double>(v.size()));
}

// Whether a scan from 20 degrees to `last` in 0.02 steps (default stages, 10^4 counts, the 50 nm sample)
// is corrected into finite values, errors and resolutions only.
void PrintFinite(double last) {
  const Made m = Make(kSamples[1], Instruments()[0], 1e4, 20, last, 0.02);
  const std::vector<double> data = Noisy(m, 0);
  const method_study::Corrected c = method_study::Correct(Instruments()[0], m.angle, data, "filtered");
  int bad[3] = {0, 0, 0};
  double first_bad = NAN;
  const std::vector<double>* columns[3] = {&c.intensity, &c.sigma, &c.resolution};
  for (int k = 0; k < 3; ++k) {
    if (columns[k]->size() != m.angle.size()) {
      bad[k] = -1;
      continue;
    }
    for (std::size_t i = 0; i < m.angle.size(); ++i) {
      if (!std::isfinite((*columns[k])[i])) {
        ++bad[k];
        if (!(first_bad <= m.angle[i])) first_bad = m.angle[i];
      }
    }
  }
  std::printf("20-%.1f: points not finite: values %d, errors %d, resolutions %d (-1: column missing)", last,
              bad[0], bad[1], bad[2]);
  if (std::isfinite(first_bad)) std::printf(", the first at %.2f", first_bad);
  std::printf("; resolution at the end %.4f\n", c.resolution.empty() ? NAN : c.resolution.back());
  std::fflush(stdout);
}

}  // namespace

void PrintResponse() {
  std::printf(
      "\nA line of FWHM 0.002 deg carried through the gains of seed 8101's correction: FWHM over the "
      "stated w (half-maximum crossings), deepest lobe below 0 over the top, area (1 intrinsic), largest "
      "difference from the unit Gaussian of FWHM w over its top\n");
  for (const method_study::Case& instrument : Instruments()) {
    const Made probe = Make(kSamples[0], instrument, 1.0, 20, 140, 0.02);
    const std::size_t at[3] = {Nearest(probe.angle, 21.0), Nearest(probe.angle, 90.0),
                               Nearest(probe.angle, 139.0)};
    const std::vector<std::vector<double>> narrow = NarrowLines(probe, instrument, at);
    for (const Sample& sample : kSamples) {
      const Made unit =
          sample.size_nm == kSamples[0].size_nm ? probe : Make(sample, instrument, 1.0, 20, 140, 0.02);
      for (double height : {1e4, 1e5}) {
        const Made m = Scaled(unit, height);
        std::vector<std::vector<double>> tracers = narrow;
        const method_study::Corrected c =
            method_study::Correct(instrument, m.angle, Noisy(m, 0), "filtered", 1.0, &tracers);
        std::printf("%-14s %-8s %6.0e", sample.name, ShortName(instrument), height);
        for (int t = 0; t < 3; ++t) {
          const double w = c.resolution.empty() ? 0.0 : Sanitised(c.resolution[at[t]]);
          const Response r = MeasureResponse(m.angle, tracers[static_cast<std::size_t>(t)], at[t], w);
          std::printf(" | %5.1f w %.4f fwhm/w %.3f lobe %+.4f area %.3f shape %.3f", m.angle[at[t]], w,
                      r.fwhm_over_w, r.lobe, r.area, r.shape);
        }
        std::printf("\n");
        std::fflush(stdout);
      }
    }
  }
}

void PrintEnds(int seeds) {
  std::printf(
      "\nEnds of the range, 200 nm sample, %d seeds. d = corrected - truth(x)G. Background rms of d in the "
      "first and last 3 deg over the middle's (40-120), and the same of measured - clean; mean d/sigma at "
      "the first and last 3 points; the "
      "largest error over the median of its 10 neighbours' within the first and last 3 deg\n",
      seeds);
  for (const method_study::Case& instrument : Instruments()) {
    const Made unit = Make(kSamples[0], instrument, 1.0, 20, 140, 0.02);
    for (double height : {1e4, 1e5}) {
      const Made m = Scaled(unit, height);
      const std::size_t n = m.angle.size();
      // d on the background, and the measured noise (measured - clean) at the same points.
      std::vector<double> first, last, middle, first_in, last_in, middle_in;
      double z_first[3] = {0, 0, 0}, z_last[3] = {0, 0, 0};
      double jump_first = 0, jump_last = 0;
      for (int s = 0; s < seeds; ++s) {
        const std::vector<double> data = Noisy(m, s);
        const method_study::Corrected c = method_study::Correct(instrument, m.angle, data, "filtered");
        const Convolved tg = TruthConvolved(m, c.resolution);
        const std::vector<bool> bg = BackgroundPoints(m, tg);
        for (std::size_t i = 0; i < n; ++i) {
          if (!bg[i]) continue;
          const double d = c.intensity[i] - tg.total[i], e = data[i] - m.clean[i];
          if (m.angle[i] <= m.angle.front() + 3) {
            first.push_back(d);
            first_in.push_back(e);
          }
          if (m.angle[i] >= m.angle.back() - 3) {
            last.push_back(d);
            last_in.push_back(e);
          }
          if (m.angle[i] >= 40 && m.angle[i] <= 120) {
            middle.push_back(d);
            middle_in.push_back(e);
          }
        }
        for (std::size_t j = 0; j < 3; ++j) {
          z_first[j] += (c.intensity[j] - tg.total[j]) / c.sigma[j] / seeds;
          z_last[j] += (c.intensity[n - 3 + j] - tg.total[n - 3 + j]) / c.sigma[n - 3 + j] / seeds;
        }
        // Each error against the median of the 10 nearest other points' errors.
        for (std::size_t i = 0; i < n; ++i) {
          const bool in_first = m.angle[i] <= m.angle.front() + 3, in_last = m.angle[i] >= m.angle.back() - 3;
          if (!in_first && !in_last) continue;
          const std::size_t lo = std::min(i > 5 ? i - 5 : 0, n - 11);
          std::vector<double> neighbours;
          for (std::size_t j = lo; j < lo + 11; ++j) {
            if (j != i) neighbours.push_back(c.sigma[j]);
          }
          const double ratio = c.sigma[i] / Median(neighbours);
          if (in_first) jump_first = std::max(jump_first, ratio);
          if (in_last) jump_last = std::max(jump_last, ratio);
        }
      }
      const double mid = Rms(middle), mid_in = Rms(middle_in);
      std::printf(
          "%-8s %6.0e  rms first/middle %.3f last/middle %.3f (measured %.3f, %.3f; points %zu, %zu, %zu)  "
          "d/sigma first %+.2f %+.2f %+.2f last %+.2f %+.2f %+.2f  error jump first %.3f last %.3f\n",
          ShortName(instrument), height, Rms(first) / mid, Rms(last) / mid, Rms(first_in) / mid_in,
          Rms(last_in) / mid_in, first.size(), last.size(), middle.size(), z_first[0], z_first[1], z_first[2],
          z_last[0], z_last[1], z_last[2], jump_first, jump_last);
      std::fflush(stdout);
    }
  }
  std::printf("Scans from 20 degrees in 0.02 steps, default stages, 10^4 counts, 50 nm sample, seed 8101:\n");
  for (double last : {120.0, 140.0, 150.0, 179.9}) PrintFinite(last);
}

void PrintErrors(int realisations) {
  std::printf(
      "\nError column, 50 nm sample, all five stages, %d realisations: rms over realisations of "
      "(corrected - truth(x)G) / sigma at each point, percentiles over the pattern and over line tops "
      "(where a line of truth(x)G stands above half its top)\n",
      realisations);
  const method_study::Case& instrument = Instruments()[1];
  const Made unit = Make(kSamples[1], instrument, 1.0, 20, 140, 0.02);
  for (double height : {1e3, 1e4}) {
    const Made m = Scaled(unit, height);
    const std::size_t n = m.angle.size();
    std::vector<double> sum(n, 0.0);
    std::vector<bool> top(n, false);
    for (int r = 0; r < realisations; ++r) {
      const method_study::Corrected c = method_study::Correct(instrument, m.angle, Noisy(m, r), "filtered");
      const Convolved tg = TruthConvolved(m, c.resolution);
      for (std::size_t i = 0; i < n; ++i) sum[i] += std::pow((c.intensity[i] - tg.total[i]) / c.sigma[i], 2);
      if (r > 0) continue;
      // Line tops, with the first realisation's resolution.
      for (const Line& l : m.lines) {
        const std::size_t at = Nearest(m.angle, l.position);
        const double w = c.resolution.empty() ? 0.0 : Sanitised(c.resolution[at]);
        const double peak = l.area * voigt_profile::Voigt(0, std::hypot(l.gaussian, w), l.lorentzian);
        for (std::size_t i = 0; i < n; ++i) {
          const double wi = c.resolution.empty() ? 0.0 : Sanitised(c.resolution[i]);
          if (l.area *
                  voigt_profile::Voigt(m.angle[i] - l.position, std::hypot(l.gaussian, wi), l.lorentzian) >=
              0.5 * peak) {
            top[i] = true;
          }
        }
      }
    }
    std::vector<double> all, tops;
    for (std::size_t i = 0; i < n; ++i) {
      const double ratio = std::sqrt(sum[i] / realisations);
      if (!std::isfinite(ratio)) continue;
      all.push_back(ratio);
      if (top[i]) tops.push_back(ratio);
    }
    std::printf(
        "%6.0e  pattern (%zu points) 5th %.3f median %.3f 95th %.3f  tops (%zu points) 5th %.3f median "
        "%.3f 95th %.3f\n",
        height, all.size(), Percentile(all, 0.05), Median(all), Percentile(all, 0.95), tops.size(),
        Percentile(tops, 0.05), Median(tops), Percentile(tops, 0.95));
    std::fflush(stdout);
  }
}

}  // namespace profile_study
