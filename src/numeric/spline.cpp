#include "numeric/spline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "numeric/arrays.h"
#include "numeric/fatal_error.h"
#include "numeric/parallel.h"

namespace tarnix {
namespace {

constexpr double kNaturalEndThreshold = 9.9e29;

void RequireTwoPoints(std::uint32_t n, const char* routine) {
  if (n < 2) {
    FatalErrorFormat("%s was given %u point(s); a cubic spline needs at least two.", routine,
                     static_cast<unsigned>(n));
  }
}

// splint's bisection: the interval [lo, lo + 1] (counted from 0) that brackets x. A point equal to a
// knot falls into the interval that begins there; points beyond either end fall into the end interval.
std::uint32_t Bisect(const double* xa, std::uint32_t n, double x) {
  std::uint32_t lo = 0;
  std::uint32_t hi = n - 1;
  while (hi - lo > 1) {
    const std::uint32_t k = (hi + lo) >> 1;
    if (xa[k] > x) {
      hi = k;
    } else {
      lo = k;
    }
  }
  return lo;
}

// The spline's cubic on the interval [lo, lo + 1], evaluated at x.
double EvaluateInterval(const double* xa, const double* ya, const double* y2, std::uint32_t lo, double x) {
  const std::uint32_t hi = lo + 1;
  const double h = xa[hi] - xa[lo];
  if (h == 0.0) FatalError("Bad xa input to routine splint");
  const double a = (xa[hi] - x) / h;
  const double b = (x - xa[lo]) / h;
  return ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * (h * h) / 6.0 + a * ya[lo] + b * ya[hi];
}

// Locates a sequence of points in the knots, finding for each exactly the interval that Bisect would
// find. While the points ascend it walks on from the previous interval, which makes a sweep over
// sorted points linear in their number instead of one bisection each; any other point (one below
// its predecessor, or not a number) is bisected afresh. For non-decreasing knots both searches
// return the last knot not above x, limited to [0, n - 2].
class IntervalSweep {
 public:
  IntervalSweep(const double* xa, std::uint32_t n) : xa_(xa), last_(n - 2) {}

  std::uint32_t Locate(double x) {
    if (started_ && x >= previous_x_) {
      while (lo_ < last_ && xa_[lo_ + 1] <= x) ++lo_;
    } else {
      lo_ = Bisect(xa_, last_ + 2, x);
    }
    started_ = true;
    previous_x_ = x;
    return lo_;
  }

