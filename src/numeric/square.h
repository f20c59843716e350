#ifndef TARNIX_NUMERIC_SQUARE_H_
#define TARNIX_NUMERIC_SQUARE_H_

namespace tarnix {

inline double square(double x) { return x * x; }

}  // namespace tarnix

#endif  // TARNIX_NUMERIC_SQUARE_H_
