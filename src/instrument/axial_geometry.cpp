#include "instrument/axial_geometry.h"

#include <gsl/gsl_integration.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "numeric/constants.h"

namespace tarnix {
namespace {

// The integrals of 1, t and t^2 weighted by one Soller slit's transmission over the axial angles t of one
// side for one sample point, up to a factor that is the same for every sample point (and so cancels from
// the moments): 1 over the length of the range, which is left out so that a range far wider than the
// Soller slit's window does not make them vanish below the smallest double.
struct SideMeans {
  double weight;  // of w(t)
  double first;   // of t w(t)
  double second;  // of t^2 w(t)
};

// The integral from 0 to x of t^k w(t), w(t) = max(0, 1 - |t|/d) (d = 0: w = 1): beyond +-d nothing
// passes, within it t^k (1 - |t|/d) integrates to x^(k+1)/(k+1) - |x| x^(k+1) / ((k+2) d).
double WeightedPower(double x, int k, double d) {
  if (d > 0) x = std::clamp(x, -d, d);
  const double power = std::pow(x, k + 1);
  const double plain = power / (k + 1);
  return d > 0 ? plain - std::fabs(x) * power / ((k + 2) * d) : plain;
}

// The angles t uniform over [centre - half, centre + half]; a point when half is 0, whose values are then
// those at the point.
SideMeans Side(double centre, double half, double d) {
  if (half == 0) {
    const double w = d > 0 ? std::max(0.0, 1 - std::fabs(centre) / d) : 1.0;
    return {w, centre * w, centre * centre * w};
  }
  const auto integral = [&](int k) {
    return WeightedPower(centre + half, k, d) - WeightedPower(centre - half, k, d);
  };
  return {integral(0), integral(1), integral(2)};
}

// For the sample point y (over R): the ray weight and its products with (phi + psi)^2 and (phi - psi)^2,
// each averaged over the source and receiving-slit points. Given y, phi = y - s and psi = r - y are
// independent, so the averages factor into one side's means times the other's.
struct RayMeans {
  double weight;
  double sum;
  double difference;
};

RayMeans AtSamplePoint(const AxialGeometry& g, double y) {
  const SideMeans in = Side(y, g.source_length / 2, g.soller_incident);
  const SideMeans out = Side(-y, g.receiving_slit_length / 2, g.soller_diffracted);
  const double squares = in.second * out.weight + in.weight * out.second;
  const double cross = 2 * in.first * out.first;
  return {in.weight * out.weight, squares + cross, squares - cross};
}

// The moments from the weighted sums. They are means of squares; a sum that cancels to 0 (a point source
// and receiving slit: psi = -phi) may round below it.
// A value that is not a number (lengths beyond the range of doubles) stays one.
AxialMoments Moments(const RayMeans& r) {
  const auto square_mean = [&](double sum) { return sum / r.weight < 0 ? 0.0 : sum / r.weight; };
  return {square_mean(r.sum), square_mean(r.difference)};
}

}  // namespace

AxialMoments AxialDivergenceMoments(const AxialGeometry& g) {
  const double half = g.sample_length / 2;
  if (half == 0) {
    return Moments(AtSamplePoint(g, 0.0));
  }
  // The means are polynomials in y between the sample points where an end of a side's range of angles
  // crosses 0 or a Soller slit's limit; on each such piece a 10-point Gauss-Legendre rule (exact to
  // degree 19; the integrands are of degree 6 at most) integrates them to rounding.
  std::vector<double> ends = {-half, half};
  const auto add = [&](double y) {
    if (y > -half && y < half) ends.push_back(y);
  };
  for (const double s : {-1.0, 0.0, 1.0}) {
    for (const double sign : {-1.0, 1.0}) {
      add(s * g.soller_incident + sign * g.source_length / 2);
      add(sign * g.receiving_slit_length / 2 - s * g.soller_diffracted);
    }
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  const std::unique_ptr<gsl_integration_glfixed_table, void (*)(gsl_integration_glfixed_table*)> rule(
      gsl_integration_glfixed_table_alloc(10), gsl_integration_glfixed_table_free);
  RayMeans total{0, 0, 0};
  for (std::size_t piece = 0; piece + 1 < ends.size(); ++piece) {
    for (std::size_t i = 0; i < 10; ++i) {
      double y;
      double w;
      gsl_integration_glfixed_point(ends[piece], ends[piece + 1], i, &y, &w, rule.get());
      const RayMeans at = AtSamplePoint(g, y);
      total.weight += w * at.weight;
      total.sum += w * at.sum;
      total.difference += w * at.difference;
    }
  }
  return Moments(total);
}

double AxialParameterFromMoment(double moment) {
  return std::sqrt(4 * std::log(2.0) * moment) * kDegreesPerRadian;
}

}  // namespace tarnix
