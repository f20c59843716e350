#include "lines/line_search.h"

#include <algorithm>
#include <cmath>

namespace tarnix {
namespace {

// The lowest point on one side of `top` before the pattern rises above it, within `reach` degrees.
// `direction` is +1 or -1. `*end` is where the walk stopped.
double LowestBeside(const SearchPattern& p, std::size_t top, int direction, double reach, std::size_t* end) {
  const std::size_t n = p.angle.size();
  double lowest = p.intensity[top];
  std::size_t i = top;
  while (true) {
    if (direction < 0 ? i == 0 : i + 1 == n) break;
    const std::size_t next = direction < 0 ? i - 1 : i + 1;
    if (std::fabs(p.angle[next] - p.angle[top]) > reach || p.intensity[next] > p.intensity[top]) break;
    i = next;
    lowest = std::min(lowest, p.intensity[i]);
  }
  *end = i;
  return lowest;
}

// Where the pattern falls to `level` on one side of `top` (straight between points), not past `end`.
double Crossing(const SearchPattern& p, std::size_t top, int direction, double level, std::size_t end) {
  std::size_t i = top;
  while (i != end) {
    const std::size_t next = direction < 0 ? i - 1 : i + 1;
    if (p.intensity[next] <= level) {
      const double f = (p.intensity[i] - level) / (p.intensity[i] - p.intensity[next]);
      return p.angle[i] + f * (p.angle[next] - p.angle[i]);
    }
    i = next;
  }
  return p.angle[end];
}

FoundLine Measure(const SearchPattern& p, std::size_t top, double reach) {
  std::size_t left_end = top, right_end = top;
  const double left = LowestBeside(p, top, -1, reach, &left_end);
  const double right = LowestBeside(p, top, +1, reach, &right_end);
  FoundLine line;
  line.top = top;
  line.position = p.angle[top];
  line.height = p.intensity[top] - std::max(left, right);
  const double half = p.intensity[top] - 0.5 * line.height;
  line.fwhm = Crossing(p, top, +1, half, right_end) - Crossing(p, top, -1, half, left_end);
  line.fwhm = std::max(line.fwhm, p.scale[top]);
  // The top refined by the parabola through it and its neighbours.
  if (top > 0 && top + 1 < p.angle.size()) {
    const double a = p.intensity[top - 1], b = p.intensity[top], c = p.intensity[top + 1];
    const double curvature = a - 2 * b + c;
    if (curvature < 0) {
      const double shift = std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
      line.position += shift * 0.5 * (p.angle[top + 1] - p.angle[top - 1]);
    }
  }
  return line;
}

// Whether `i` is the highest point within half its scale on both sides.
bool IsTop(const SearchPattern& p, std::size_t i) {
  const double half = 0.5 * p.scale[i];
  for (std::size_t j = i; j > 0 && p.angle[i] - p.angle[j - 1] <= half; --j) {
    if (p.intensity[j - 1] > p.intensity[i]) return false;
  }
  for (std::size_t j = i + 1; j < p.angle.size() && p.angle[j] - p.angle[i] <= half; ++j) {
    if (p.intensity[j] >= p.intensity[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<FoundLine> FindLines(const SearchPattern& p, double significance,
                                 const std::function<double(std::size_t)>& reach) {
  const std::size_t n = p.angle.size();
  std::vector<FoundLine> found;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    // Cheap tests first: a local maximum, then the top of its neighbourhood.
    if (p.intensity[i] < p.intensity[i - 1] || p.intensity[i] < p.intensity[i + 1] || !IsTop(p, i)) continue;
    FoundLine line = Measure(p, i, reach(i));
    if (line.height >= significance * p.sigma[i]) found.push_back(line);
  }
  // Of two tops closer than half the wider line's FWHM, the higher stands for both.
  std::vector<FoundLine> kept;
  for (const FoundLine& line : found) {
    if (!kept.empty() && line.position - kept.back().position < 0.5 * std::max(line.fwhm, kept.back().fwhm)) {
      if (line.height > kept.back().height) kept.back() = line;
      continue;
    }
    kept.push_back(line);
  }
  return kept;
}

FoundLine LineAt(const SearchPattern& p, double position, const std::function<double(std::size_t)>& reach) {
  const std::size_t n = p.angle.size();
  std::size_t nearest = static_cast<std::size_t>(
      std::lower_bound(p.angle.begin(), p.angle.end(), position) - p.angle.begin());
  if (nearest == n || (nearest > 0 && position - p.angle[nearest - 1] < p.angle[nearest] - position)) {
    nearest = nearest == 0 ? 0 : nearest - 1;
  }
  std::size_t top = nearest;
  const double half = 0.5 * p.scale[nearest];
  const std::size_t begin = static_cast<std::size_t>(
      std::lower_bound(p.angle.begin(), p.angle.end(), position - half) - p.angle.begin());
  for (std::size_t j = begin; j < n && p.angle[j] <= position + half; ++j) {
    if (p.intensity[j] > p.intensity[top]) top = j;
  }
  FoundLine line = Measure(p, top, reach(top));
  if (std::fabs(line.position - position) > half) line.position = position;
  return line;
}

}  // namespace tarnix
