// The lines of a corrected pattern: found (or taken from the caller), grouped where their profiles
// overlap, each group fitted with Voigt profiles on a straight background; the widths of the Gaussian the
// correction left removed; every line flagged that a size-and-strain analysis should not trust.

#include <gsl/gsl_errno.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "lines/cell_fit.h"
#include "lines/group_fit.h"
#include "lines/line_search.h"
#include "lines/voigt.h"
#include "tarnix/tarnix.h"

namespace tarnix {
namespace {

// How far the search looks on either side of a top for the foot of its line: this many of the local
// scale, within the bounds below (degrees). Far enough for the foot of a broad line, near enough that
// the lowest dip of the noise over a long stretch does not make a bump of noise a line.
constexpr double kSearchScales = 10.0;
constexpr double kShortestReach = 0.5;
constexpr double kLongestReach = 3.0;
// A group's stretch: each line's estimated FWHM this many times on either side, and at least
// kMinimumMargin degrees or kMinimumPoints steps, so that the background is seen beyond the line.
constexpr double kWindowFwhms = 5.0;
constexpr double kMinimumMargin = 0.1;
constexpr double kMinimumPoints = 6.0;
// The narrowest scale a line can have where the correction states none: this many steps.
constexpr double kStepsPerLine = 3.0;
// Two lines closer than this fraction of the wider's FWHM cannot be told apart by a fit.
constexpr double kOverlapFraction = 0.5;
// A line narrower than the stated Gaussian by more than this many of its errors is not a line the
// correction can have left.
constexpr double kNarrowErrors = 2.0;
constexpr double kSharperShare = 0.1;
// The noise of corrected points is correlated over this many of the local scale (the resolution) at most.
constexpr double kCorrelationScales = 2.0;
// A found top whose fitted area is not this many of its errors above 0 is the noise's; the search drops
// such tops and fits again, this many times at most.
constexpr double kDroppedAreaErrors = 3.0;
constexpr int kDropRounds = 4;

std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The pattern in order of increasing angle, without points whose error is not positive.
SearchPattern Ascending(const Correction& c) {
  SearchPattern p;
  const std::size_t n = c.angle.size();
  const bool descending = n > 1 && c.angle.front() > c.angle.back();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = descending ? n - 1 - k : k;
    if (!(c.sigma[i] > 0) || !std::isfinite(c.intensity[i])) continue;
    p.angle.push_back(c.angle[i]);
    p.intensity.push_back(c.intensity[i]);
    p.sigma.push_back(c.sigma[i]);
    p.scale.push_back(c.resolution.empty() ? 0.0 : c.resolution[i]);
  }
  // Where no resolution is stated, a line is at least a few steps wide.
  for (std::size_t i = 0; i < p.angle.size(); ++i) {
    const double step =
        p.angle.size() < 2 ? 0.0
                           : 0.5 * (p.angle[std::min(i + 1, p.angle.size() - 1)] - p.angle[i == 0 ? 0 : i - 1]);
    p.scale[i] = std::max(p.scale[i], kStepsPerLine * step);
  }
  return p;
}

// The autocovariance of the normalised residuals (data - model) / sigma of a group's fit at lags 0 to
// `lags`, tapered by Bartlett's window so that its Toeplitz matrix stays positive. Corrected
// points are correlated over about the resolution, with a correlation that can change sign (the
// correction lifts the higher frequencies), so a fit's covariance, which counts every point as
// independent, can be too small or too large; with this autocovariance (CorrelatedCovariance) it is
// neither. Its value at lag 0 is the reduced chi-square, by which the errors scale.
std::vector<double> ResidualAutocovariance(const std::vector<double>& r, std::size_t degrees_of_freedom,
                                           std::size_t lags) {
  lags = std::min(lags, r.size() / 4);
  std::vector<double> gamma(lags + 1, 0.0);
  for (std::size_t k = 0; k <= lags; ++k) {
    double sum = 0;
    for (std::size_t i = 0; i + k < r.size(); ++i) sum += r[i] * r[i + k];
    // Over the degrees of freedom, as the reduced chi-square is, at every lag alike (Bartlett's
    // estimate, which keeps the matrix positive), then tapered.
    gamma[k] = sum / static_cast<double>(degrees_of_freedom) *
               (1 - static_cast<double>(k) / static_cast<double>(lags + 1));
  }
  return gamma;
}

// The derived values of one line and their errors, from its four parameters and their covariance.
void Derive(const GroupFitResult& fit, const std::vector<double>& covariance, std::size_t k, Line& line) {
  const VoigtLine& v = fit.lines[k];
  const auto cov = [&](std::size_t i, std::size_t j) {
    return covariance[(4 * k + i) * fit.parameters + 4 * k + j];
  };
  // Each derived value's error by the gradient in the four parameters (central differences).
  const auto propagate = [&](auto value) {
    const double p[4] = {v.position, v.area, v.gaussian, v.lorentzian};
    double gradient[4];
    for (int i = 0; i < 4; ++i) {
      const double h = 1e-6 * std::max(std::fabs(p[i]), v.gaussian);
      double up[4] = {p[0], p[1], p[2], p[3]}, down[4] = {p[0], p[1], p[2], p[3]};
      up[i] += h;
      down[i] -= h;
      gradient[i] = (value(up) - value(down)) / (2 * h);
    }
    double variance = 0;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) variance += gradient[i] * gradient[j] * cov(i, j);
    }
    return std::sqrt(std::max(variance, 0.0));
  };
  const auto height = [](const double* p) { return p[1] * VoigtPeak(p[2], p[3]); };
  const auto fwhm = [](const double* p) { return VoigtFwhm(p[2], p[3]); };
  const auto breadth = [](const double* p) { return 1 / VoigtPeak(p[2], p[3]); };
  const double p[4] = {v.position, v.area, v.gaussian, v.lorentzian};
  line.position = v.position;
  line.position_error = std::sqrt(std::max(cov(0, 0), 0.0));
  line.area = v.area;
  line.area_error = std::sqrt(std::max(cov(1, 1), 0.0));
  line.height = height(p);
  line.height_error = propagate(height);
  line.fwhm = fwhm(p);
  line.fwhm_error = propagate(fwhm);
  line.integral_breadth = breadth(p);
  line.integral_breadth_error = propagate(breadth);
  line.gaussian_fwhm = v.gaussian;
  line.gaussian_fwhm_error = std::sqrt(std::max(cov(2, 2), 0.0));
  line.lorentzian_fwhm = v.lorentzian;
  line.lorentzian_fwhm_error = std::sqrt(std::max(cov(3, 3), 0.0));
  // The Gaussian the correction left removed in quadrature. Near 0 the square root's slope is unbounded,
  // so the error is the distance to the width one error up: finite, and G sigma_G / g' far from 0.
  const double w = line.resolution;
  const auto without = [w](double g) { return std::sqrt(std::max(g * g - w * w, 0.0)); };
  line.sample_gaussian_fwhm = without(v.gaussian);
  line.sample_gaussian_fwhm_error = without(v.gaussian + line.gaussian_fwhm_error) - line.sample_gaussian_fwhm;
}

