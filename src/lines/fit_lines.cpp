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
#include "numeric/constants.h"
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
constexpr double kSharpNoiseAreaErrors = 10.0;
// A poor fit whose mean squared residual under a line's top is this many times that around it: the top
// is a multiplet.
constexpr double kMultipletMisfit = 3.0;
// A line this much wider than its neighbours' trend, by this many of its errors, is a multiplet; the trend
// is a straight line in tan(theta) through this many unflagged neighbours on either side (at least
// kTrendLeast in all).
constexpr double kMultipletWidth = 1.4;
constexpr double kMultipletErrors = 3.0;
constexpr std::size_t kTrendNeighbours = 3;
constexpr std::size_t kTrendLeast = 4;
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
  // A Gaussian width more than one error below the resolution: the sample's own is 0, and what one error
  // cannot reach, two can (a line further below is flagged narrow).
  if (line.sample_gaussian_fwhm_error == 0) {
    line.sample_gaussian_fwhm_error = 0.5 * without(v.gaussian + 2 * line.gaussian_fwhm_error);
  }
}

// A Lorentzian width below 0 by more than its errors and a tenth of the Gaussian width: a top sharper than
// the Gaussian under it, which no line has (a line without a Lorentzian part scatters about 0).
bool Sharper(const Line& line) {
  return line.lorentzian_fwhm + kNarrowErrors * line.lorentzian_fwhm_error < -kSharperShare * line.gaussian_fwhm;
}

// A found top that fits as no line: an area within a few of its errors of 0, or a weak top sharper than a
// Gaussian (the correction's noise has more of the high frequencies than its lines). A strong line that
// comes out sharper is a line whose shape the Voigt does not hold, and is flagged, not dropped.
bool NoiseLike(const Line& line) {
  return !(line.area > kDroppedAreaErrors * line.area_error) ||
         (Sharper(line) && line.area < kSharpNoiseAreaErrors * line.area_error);
}

void Flag(Line& line, unsigned flag, const std::string& why) {
  line.flags |= flag;
  if (!line.note.empty()) line.note += "; ";
  line.note += why;
}

// Adjacent lines this many times the wider's FWHM apart are resolved: fitted in groups of their own, each
// with the other's tail held fixed at its fitted shape. A group's stretch stops this many FWHM short of a
// line of another group, so that no other line's top is in it.
constexpr double kResolvedFwhms = 4.0;
// The most lines one group's fit holds, and the most points.
constexpr std::size_t kMostLines = 6;
constexpr std::size_t kMostPoints = 1500;
constexpr double kClearFwhms = 1.5;
// Another group's line is held in a stretch where it reaches: this many of its FWHM (its Lorentzian tail
// falls as the square of the distance; beyond, the background takes what is left).
constexpr double kTailFwhms = 60.0;
// A group is fitted again with the other lines' tails when they reach this many of the errors of any
// point of its stretch; below, the first fit stands.
constexpr double kTailErrors = 0.05;

// One group of lines fitted together, and what its fit gives each line.
struct Group {
  std::vector<FoundLine> found;  // in order of angle
  double lo = 0, hi = 0;         // its stretch, degrees
  GroupSamples samples;
  GroupFitResult fit;
  std::vector<Line> lines;
};

// Fits the groups of a pattern's lines: each group alone first, then again with the tails of the others
// where they reach into it. The cost grows with the lines and the points, not with their square.
class GroupFitter {
 public:
  GroupFitter(const SearchPattern& p, const Correction& correction, const LineOptions& options)
      : p_(p), correction_(correction), options_(options) {}

  std::vector<Line> Fit(const std::vector<FoundLine>& found, bool drop_noise) {
    MakeGroups(found);
    const std::size_t total = 2 * groups_.size();
    std::size_t done = 0;
    for (Group& g : groups_) {
      FitAlone(g, drop_noise);
      Report(++done, total);
    }
    for (std::size_t k = 0; k < groups_.size(); ++k) {
      FitWithTails(k);
      Report(++done, total);
    }
    std::vector<Line> lines;
    for (std::size_t k = 0; k < groups_.size(); ++k) {
      for (Line& line : groups_[k].lines) {
        line.group = static_cast<int>(k) + 1;
        lines.push_back(std::move(line));
      }
    }
    return lines;
  }