 private:
  const double* xa_;
  std::uint32_t last_;
  std::uint32_t lo_ = 0;
  double previous_x_ = 0.0;
  bool started_ = false;
};

// Replaces the values ya of knots spaced dx apart by the natural spline's second derivatives: the
// tridiagonal system y2[i-1] + 4 y2[i] + y2[i+1] = 6 (ya[i+1] - 2 ya[i] + ya[i-1]) / dx^2 with y2 = 0 at
// both ends, solved by the same forward sweep and back-substitution as spline(). With equal spacings the
// sweep's coefficients depend on i alone and reach their limit, 2 - sqrt(3) in magnitude, to the last
// bit within a few dozen knots, so they are computed once instead of divided out at every knot. The
// sweep's intermediate values take the place of the values as it passes: no scratch array.
void EquidistantSecondDerivatives(double* ya, std::uint32_t n, double dx) {
  constexpr std::size_t kMaxTable = 64;
  double factor[kMaxTable];  // y2[i] = factor[i] * y2[i + 1] + u[i]
  double inverse_pivot[kMaxTable];
  factor[0] = 0.0;
  inverse_pivot[0] = 0.0;
  std::size_t settled = kMaxTable - 1;  // from this index on the coefficients no longer change
  for (std::size_t i = 1; i < kMaxTable; ++i) {
    const double p = 0.5 * factor[i - 1] + 2.0;
    factor[i] = -0.5 / p;
    inverse_pivot[i] = 1.0 / p;
    if (factor[i] == factor[i - 1]) {
      settled = i;
      break;
    }
  }
  const double curvature = 3.0 / (dx * dx);
  double previous_value = ya[0];  // ya[i - 1] before the sweep replaced it
  ya[0] = 0.0;
  for (std::uint32_t i = 1; i + 1 < n; ++i) {
    const std::size_t c = i < settled ? i : settled;
    const double value = ya[i];
    ya[i] = (curvature * (ya[i + 1] - 2.0 * value + previous_value) - 0.5 * ya[i - 1]) * inverse_pivot[c];
    previous_value = value;
  }
  ya[n - 1] = 0.0;
  for (std::uint32_t k = n - 1; k-- > 1;) {
    const std::size_t c = k < settled ? k : settled;
    ya[k] = factor[c] * ya[k + 1] + ya[k];
  }
}

}  // namespace

void spline(const double* xa, const double* ya, std::uint32_t n, double yp1, double ypn, double* y2) {
  RequireTwoPoints(n, "spline");
  std::vector<double> u;
  AllocateArray(u, n, "Could not allocate memory in spline() ");

  // Forward sweep of the tridiagonal system for the second derivatives.
  if (yp1 > kNaturalEndThreshold) {
    y2[0] = 0.0;
    u[0] = 0.0;
  } else {
    y2[0] = -0.5;
    u[0] = (3.0 / (xa[1] - xa[0])) * ((ya[1] - ya[0]) / (xa[1] - xa[0]) - yp1);
  }
  for (std::uint32_t i = 1; i + 1 < n; ++i) {
    const double s = (xa[i] - xa[i - 1]) / (xa[i + 1] - xa[i - 1]);
    const double p = s * y2[i - 1] + 2.0;
    y2[i] = (s - 1.0) / p;
    u[i] = (ya[i + 1] - ya[i]) / (xa[i + 1] - xa[i]) - (ya[i] - ya[i - 1]) / (xa[i] - xa[i - 1]);
    u[i] = (6.0 * u[i] / (xa[i + 1] - xa[i - 1]) - s * u[i - 1]) / p;
  }
  double q = 0.0;
  double r = 0.0;
  if (!(ypn > kNaturalEndThreshold)) {
    q = 0.5;
    r = (3.0 / (xa[n - 1] - xa[n - 2])) * (ypn - (ya[n - 1] - ya[n - 2]) / (xa[n - 1] - xa[n - 2]));
  }
  // Back-substitution.
  y2[n - 1] = (r - q * u[n - 2]) / (q * y2[n - 2] + 1.0);
  for (std::uint32_t k = n - 1; k-- > 0;) y2[k] = y2[k] * y2[k + 1] + u[k];
}

void splint(const double* xa, const double* ya, const double* y2, std::uint32_t n, double x, double* y) {
  RequireTwoPoints(n, "splint");
  *y = EvaluateInterval(xa, ya, y2, Bisect(xa, n, x), x);
}

void SplineNonEq2Eq(const double* xa, const double* ya, std::uint32_t n, double x0, double dx, double* out,
                    std::uint32_t m) {
  RequireTwoPoints(n, "SplineNonEq2Eq");
  std::vector<double> y2;
  AllocateArray(y2, n, "Error in memory allocation of y2 in SplineNonEq2Eq().");
  spline(xa, ya, n, kNaturalSplineEnd, kNaturalSplineEnd, y2.data());
  // Each grid point is evaluated on its own, so slices of the grid go to different cores, each with a
  // sweep of its own.
  ParallelFor(m, [&](std::size_t begin, std::size_t end) {
    IntervalSweep sweep(xa, n);
    for (std::size_t i = begin; i < end; ++i) {
      const double x = static_cast<double>(i) * dx + x0;
      out[i] = EvaluateInterval(xa, ya, y2.data(), sweep.Locate(x), x);
    }
  });
}

void SplineEq2NonEq(double x0, double dx, const double* ya, std::uint32_t n, const double* target,
                    double* out, std::uint32_t m) {
  RequireTwoPoints(n, "SplineEq2NonEq");
  std::vector<double> values;
  AllocateArray(values, n, "Error in memory allocation of y2 in SplineEq2NonEq().");
  std::copy(ya, ya + n, values.begin());
  SplineEq2NonEqInPlace(x0, dx, values.data(), n, target, out, m);
}

void SplineEq2NonEqInPlace(double x0, double dx, double* ya, std::uint32_t n, const double* target,
                           double* out, std::uint32_t m) {
  RequireTwoPoints(n, "SplineEq2NonEq");
  const std::uint32_t last = n - 2;  // the last interval begins at knot n - 2
  // The interval that holds x and the weights of its two knots; points outside the knots take the end
  // interval's cubic, and a target that is not a number falls into the first.
  struct Place {
    std::uint32_t lo;
    double a, b, h;
  };
  const auto locate = [=](double x) {
    const double q = std::floor((x - x0) / dx);
    const std::uint32_t lo = q >= last ? last : q >= 0 ? static_cast<std::uint32_t>(q) : 0;
    const double x_lo = static_cast<double>(lo) * dx + x0;
    const double x_hi = static_cast<double>(lo + 1) * dx + x0;
    const double h = x_hi - x_lo;
    if (h == 0.0) FatalError("Bad xa input to routine splint");
    return Place{lo, (x_hi - x) / h, (x - x_lo) / h, h};
  };
  // The straight line between the two knots first, while the values are still there ...
  ParallelFor(m, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Place p = locate(target[i]);
      out[i] = p.a * ya[p.lo] + p.b * ya[p.lo + 1];
    }
  });
  // ... then the curvature term, once the values have become the second derivatives.
  EquidistantSecondDerivatives(ya, n, dx);
  const double* y2 = ya;
  ParallelFor(m, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Place p = locate(target[i]);
      out[i] +=
          ((p.a * p.a * p.a - p.a) * y2[p.lo] + (p.b * p.b * p.b - p.b) * y2[p.lo + 1]) * (p.h * p.h) / 6.0;
    }
  });
}

}  // namespace tarnix
