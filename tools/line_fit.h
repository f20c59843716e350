// A pseudo-Voigt line on a straight background fitted to a stretch of a sampled pattern (GSL's
// nonlinear least squares), for comparing line widths of corrected patterns with the truth.
#ifndef TARNIX_TOOLS_LINE_FIT_H_
#define TARNIX_TOOLS_LINE_FIT_H_

#include <vector>

namespace line_fit {

struct LineFit {
  bool ok = false;  // the fit converged to a line of positive height and width
  double position;  // degrees 2-theta
  double height;    // above the background
  double fwhm;      // degrees
  double eta;       // Lorentzian fraction, clamped to [0, 1]
  double area;      // height x fwhm x the pseudo-Voigt's shape factor
};

// Fits height * pV(x - position; fwhm, eta) + a + b (x - centre) to the samples with lo <= angle <= hi,
// starting from a line at `guess_position` of width `guess_fwhm`. Unweighted: the question is the shape.
LineFit FitLine(const std::vector<double>& angle, const std::vector<double>& intensity, double lo, double hi,
                double guess_position, double guess_fwhm);

}  // namespace line_fit

#endif  // TARNIX_TOOLS_LINE_FIT_H_