 private:
  void Report(std::size_t done, std::size_t total) const {
    if (options_.interrupted && options_.interrupted()) throw Error("The line fit was interrupted.");
    if (options_.progress) options_.progress(done, total);
  }

  double Step(std::size_t top) const {
    return top + 1 < p_.angle.size() ? p_.angle[top + 1] - p_.angle[top] : p_.angle[top] - p_.angle[top - 1];
    // (A pattern holds at least five points, so one of the two neighbours exists.)
  }

  double Margin(const FoundLine& f) const {
    return std::max({kWindowFwhms * f.fwhm, kMinimumMargin, kMinimumPoints * Step(f.top)});
  }

  // The gap between found lines k - 1 and k in units of the wider's FWHM.
  static double Gap(const std::vector<FoundLine>& found, std::size_t k) {
    return (found[k].position - found[k - 1].position) / std::max(found[k].fwhm, found[k - 1].fwhm);
  }

  // The ends [a, b) of the runs of lines not resolved from their neighbours; a run of more than
  // kMostLines is cut at its widest gaps, so that no fit grows with the square of a long chain's lines
  // (a pattern of many close lines, or the ringing of a wrong instrument).
  static void Runs(const std::vector<FoundLine>& found, std::size_t a, std::size_t b,
                   std::vector<std::pair<std::size_t, std::size_t>>* runs) {
    if (b - a <= kMostLines) {
      runs->push_back({a, b});
      return;
    }
    std::size_t cut = a + 1;
    for (std::size_t k = a + 2; k < b; ++k) {
      if (Gap(found, k) > Gap(found, cut)) cut = k;
    }
    Runs(found, a, cut, runs);
    Runs(found, cut, b, runs);
  }

