// The signature of a wrong instrument: a correction by an instrument other than the one that measured the
// pattern leaves lobes below zero beside the lines (a wrong K-alpha-2 shift or fraction, a wrong axial or
// equatorial divergence). Counting noise gives single points below zero; a lobe is several points deep
// below zero, beside a line that the measured pattern shows, and a few per cent of that line's height.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include "deconvolution/run_context.h"

namespace tarnix {
namespace {

// Half the width of the moving mean that stands for the corrected pattern: five points carry a lobe
// (some widths of a line) and average single noisy points away.
constexpr std::uint32_t kHalfWindow = 2;
constexpr double kWindow = 2 * kHalfWindow + 1;
// How far from a lobe its line may lie, degrees 2-theta; and how much further the line must stay the
// highest point, so that the flank of a stronger line just out of reach is not taken for one.
constexpr double kLineReach = 1.0;
constexpr double kLineClearance = 0.25;

// The highest value of `values` within `reach` degrees of each point (the indices of the maxima), by a
// sliding window.
std::vector<std::uint32_t> NearestHighest(const std::vector<double>& angle, const std::vector<double>& values,
                                          std::uint32_t n, double reach) {
  std::vector<std::uint32_t> highest(n);
  std::deque<std::uint32_t> window;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    while (ahead < n && angle[ahead] <= angle[i] + reach) {
      while (!window.empty() && values[window.back()] <= values[ahead]) window.pop_back();
      window.push_back(ahead++);
    }
    while (angle[behind] < angle[i] - reach) ++behind;
    while (window.front() < behind) window.pop_front();
    highest[i] = window.front();
  }
  return highest;
}

// The scatter of single points about a smooth curve, from the median of the second differences' moduli
// over the points within kLineReach (lines take a few of them; for white noise of variance s^2 the second
// difference has variance 6 s^2, and the median modulus of a Gaussian is 0.6745 of its deviation). Every
// 25th point is computed, or on fine steps every eighth of the points within reach, so that the work
// stays a few passes over the pattern (a median over 2 degrees at every 25th point of a 0.0002-degree
// pattern took a third of its correction); the points between take the nearest.
std::vector<double> LocalScatter(const std::vector<double>& angle, const std::vector<double>& values,
                                 std::uint32_t n) {
  const double step = (angle[n - 1] - angle[0]) / (n - 1);
  const double within_reach = 2 * kLineReach / step;
  const std::uint32_t every =
      within_reach > 8 * 25 ? static_cast<std::uint32_t>(std::min(within_reach / 8, static_cast<double>(n)))
                            : 25;
  std::vector<double> scatter(n, 0.0);
  std::vector<double> moduli;
  std::uint32_t behind = 1;
  std::uint32_t ahead = 1;
  for (std::uint32_t i = 0; i < n; i += every) {
    while (ahead + 1 < n && angle[ahead] <= angle[i] + kLineReach) ++ahead;
    while (behind + 1 < ahead && angle[behind] < angle[i] - kLineReach) ++behind;
    moduli.clear();
    for (std::uint32_t j = behind; j < ahead; ++j)
      moduli.push_back(std::fabs(values[j - 1] - 2 * values[j] + values[j + 1]));
    double value = 0.0;
    if (!moduli.empty()) {
      std::nth_element(moduli.begin(), moduli.begin() + moduli.size() / 2, moduli.end());
      value = moduli[moduli.size() / 2] / (0.6745 * std::sqrt(6.0));
    }
    for (std::uint32_t j = i; j < std::min(n, i + every); ++j) scatter[j] = value;
  }
  return scatter;
}

}  // namespace

MisfitFinding RunContext::FindMisfit() const {
  MisfitFinding finding;
  const std::uint32_t n = pattern.count;
  if (n < 2 * kHalfWindow + 1 || measured.size() < n) return finding;
  const std::vector<double>& angle = pattern.angle;
  // The moving means of the corrected pattern, and their errors as for independent points: from the error
  // column, or from the scatter the corrected pattern shows around the point where that is larger (the
  // classic method's error column understates it).
  const std::vector<double> scatter = LocalScatter(angle, pattern.intensity, n);
  std::vector<double> mean(n, 0.0);
  std::vector<double> error(n, 0.0);
  for (std::uint32_t i = kHalfWindow; i + kHalfWindow < n; ++i) {
    double sum = 0.0;
    double variance = 0.0;
    for (std::uint32_t j = i - kHalfWindow; j <= i + kHalfWindow; ++j) {
      sum += pattern.intensity[j];
      variance += std::max(pattern.sigma[j] * pattern.sigma[j], scatter[j] * scatter[j]);
    }
    mean[i] = sum / kWindow;
    error[i] = std::sqrt(variance) / kWindow;
  }
  // A line is what the measured pattern shows: its highest point within reach (and beyond it by the
  // clearance), above the lowest there by more than ten of that point's errors. The ringing of a classic
  // correction's first degrees has none.
  const std::vector<std::uint32_t> top = NearestHighest(angle, measured, n, kLineReach);
  const std::vector<std::uint32_t> clear = NearestHighest(angle, measured, n, kLineReach + kLineClearance);
  std::vector<double> negated(n);
  for (std::uint32_t i = 0; i < n; ++i) negated[i] = -measured[i];
  const std::vector<std::uint32_t> bottom = NearestHighest(angle, negated, n, kLineReach);
  for (std::uint32_t i = kHalfWindow; i + kHalfWindow < n; ++i) {
    if (!(mean[i] < -3 * error[i]) || measured[clear[i]] > measured[top[i]]) continue;
    const double line = measured[top[i]] - measured[bottom[i]];
    if (!(line > 10 * measured_sigma[top[i]])) continue;
    const double share = -mean[i] / line;
    if (share > finding.share) {
      finding.share = share;
      finding.angle = angle[i];
      finding.depth = -mean[i];
      finding.line_angle = angle[top[i]];
      finding.line_height = line;
    }
  }
  return finding;
}

void RunContext::WarnOfMisfit() {
  const MisfitFinding finding = FindMisfit();
  report.misfit = finding.share;
  report.misfit_checked = true;
  if (!(finding.share > kMisfitShare)) return;
  char text[640];
  std::snprintf(
      text, sizeof text,
      "the corrected pattern dips %.3g below zero at %.5g degrees 2-theta, %.0f %% of the height of the "
      "line at %.5g degrees: the signature of an instrument other than the one that measured the "
      "pattern. Check the tube's lines (%s, lines 1 to 4 of %s) and the geometry (axial and "
      "equatorial divergence, radius, slits: lines 5 to 11).",
      finding.depth, finding.angle, 100 * finding.share, finding.line_angle,
      OptionText("--anode", "tarnix.Instrument.preset()"), instrument_name.c_str());
  Warn("misfit", WarningCategory::kResult, text);
}

}  // namespace tarnix