// A Lorentzian width below 0 by more than its errors and a tenth of the Gaussian width: a top sharper than
// the Gaussian under it, which no line has (a line without a Lorentzian part scatters about 0).
bool Sharper(const Line& line) {
  return line.lorentzian_fwhm + kNarrowErrors * line.lorentzian_fwhm_error < -kSharperShare * line.gaussian_fwhm;
}

void Flag(Line& line, unsigned flag, const std::string& why) {
  line.flags |= flag;
  if (!line.note.empty()) line.note += "; ";
  line.note += why;
}

// Fits the lines of `found` (in order of angle) in groups of overlapping stretches, and flags them.
std::vector<Line> FitFound(const SearchPattern& p, const std::vector<FoundLine>& found, const Correction& correction,
                           const LineOptions& options) {
  std::vector<Line> lines;
  // Each line's stretch, then groups of lines whose stretches overlap.
  struct Stretch {
    double lo, hi;
  };
  std::vector<Stretch> stretches;
  for (const FoundLine& f : found) {
    const double step = f.top + 1 < p.angle.size() ? p.angle[f.top + 1] - p.angle[f.top]
                                                   : p.angle[f.top] - p.angle[f.top - 1];
    const double margin = std::max({kWindowFwhms * f.fwhm, kMinimumMargin, kMinimumPoints * step});
    stretches.push_back({f.position - margin, f.position + margin});
  }
  std::vector<std::size_t> group_of_line(found.size());
  std::vector<GroupFitResult> fits;
  for (std::size_t a = 0; a < found.size();) {
    std::size_t b = a + 1;
    double hi = stretches[a].hi;
    while (b < found.size() && stretches[b].lo < hi) hi = std::max(hi, stretches[b++].hi);
    const double lo = stretches[a].lo;
    GroupSamples samples;
    const std::size_t begin =
        static_cast<std::size_t>(std::lower_bound(p.angle.begin(), p.angle.end(), lo) - p.angle.begin());
    for (std::size_t i = begin; i < p.angle.size() && p.angle[i] <= hi; ++i) {
      samples.angle.push_back(p.angle[i]);
      samples.intensity.push_back(p.intensity[i]);
      samples.sigma.push_back(p.sigma[i]);
    }
    std::vector<VoigtLine> starts;
    double narrowest = INFINITY;
    for (std::size_t k = a; k < b; ++k) {
      const FoundLine& f = found[k];
      const double height = std::max(f.height, p.sigma[f.top]);
      starts.push_back({f.position, height * f.fwhm * 1.2, f.fwhm, 0.0});
      narrowest = std::min(narrowest, p.scale[f.top]);
      group_of_line[k] = fits.size();
    }
    GroupFitResult fit = FitGroup(samples, starts, 0.02 * narrowest);
    const bool at_end = lo < p.angle.front() || hi > p.angle.back();
    for (std::size_t k = a; k < b; ++k) {
      Line line;
      line.group = static_cast<int>(fits.size()) + 1;
      line.resolution = correction.resolution.empty() ? 0.0 : correction.ResolutionAt(found[k].position);
      if (at_end && (stretches[k].lo < p.angle.front() || stretches[k].hi > p.angle.back())) {
        Flag(line, kLineAtEnd, "reaches past an end of the pattern");
      }
      lines.push_back(line);
    }
    fits.push_back(std::move(fit));
    a = b;
  }

  std::vector<double> covariance;
  for (std::size_t k = 0; k < found.size(); ++k) {
    const GroupFitResult& fit = fits[group_of_line[k]];
    Line& line = lines[k];
    if (fit.lines.empty()) {
      line.position = found[k].position;
      Flag(line, kLinePoorFit, "too few points to fit");
      continue;
    }
    const std::size_t first = static_cast<std::size_t>(
        std::find(group_of_line.begin(), group_of_line.end(), group_of_line[k]) - group_of_line.begin());
    const double reduced = fit.chi_square / static_cast<double>(fit.degrees_of_freedom);
    line.reduced_chi_square = reduced;
    // The covariance from the noise the residuals show, correlated over about two of the group's scales.
    if (k == first) {
      const FoundLine& f = found[k];
      const double step = (p.angle.back() - p.angle.front()) / static_cast<double>(p.angle.size() - 1);
      const std::size_t lags = static_cast<std::size_t>(std::ceil(kCorrelationScales * p.scale[f.top] / step));
      covariance = CorrelatedCovariance(fit, ResidualAutocovariance(fit.residual, fit.degrees_of_freedom, lags));
    }
    Derive(fit, covariance, k - first, line);
    if (!fit.converged) {
      Flag(line, kLinePoorFit, "the fit did not converge");
    } else if (reduced > options.max_reduced_chi_square) {
      Flag(line, kLinePoorFit, Format("the fit's reduced chi-square is %.3g", reduced));
    }
    if (!(line.area > 0) || !std::isfinite(line.fwhm_error) || !std::isfinite(line.position_error)) {
      Flag(line, kLinePoorFit, "the fit gives no line");
    } else if (std::fabs(line.position - found[k].position) > std::max(found[k].fwhm, p.scale[found[k].top])) {
      Flag(line, kLinePoorFit, "the fit moved the line away from where it was found");
    }
    if (line.resolution > 0 &&
        (line.fwhm + kNarrowErrors * line.fwhm_error < line.resolution ||
         line.gaussian_fwhm + kNarrowErrors * line.gaussian_fwhm_error < line.resolution)) {
      Flag(line, kLineNarrow,
           Format("narrower than the %.4g degrees the correction left", line.resolution));
    } else if (Sharper(line)) {
      // A Lorentzian width below 0: a top sharper than the Gaussian under it, which no line has.
      Flag(line, kLineNarrow, "sharper than a Gaussian of its width");
    }
  }
  // Neighbours closer than a fraction of the wider's FWHM, within a group.
  for (std::size_t k = 1; k < lines.size(); ++k) {
    Line& a = lines[k - 1];
    Line& b = lines[k];
    if (a.group != b.group || (a.flags & kLinePoorFit) || (b.flags & kLinePoorFit)) continue;
    if (b.position - a.position < kOverlapFraction * std::max(a.fwhm, b.fwhm)) {
      Flag(a, kLineOverlap, Format("too close to the line at %.4f degrees to be told apart", b.position));
      Flag(b, kLineOverlap, Format("too close to the line at %.4f degrees to be told apart", a.position));
    }
  }
  return lines;
}

}  // namespace

