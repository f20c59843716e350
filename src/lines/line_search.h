// Where the lines of a corrected pattern are, and roughly how high and wide, before they are fitted.
#ifndef TARNIX_LINES_LINE_SEARCH_H_
#define TARNIX_LINES_LINE_SEARCH_H_

#include <cstddef>
#include <functional>
#include <vector>

namespace tarnix {

// A pattern in order of increasing angle (degrees 2-theta), with the standard errors of its points and the
// FWHM of the narrowest line it can hold at each point (the correction's resolution, or a few steps).
struct SearchPattern {
  std::vector<double> angle, intensity, sigma, scale;
};

// A line as the search sees it: the point at its top, its height above the higher of the two lowest
// points on either side (its prominence) and its width at half that height.
struct FoundLine {
  std::size_t top = 0;
  double position = 0, height = 0, fwhm = 0;
};

// The lines that rise above the points on both sides, within reach(top) degrees, by at least
// `significance` standard errors of their top, widest first where two are closer than half the wider's FWHM. Lines at
// the very ends (whose top is the first or last point) are not lines.
std::vector<FoundLine> FindLines(const SearchPattern& p, double significance,
                                 const std::function<double(std::size_t)>& reach);

// The line nearest to `position`: its top is the highest point within half a scale of it; its height and
// width measured as FindLines measures them.
FoundLine LineAt(const SearchPattern& p, double position, const std::function<double(std::size_t)>& reach);

}  // namespace tarnix

#endif  // TARNIX_LINES_LINE_SEARCH_H_
