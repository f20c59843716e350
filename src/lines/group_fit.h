// A group of overlapping Voigt lines on a straight background, fitted to a stretch of a pattern by GSL's
// nonlinear least squares.
#ifndef TARNIX_LINES_GROUP_FIT_H_
#define TARNIX_LINES_GROUP_FIT_H_

#include <cstddef>
#include <functional>
#include <vector>

namespace tarnix {

// The samples a group is fitted to: degrees 2-theta, intensities and their standard errors (all > 0), and
// what the lines outside the group put there (their tails, fitted before and held fixed; empty: nothing).
struct GroupSamples {
  std::vector<double> angle, intensity, sigma;
  std::vector<double> fixed;
};

// A line's four parameters: position (degrees), area (intensity x degrees), Gaussian and Lorentzian FWHM
// (degrees).
struct VoigtLine {
  double position = 0, area = 0, gaussian = 0, lorentzian = 0;
};

struct GroupFitResult {
  bool converged = false;
  std::vector<VoigtLine> lines;
  double background = 0, slope = 0;  // a + b (x - centre), centre the middle of the samples' range
  double centre = 0;
  // The parameters' covariance, unscaled ((J^T W J)^-1): line k's four at 4k..4k+3, then a and b.
  std::vector<double> covariance;
  std::size_t parameters = 0;
  double chi_square = 0;
  std::size_t degrees_of_freedom = 0;
  // (data - model) / sigma at every sample, in their order.
  std::vector<double> residual;
  // The Jacobian of the residuals at the solution, row by row (samples x parameters).
  std::vector<double> jacobian;
  double Covariance(std::size_t i, std::size_t j) const { return covariance[i * parameters + j]; }
};

// How a group's fit starts and when it stops early.
struct GroupFitControl {
  // Asked between iterations; when it returns true the fit stops where it is (converged == false).
  std::function<bool()> interrupted;
  // A fit warm-started from an earlier one: the starts' own widths and this background, one start only.
  bool warm = false;
  double background = 0, slope = 0;
};

// Fits the lines of `starts` to the samples, each start tried with several divisions of its width between
// the Lorentzian and the Gaussian part (or once from the starts as they are, when `control.warm`); keeps
// the fit of least chi-square. Gaussian widths are kept above `min_gaussian` (> 0). A fit that does not
// converge from any start has converged == false and the best parameters found. The Jacobian is analytic
// (VoigtAndDerivatives): an iteration costs the group's samples times its lines, one Faddeeva evaluation
// for each line at each sample.
GroupFitResult FitGroup(const GroupSamples& samples, const std::vector<VoigtLine>& starts, double min_gaussian,
                        const GroupFitControl& control = GroupFitControl());

// The covariance of the parameters when the normalised noise (data - model) / sigma of samples k apart has
// the covariance `autocovariance[k]` (0 beyond its end): (J^T J)^-1 J^T G J (J^T J)^-1, G the Toeplitz
// matrix of the autocovariance. With autocovariance {1} it is the fit's own covariance.
std::vector<double> CorrelatedCovariance(const GroupFitResult& fit, const std::vector<double>& autocovariance);

// The sum of the group's lines and background at x.
double GroupModel(const GroupFitResult& fit, double x);

}  // namespace tarnix

#endif  // TARNIX_LINES_GROUP_FIT_H_