  // Groups of lines not resolved from their neighbours, each with its stretch.
  void MakeGroups(const std::vector<FoundLine>& found) {
    groups_.clear();
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t a = 0; a < found.size();) {
      std::size_t b = a + 1;
      while (b < found.size() && Gap(found, b) < kResolvedFwhms) ++b;
      Runs(found, a, b, &runs);
      a = b;
    }
    for (const auto& [a, b] : runs) {
      Group g;
      g.found.assign(found.begin() + static_cast<std::ptrdiff_t>(a), found.begin() + static_cast<std::ptrdiff_t>(b));
      g.lo = found[a].position - Margin(found[a]);
      for (std::size_t k = a; k < b; ++k) g.hi = std::max(g.hi, found[k].position + Margin(found[k]));
      for (std::size_t k = a; k < b; ++k) g.lo = std::min(g.lo, found[k].position - Margin(found[k]));
      // Clear of the neighbours' tops, but never so far that the group's own lines fall outside.
      if (a > 0) {
        g.lo = std::min(std::max(g.lo, found[a - 1].position + kClearFwhms * found[a - 1].fwhm), found[a].position);
      }
      if (b < found.size()) {
        g.hi = std::max(std::min(g.hi, found[b].position - kClearFwhms * found[b].fwhm), found[b - 1].position);
      }
      groups_.push_back(std::move(g));
    }
  }

  // The group's samples: the points of its stretch, every k-th of them where the stretch holds more than
  // kMostPoints (a broad line on a fine step, or a bump of noise measured broad: the corrected points are
  // correlated over the resolution, so the ones left carry nearly all that the others did, and the
  // covariance takes their correlation from their own residuals).
  void Sample(Group& g) const {
    g.samples = GroupSamples();
    const std::size_t begin =
        static_cast<std::size_t>(std::lower_bound(p_.angle.begin(), p_.angle.end(), g.lo) - p_.angle.begin());
    const std::size_t end =
        static_cast<std::size_t>(std::upper_bound(p_.angle.begin(), p_.angle.end(), g.hi) - p_.angle.begin());
    const std::size_t stride = end > begin ? (end - begin + kMostPoints - 1) / kMostPoints : 1;
    for (std::size_t i = begin; i < end; i += stride) {
      g.samples.angle.push_back(p_.angle[i]);
      g.samples.intensity.push_back(p_.intensity[i]);
      g.samples.sigma.push_back(p_.sigma[i]);
    }
  }

  double MinGaussian(const Group& g) const {
    double narrowest = INFINITY;
    for (const FoundLine& f : g.found) narrowest = std::min(narrowest, p_.scale[f.top]);
    return 0.02 * narrowest;
  }

  // Fits the group from the search's estimates; with `drop_noise`, the tops that fit as no line (no area
  // beyond its errors, or a top sharper than a Gaussian: a bump of the correction's noise) are dropped and
  // the rest fitted again.
  void FitAlone(Group& g, bool drop_noise) {
    Sample(g);
    for (int round = 0;; ++round) {
      std::vector<VoigtLine> starts;
      for (const FoundLine& f : g.found) {
        const double height = std::max(f.height, p_.sigma[f.top]);
        starts.push_back({f.position, height * f.fwhm * 1.2, f.fwhm, 0.0});
      }
      GroupFitControl control;
      control.interrupted = options_.interrupted;
      g.fit = FitGroup(g.samples, starts, MinGaussian(g), control);
      Describe(g);
      if (!drop_noise || round == kDropRounds) return;
      std::vector<FoundLine> kept;
      for (std::size_t k = 0; k < g.found.size(); ++k) {
        const Line& l = g.lines[k];
        if (!NoiseLike(l)) kept.push_back(g.found[k]);
      }
      if (kept.size() == g.found.size()) return;
      g.found = std::move(kept);
      if (g.found.empty()) {
        g.lines.clear();
        return;
      }
    }
  }

  // Fits group k again from its first fit with the tails of the other groups' lines held fixed, where
  // they reach into its stretch by more than a small part of the errors there.
  void FitWithTails(std::size_t k) {
    Group& g = groups_[k];
    if (g.found.empty() || g.fit.lines.empty()) return;
    std::vector<double> fixed(g.samples.angle.size(), 0.0);
    bool reaches = false;
    const auto add = [&](const Group& other) {
      for (const VoigtLine& v : other.fit.lines) {
        const double reach = kTailFwhms * VoigtFwhm(v.gaussian, v.lorentzian);
        if (v.position + reach < g.lo || v.position - reach > g.hi) continue;
        for (std::size_t i = 0; i < fixed.size(); ++i) {
          fixed[i] += v.area * Voigt(g.samples.angle[i] - v.position, v.gaussian, v.lorentzian);
        }
      }
    };
    // Groups are in order of angle, and a tail reaches at most kTailFwhms of its line's FWHM.
    // (A group whose tops were all the noise's has no lines and no tail.)
    for (std::size_t j = k; j-- > 0;) {
      if (groups_[j].found.empty()) continue;
      if (groups_[j].hi + kTailFwhms * groups_[j].found.back().fwhm < g.lo) break;
      add(groups_[j]);
    }
    for (std::size_t j = k + 1; j < groups_.size(); ++j) {
      if (groups_[j].found.empty()) continue;
      if (groups_[j].lo - kTailFwhms * groups_[j].found.front().fwhm > g.hi) break;
      add(groups_[j]);
    }
    for (std::size_t i = 0; i < fixed.size(); ++i) reaches = reaches || std::fabs(fixed[i]) > kTailErrors * g.samples.sigma[i];
    if (!reaches) return;
    g.samples.fixed = std::move(fixed);
    GroupFitControl control;
    control.interrupted = options_.interrupted;
    control.warm = true;
    double mean_fixed = 0;
    for (double f : g.samples.fixed) mean_fixed += f / static_cast<double>(g.samples.fixed.size());
    control.background = g.fit.background - mean_fixed;
    control.slope = g.fit.slope;
    GroupFitResult again = FitGroup(g.samples, g.fit.lines, MinGaussian(g), control);
    if (again.lines.empty()) return;
    g.fit = std::move(again);
    Describe(g);
  }

  // The mean squared normalised residual within half a FWHM of line k's position, and elsewhere in the
  // group's stretch.
  static std::pair<double, double> CoreMisfit(const Group& g, const GroupFitResult& fit, std::size_t k) {
    const VoigtLine& v = fit.lines[k];
    const double half = 0.5 * VoigtFwhm(v.gaussian, v.lorentzian);
    double core = 0, around = 0;
    std::size_t in = 0, out = 0;
    for (std::size_t i = 0; i < fit.residual.size(); ++i) {
      const double r2 = fit.residual[i] * fit.residual[i];
      if (std::fabs(g.samples.angle[i] - v.position) <= half) {
        core += r2;
        ++in;
      } else {
        around += r2;
        ++out;
      }
    }
    return {in < 3 ? 0.0 : core / static_cast<double>(in), out == 0 ? 0.0 : around / static_cast<double>(out)};
  }

  // The group's lines from its fit: derived values, errors and flags.
  void Describe(Group& g) const {
    const GroupFitResult& fit = g.fit;
    g.lines.assign(g.found.size(), Line());
    const bool at_end = g.lo < p_.angle.front() || g.hi > p_.angle.back();
    std::vector<double> covariance;
    if (!fit.lines.empty()) {
      const FoundLine& f = g.found.front();
      const std::vector<double>& at = g.samples.angle;
      const double step = (at.back() - at.front()) / static_cast<double>(at.size() - 1);
      const std::size_t lags = static_cast<std::size_t>(std::ceil(kCorrelationScales * p_.scale[f.top] / step));
      covariance = CorrelatedCovariance(fit, ResidualAutocovariance(fit.residual, fit.degrees_of_freedom, lags));
    }
    for (std::size_t k = 0; k < g.found.size(); ++k) {
      const FoundLine& f = g.found[k];
      Line& line = g.lines[k];
      line.resolution = correction_.resolution.empty() ? 0.0 : correction_.ResolutionAt(f.position);
      const double margin = Margin(f);
      if (at_end && (f.position - margin < p_.angle.front() || f.position + margin > p_.angle.back())) {
        Flag(line, kLineAtEnd, "reaches past an end of the pattern");
      }
      if (fit.lines.empty()) {
        line.position = f.position;
        Flag(line, kLinePoorFit, "too few points to fit");
        continue;
      }
      const double reduced = fit.chi_square / static_cast<double>(fit.degrees_of_freedom);
      line.reduced_chi_square = reduced;
      Derive(fit, covariance, k, line);
      if (!fit.converged) {
        Flag(line, kLinePoorFit, "the fit did not converge");
      } else if (reduced > options_.max_reduced_chi_square) {
        Flag(line, kLinePoorFit, Format("the fit's reduced chi-square is %.3g", reduced));
        // Where the misfit sits under this line's top rather than over the whole stretch, the top is more
        // than the one line the fit gave it.
        const auto [core, around] = CoreMisfit(g, fit, k);
        if (core > kMultipletMisfit * std::max(around, 1.0)) {
          Flag(line, kLineMultiplet,
               Format("the misfit sits under its top (chi-square %.3g there, %.3g around it): an unresolved "
                      "multiplet",
                      core, around));
        }
      }
      if (!(line.area > 0) || !std::isfinite(line.fwhm_error) || !std::isfinite(line.position_error)) {
        Flag(line, kLinePoorFit, "the fit gives no line");
      } else if (std::fabs(line.position - f.position) > std::max(f.fwhm, p_.scale[f.top])) {
        Flag(line, kLinePoorFit, "the fit moved the line away from where it was found");
      }
      if (line.resolution > 0 && line.fwhm + kNarrowErrors * line.fwhm_error < line.resolution) {
        Flag(line, kLineNarrow, Format("narrower than the %.4g degrees the correction left", line.resolution));
      } else if (line.resolution > 0 &&
                 line.gaussian_fwhm + kNarrowErrors * line.gaussian_fwhm_error < line.resolution) {
        Flag(line, kLineNarrow,
             Format("its Gaussian part (%.4g degrees) is narrower than the %.4g degrees the correction left",
                    line.gaussian_fwhm, line.resolution));
      } else if (line.lorentzian_fwhm + kNarrowErrors * line.lorentzian_fwhm_error < 0) {
        // A Lorentzian width below 0: a top sharper than the Gaussian under it, which no line has.
        Flag(line, kLineNarrow,
             line.lorentzian_fwhm_error > 0
                 ? Format("sharper than a Gaussian of its width: its Lorentzian part is %.3g ± %.2g degrees",
                          line.lorentzian_fwhm, line.lorentzian_fwhm_error)
                 : Format("sharper than a Gaussian of its width: its Lorentzian part is %.3g degrees, at the "
                          "fit's lowest",
                          line.lorentzian_fwhm));
      } else if (line.lorentzian_fwhm < 0 && line.flags == 0) {
        // Within two errors of 0 the estimate is kept as it is: clipped at 0, the mean over many lines or
        // patterns would be pushed up.
        line.note = "Lorentzian part consistent with zero";
      }
    }
    // Neighbours closer than a fraction of the wider's FWHM.
    for (std::size_t k = 1; k < g.lines.size(); ++k) {
      Line& a = g.lines[k - 1];
      Line& b = g.lines[k];
      if ((a.flags & kLinePoorFit) || (b.flags & kLinePoorFit)) continue;
      if (b.position - a.position < kOverlapFraction * std::max(a.fwhm, b.fwhm)) {
        Flag(a, kLineOverlap, Format("too close to the line at %.4f degrees to be told apart", b.position));
        Flag(b, kLineOverlap, Format("too close to the line at %.4f degrees to be told apart", a.position));
      }
    }
  }

  const SearchPattern& p_;
  const Correction& correction_;
  const LineOptions& options_;
  std::vector<Group> groups_;
};

