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

// The coefficients of the equidistant sweep: y2[i] = factor[i] * y2[i + 1] + u[i] and
// u[i] = (3 (ya[i+1] - 2 ya[i] + ya[i-1]) / dx^2 - 0.5 u[i-1]) * inverse_pivot[i]. They depend on i alone
// and reach their limit (the factor 2 - sqrt(3) in magnitude) to the last bit within a few dozen knots,
// so they are computed once instead of divided out at every knot; from index `settled` on they are
// constant.
struct SweepCoefficients {
  static constexpr std::size_t kMaxTable = 64;
  double factor[kMaxTable];
  double inverse_pivot[kMaxTable];
  std::size_t settled = kMaxTable - 1;

  SweepCoefficients() {
    factor[0] = 0.0;
    inverse_pivot[0] = 0.0;
    for (std::size_t i = 1; i < kMaxTable; ++i) {
      const double p = 0.5 * factor[i - 1] + 2.0;
      factor[i] = -0.5 / p;
      inverse_pivot[i] = 1.0 / p;
      if (factor[i] == factor[i - 1]) {
        settled = i;
        break;
      }
    }
  }
  std::size_t At(std::size_t i) const { return i < settled ? i : settled; }
};

// Knots that the sweeps pass before the part of the pattern they are to compute, so that starting from
// 0 instead of the true value is forgotten: each knot shrinks that error by 2 - sqrt(3) or more, so 64
// knots leave 1e-36 of it, far below rounding.
constexpr std::uint32_t kWarmUp = 64;
// From this many knots on, the solve runs in two halves, each on a core of its own where there are two.
constexpr std::uint32_t kSplitSolve = std::uint32_t{1} << 16;

// The forward sweep over knots [begin, end), in place: ya[i] becomes u[i]. `u_before` is u[begin - 1],
// `value_before` the value ya[begin - 1] had before the sweep and `value_after` the value of ya[end],
// which another sweep may be replacing at the same time.
void ForwardSweep(const SweepCoefficients& c, double curvature, double* ya, std::uint32_t begin,
                  std::uint32_t end, double u_before, double value_before, double value_after) {
  double u = u_before;
  double previous_value = value_before;
  for (std::uint32_t i = begin; i < end; ++i) {
    const double value = ya[i];
    const double next = i + 1 < end ? ya[i + 1] : value_after;
    u = (curvature * (next - 2.0 * value + previous_value) - 0.5 * u) * c.inverse_pivot[c.At(i)];
    ya[i] = u;
    previous_value = value;
  }
}

// The back-substitution over knots end - 1 down to begin, in place: u[k] becomes y2[k]. `y2_after` is
// y2[end].
void BackSubstitution(const SweepCoefficients& c, double* ya, std::uint32_t begin, std::uint32_t end,
                      double y2_after) {
  double y2 = y2_after;
  for (std::uint32_t k = end; k-- > begin;) {
    y2 = c.factor[c.At(k)] * y2 + ya[k];
    ya[k] = y2;
  }
}

// Replaces the values ya of knots spaced dx apart by the natural spline's second derivatives: the
// tridiagonal system y2[i-1] + 4 y2[i] + y2[i+1] = 6 (ya[i+1] - 2 ya[i] + ya[i-1]) / dx^2 with y2 = 0 at
// both ends, solved by the same forward sweep and back-substitution as spline(), in place: no scratch
// array. Long grids are solved in two halves; the second half's sweep and the first half's
// back-substitution start kWarmUp knots early from 0, so the halves need not wait for each other. The
// split is the same whatever the number of cores, and so are the results.
void EquidistantSecondDerivatives(double* ya, std::uint32_t n, double dx) {
  const SweepCoefficients c;
  const double curvature = 3.0 / (dx * dx);
  const double first = ya[0];
  ya[0] = 0.0;
  if (n < kSplitSolve) {
    ForwardSweep(c, curvature, ya, 1, n - 1, 0.0, first, ya[n - 1]);
    ya[n - 1] = 0.0;
    BackSubstitution(c, ya, 1, n - 1, 0.0);
    return;
  }
  const std::uint32_t mid = n / 2;
  // The values the second half's warm-up reads, before the first half's sweep replaces them, and the
  // first value of the second half, before its sweep replaces it.
  double values[kWarmUp + 2];
  std::copy(ya + mid - kWarmUp - 1, ya + mid + 1, values);
  const double last = ya[n - 1];
  RunBoth(
      true, [&] { ForwardSweep(c, curvature, ya, 1, mid, 0.0, first, values[kWarmUp + 1]); },
      [&] {
        double u = 0.0;
        for (std::uint32_t j = 1; j <= kWarmUp; ++j) {
          const std::uint32_t i = mid - kWarmUp - 1 + j;  // the knot values[j] belongs to
          u = (curvature * (values[j + 1] - 2.0 * values[j] + values[j - 1]) - 0.5 * u) *
              c.inverse_pivot[c.At(i)];
        }
        ForwardSweep(c, curvature, ya, mid, n - 1, u, values[kWarmUp], last);
      });
  ya[n - 1] = 0.0;
  // The forward results the first half's warm-up reads, before the second half's substitution replaces
  // them.
  double forward[kWarmUp];
  std::copy(ya + mid, ya + mid + kWarmUp, forward);
  RunBoth(
      true,
      [&] {
        double y2 = 0.0;
        for (std::uint32_t k = mid + kWarmUp; k-- > mid;) y2 = c.factor[c.At(k)] * y2 + forward[k - mid];
        BackSubstitution(c, ya, 1, mid, y2);
      },
      [&] { BackSubstitution(c, ya, mid, n - 1, 0.0); });
}

}  // namespace

void spline(const double* xa, const double* ya, std::uint32_t n, double yp1, double ypn, double* y2) {
  RequireTwoPoints(n, "spline");
  std::vector<double> u;
  AllocateArray(u, n, "Could not allocate memory in spline() ");
  spline(xa, ya, n, yp1, ypn, y2, u.data());
}

void spline(const double* xa, const double* ya, std::uint32_t n, double yp1, double ypn, double* y2,
            double* u) {
  RequireTwoPoints(n, "spline");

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
                    std::uint32_t m, double* scratch) {
  RequireTwoPoints(n, "SplineNonEq2Eq");
  std::vector<double> own;
  if (scratch == nullptr) {
    AllocateArray(own, 2 * std::size_t{n}, "Error in memory allocation of y2 in SplineNonEq2Eq().");
    scratch = own.data();
  }
  const double* y2 = scratch;
  spline(xa, ya, n, kNaturalSplineEnd, kNaturalSplineEnd, scratch, scratch + n);
  // Each grid point is evaluated on its own, so slices of the grid go to different cores, each with a
  // sweep of its own.
  ParallelFor(m, [&](std::size_t begin, std::size_t end) {
    IntervalSweep sweep(xa, n);
    for (std::size_t i = begin; i < end; ++i) {
      const double x = static_cast<double>(i) * dx + x0;
      out[i] = EvaluateInterval(xa, ya, y2, sweep.Locate(x), x);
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
