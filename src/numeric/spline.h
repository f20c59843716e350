// Natural cubic splines and resampling between arbitrary and equidistant abscissae.
//
// A spline through n points is given by its abscissae xa (strictly increasing), values ya and second
// derivatives y2, each n doubles; the caller owns them. An equidistant set of abscissae is given by
// its start x0, step dx and count, point i lying at i*dx + x0 (computed afresh for every point, never
// accumulated). Outside the knots a spline continues the cubic of its end interval: there is no
// clamping and no zero. Every routine needs n >= 2 and ends the run through FatalError otherwise.
#ifndef TARNIX_NUMERIC_SPLINE_H_
#define TARNIX_NUMERIC_SPLINE_H_

#include <cstdint>

namespace tarnix {

// An end derivative above this value asks for the natural end condition (zero second derivative).
constexpr double kNaturalSplineEnd = 1e30;

// Fills y2[0..n-1] with the second derivatives of the spline through (xa, ya) with first derivatives
// yp1 at the first and ypn at the last point (values above 9.9e29 select the natural end).
// Does not check xa.
void spline(const double* xa, const double* ya, std::uint32_t n, double yp1, double ypn, double* y2);
// The same with the sweep's n intermediate values in `u`, n doubles of the caller's, instead of an
// allocation of its own.
void spline(const double* xa, const double* ya, std::uint32_t n, double yp1, double ypn, double* y2,
            double* u);

// Writes the spline's value at x to *y, locating x by a fresh bisection. Ends the run with
// "Bad xa input to routine splint" if the interval that brackets x has zero length.
void splint(const double* xa, const double* ya, const double* y2, std::uint32_t n, double x, double* y);

// out[i] = natural spline through (xa, ya), n points, evaluated at i*dx + x0, for i = 0 .. m-1.
// `scratch`: 2n doubles of the caller's for the spline's coefficients, or nullptr to have the routine
// allocate them (a caller that resamples many series keeps one scratch and spares the allocations).
void SplineNonEq2Eq(const double* xa, const double* ya, std::uint32_t n, double x0, double dx, double* out,
                    std::uint32_t m, double* scratch = nullptr);

// out[i] = natural spline through the n grid values ya at j*dx + x0, evaluated at target[i], for
// i = 0 .. m-1. The knots being equidistant, the second derivatives come from a solve with constant
// coefficients and each target's interval from its abscissa, with no search.
void SplineEq2NonEq(double x0, double dx, const double* ya, std::uint32_t n, const double* target,
                    double* out, std::uint32_t m);

// As SplineEq2NonEq, without a scratch array: the second derivatives replace the values in ya, which
// are therefore lost. `out` may not overlap ya.
void SplineEq2NonEqInPlace(double x0, double dx, double* ya, std::uint32_t n, const double* target,
                           double* out, std::uint32_t m);

}  // namespace tarnix

#endif  // TARNIX_NUMERIC_SPLINE_H_
