// The standard error of an intensity given without one.
#ifndef TARNIX_DECONVOLUTION_COUNTING_ERROR_H_
#define TARNIX_DECONVOLUTION_COUNTING_ERROR_H_

#include <cmath>

namespace tarnix {

// sqrt(|I|), as for counts, and 1 for a count of 0, the usual convention, since an error of 0 would give
// the point infinite weight.
inline double CountingError(double intensity) {
  return intensity == 0.0 ? 1.0 : std::sqrt(std::fabs(intensity));
}

}  // namespace tarnix

#endif  // TARNIX_DECONVOLUTION_COUNTING_ERROR_H_