// Flags the lines much wider than the trend of their unflagged neighbours' widths: a top the search took for
// one line that holds two or more (close reflections the pattern does not resolve).
void FlagWideLines(std::vector<Line>& lines) {
  std::vector<std::size_t> clean;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].flags == 0) clean.push_back(k);
  }
  const auto tangent = [](const Line& l) { return std::tan(l.position * kPi / 360); };
  std::vector<unsigned> wide(lines.size(), 0);
  for (std::size_t c = 0; c < clean.size(); ++c) {
    // Up to kTrendNeighbours on either side, fewer on one side taken up on the other.
    const std::size_t first = c >= kTrendNeighbours ? c - kTrendNeighbours : 0;
    const std::size_t last = std::min(clean.size(), c + kTrendNeighbours + 1);
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t j = first; j < last; ++j) {
      if (j == c) continue;
      const Line& l = lines[clean[j]];
      const double x = tangent(l);
      n += 1;
      sx += x;
      sy += l.fwhm;
      sxx += x * x;
      sxy += x * l.fwhm;
    }
    if (n < kTrendLeast) continue;
    const double det = n * sxx - sx * sx;
    const Line& line = lines[clean[c]];
    const double x = tangent(line);
    const double trend = det > 1e-12 * n * n ? (sy * sxx - sx * sxy + (n * sxy - sx * sy) * x) / det : sy / n;
    if (trend > 0 && line.fwhm > kMultipletWidth * trend &&
        line.fwhm - trend > kMultipletErrors * line.fwhm_error) {
      wide[clean[c]] = 1;
      lines[clean[c]].note.clear();
      Flag(lines[clean[c]], kLineMultiplet,
           Format("%.3g degrees wide where its neighbours' trend gives %.3g: an unresolved multiplet", line.fwhm,
                  trend));
    }
  }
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

  // Found tops that fit as no line are the noise's and are dropped; given positions are all fitted.
  GroupFitter fitter(p, correction, options);
  table.lines = fitter.Fit(found, options.positions.empty());
  // A top at the very end of the pattern can fit as a line whose top lies beyond it: no line of the
  // pattern, whatever its numbers.
  std::size_t outside = 0;
  for (std::size_t k = 0; k < table.lines.size();) {
    const double at = table.lines[k].position;
    if (at >= p.angle.front() && at <= p.angle.back()) {
      ++k;
      continue;
    }
    table.warnings.push_back(
        Format("No line kept at %.4f degrees: its fit puts its top outside the pattern.", at));
    table.lines.erase(table.lines.begin() + static_cast<std::ptrdiff_t>(k));
    ++outside;
  }
  FlagWideLines(table.lines);
  std::size_t flagged = 0;
  for (const Line& line : table.lines) flagged += line.flags != 0 ? 1 : 0;
  const double fitted = static_cast<double>(table.lines.size());
  if (!options.positions.empty()) {
    table.account = Format("%.0f of %.0f positions fitted", fitted, static_cast<double>(options.positions.size())) +
                    (found.size() < options.positions.size() ? " (the others outside the pattern)" : "");
  } else {
    table.account = Format("%.0f lines fitted of %.0f tops found", fitted, static_cast<double>(found.size()));
    if (found.size() > table.lines.size() + outside) table.account += " (the others fitted as noise and dropped)";
  }
  if (outside > 0) table.account += Format("; %.0f fitted outside the pattern and dropped", static_cast<double>(outside));
  table.account += Format("; %.0f flagged", static_cast<double>(flagged));
  if (!options.positions.empty()) return table;
  if (table.lines.empty()) {
    table.warnings.push_back(Format("No lines were found: the tops that rise by %g standard errors above the "
                                    "points beside them are the noise's.",
                                    options.min_significance));
  }
  return table;
}

}  // namespace tarnix