LineTable FitLines(const Correction& correction, const LineOptions& options) {
  // GSL's default handler aborts the process on a failed step; every status is checked here instead.
  static std::once_flag quiet;
  std::call_once(quiet, [] { gsl_set_error_handler_off(); });
  if (correction.angle.size() != correction.intensity.size() ||
      correction.sigma.size() != correction.angle.size()) {
    throw Error("The lines need a corrected pattern with an error for every point.");
  }
  if (!correction.resolution.empty() && correction.resolution.size() != correction.angle.size()) {
    throw Error("The corrected pattern states a resolution for some points but not all.");
  }
  const std::size_t n = correction.angle.size();
  for (std::size_t i = 0; i < n; ++i) {
    const bool monotonic = i == 0 || (correction.angle[0] < correction.angle[n - 1]
                                          ? correction.angle[i] > correction.angle[i - 1]
                                          : correction.angle[i] < correction.angle[i - 1]);
    if (!std::isfinite(correction.angle[i]) || !monotonic) {
      throw Error(Format("The lines need angles that rise or fall from point to point; point %.0f (%.6g degrees) "
                         "does not.",
                         static_cast<double>(i + 1), correction.angle[i]));
    }
    if (!correction.resolution.empty() && !(correction.resolution[i] >= 0 && std::isfinite(correction.resolution[i]))) {
      throw Error(Format("The resolution of point %.0f (%.6g degrees) is %g: the lines need a finite width there.",
                         static_cast<double>(i + 1), correction.angle[i], correction.resolution[i]));
    }
  }
  if (!(options.min_significance > 0) || !(options.max_reduced_chi_square > 1)) {
    throw Error("The line search needs a significance above 0 and a chi-square limit above 1.");
  }
  if (!options.cell.empty() && !options.positions.empty()) {
    throw Error("The lines are placed either by a cell or at given positions, not both.");
  }
  LineTable table;
  const SearchPattern p = Ascending(correction);
  if (p.angle.size() < 5) {
    table.warnings.push_back("The pattern has too few points with an error to hold a line.");
    return table;
  }
  const auto reach = [&p](std::size_t i) {
    return std::clamp(kSearchScales * p.scale[i], kShortestReach, kLongestReach);
  };
  if (!options.cell.empty()) return FitCellLines(p, correction, options, reach);
  std::vector<FoundLine> found;
  if (options.positions.empty()) {
    found = FindLines(p, options.min_significance, reach);
    if (found.empty()) {
      table.warnings.push_back(Format("No lines were found: no point rises above the points beside it by %g of "
                                      "its standard errors.",
                                      options.min_significance));
      return table;
    }
  } else {
    std::vector<double> positions = options.positions;
    std::sort(positions.begin(), positions.end());
    for (double at : positions) {
      if (!(at >= p.angle.front() && at <= p.angle.back())) {
        table.warnings.push_back(Format("No line fitted at %.4g degrees: outside the pattern.", at));
        continue;
      }
      found.push_back(LineAt(p, at, reach));
    }
    if (found.empty()) return table;
  }

  if (!options.positions.empty()) {
    table.lines = FitFound(p, found, correction, options);
    return table;
  }
  // A bump of the noise that passed the search is sharper than a Gaussian (the correction's noise has
  // more of the high frequencies than its lines) or has no area: such tops are dropped and their
  // groups fitted again.
  for (int round = 0;; ++round) {
    std::vector<Line> lines = FitFound(p, found, correction, options);
    std::vector<FoundLine> kept;
    for (std::size_t k = 0; k < found.size(); ++k) {
      const Line& l = lines[k];
      const bool noise = !(l.area > kDroppedAreaErrors * l.area_error) || Sharper(l);
      if (!noise) kept.push_back(found[k]);
    }
    if (kept.size() == found.size() || round == kDropRounds) {
      table.lines = std::move(lines);
      break;
    }
    found = std::move(kept);
    if (found.empty()) break;
  }
  if (table.lines.empty()) {
    table.warnings.push_back(Format("No lines were found: the tops that rise by %g standard errors above the "
                                    "points beside them are the noise's.",
                                    options.min_significance));
  }
  return table;
}

}  // namespace tarnix
