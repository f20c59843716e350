#include "instrument/axial_geometry.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "deconvolution/instrument_parameters.h"
#include "gtest/gtest.h"
#include "instrument/spectral_axial.h"
#include "numeric/fatal_error.h"
#include "tarnix/tarnix.h"

namespace tarnix {
namespace {

constexpr double kRadius = 217.5;
constexpr double kRadian = M_PI / 180;

// An axial geometry in an instrument's units: Soller angles in degrees, lengths in millimetres.
struct Built {
  const char* name;
  double soller_incident, soller_diffracted, source, sample, receiver;
  AxialGeometry Scaled() const {
    return {soller_incident * kRadian, soller_diffracted * kRadian, source / kRadius, sample / kRadius,
            receiver / kRadius};
  }
};

// The mean of 2theta_m - 2theta over rays drawn at random, with the exact scattering angle in three
// dimensions and no small-angle formula: the sample point (0, 0, z_m) on the goniometer's axis, the source
// point at (-R, 0, z_s), the receiving-slit point at R (cos 2theta_m, sin 2theta_m, z_r), each ray weighted
// by the Soller slits' transmissions at its exact axial angles. For two measured angles at once (the same
// rays), since delta = E_sum/4 tan(theta) - E_diff/4 cot(theta) is linear in the two moments: each ray
// gives its own estimate of E_sum and E_diff from its two deflections, whose weighted means and standard
// errors are returned.
struct Estimate {
  double sum, difference;
  double sum_error, difference_error;
};

double Transmission(double angle, double soller) {
  return soller > 0 ? std::max(0.0, 1 - std::fabs(angle) / soller) : 1.0;
}

Estimate MonteCarlo(const Built& b, int rays) {
  std::mt19937_64 random(20261213);
  std::uniform_real_distribution<double> unit(-0.5, 0.5);
  const double two_theta[2] = {60 * kRadian, 120 * kRadian};
  // delta_k = s tan(theta_k)/4 - d cot(theta_k)/4 for k = 0, 1, solved for (s, d).
  const double t0 = std::tan(two_theta[0] / 2), t1 = std::tan(two_theta[1] / 2);
  const double det = (t1 / t0 - t0 / t1) / 16;
  double w_total = 0, s1 = 0, s2 = 0, d1 = 0, d2 = 0, w2 = 0;
  std::vector<double> ws, ss, ds;
  for (int n = 0; n < rays; ++n) {
    const double zs = unit(random) * b.source, zm = unit(random) * b.sample, zr = unit(random) * b.receiver;
    const double phi = std::atan2(zm - zs, kRadius);
    const double psi = std::atan2(zr - zm, kRadius);
    const double w =
        Transmission(phi, b.soller_incident * kRadian) * Transmission(psi, b.soller_diffracted * kRadian);
    if (w == 0) continue;
    double delta[2];
    for (int k = 0; k < 2; ++k) {
      const double in[3] = {kRadius, 0, zm - zs};
      const double out[3] = {kRadius * std::cos(two_theta[k]), kRadius * std::sin(two_theta[k]), zr - zm};
      const double dot = in[0] * out[0] + in[1] * out[1] + in[2] * out[2];
      const double cross[3] = {in[1] * out[2] - in[2] * out[1], in[2] * out[0] - in[0] * out[2],
                               in[0] * out[1] - in[1] * out[0]};
      const double scattering = std::atan2(std::hypot(cross[0], cross[1], cross[2]), dot);
      delta[k] = two_theta[k] - scattering;
    }
    // The inverse of [t0/4, -1/(4 t0); t1/4, -1/(4 t1)] applied to the two deflections.
    const double s = (-delta[0] / (4 * t1) + delta[1] / (4 * t0)) / det;
    const double d = (t0 / 4 * delta[1] - t1 / 4 * delta[0]) / det;
    ws.push_back(w);
    ss.push_back(s);
    ds.push_back(d);
    w_total += w;
  }
  for (std::size_t i = 0; i < ws.size(); ++i) {
    s1 += ws[i] * ss[i];
    d1 += ws[i] * ds[i];
  }
  const double sum = s1 / w_total, difference = d1 / w_total;
  for (std::size_t i = 0; i < ws.size(); ++i) {
    s2 += std::pow(ws[i] * (ss[i] - sum), 2);
    d2 += std::pow(ws[i] * (ds[i] - difference), 2);
    w2 += ws[i] * ws[i];
  }
  // The standard error of a ratio of weighted sums (the weights' fluctuation enters through the
  // deviations from the mean).
  return {sum, difference, std::sqrt(s2) / w_total, std::sqrt(d2) / w_total};
}

TEST(AxialGeometryTest, MomentsAgreeWithRaysThroughTheExactScatteringAngle) {
  const Built cases[] = {
      {"both Soller slits, lengths of a common instrument", 2.5, 2.5, 12, 15, 12},
      {"narrow Soller slits behind a long sample", 1.0, 1.5, 12, 25, 15},
      {"no Soller slit on the diffracted side", 2.5, 0, 10, 20, 10},
      {"a point sample", 5, 5, 12, 0, 12},
      {"a point source and receiving slit: phi + psi is 0", 2.5, 2.5, 0, 15, 0},
      {"wide Soller slits, the lengths alone limit the angles", 10, 10, 8, 10, 12},
  };
  for (const Built& b : cases) {
    SCOPED_TRACE(b.name);
    const AxialMoments m = AxialDivergenceMoments(b.Scaled());
    const Estimate e = MonteCarlo(b, 400000);
    // Five standard errors of the rays, and 0.5 % of the larger moment for what the small-angle formula
    // leaves out (terms of relative order phi^2, below 1e-2 rad squared here) and the exact axial angles.
    const double model = 5e-3 * std::max(m.sum, m.difference);
    EXPECT_NEAR(m.sum, e.sum, 5 * e.sum_error + model);
    EXPECT_NEAR(m.difference, e.difference, 5 * e.difference_error + model);
    // The sample point correlates phi and psi negatively; without a sample length they are independent.
    if (b.sample > 0) {
      EXPECT_GT(m.difference, m.sum);
    } else {
      EXPECT_NEAR(m.difference, m.sum, 1e-14 * m.sum);
    }
    if (std::getenv("TARNIX_AXIAL_PRINT") != nullptr)
      std::printf("%-55s %.5e %.5e (%.1e)  %.5e %.5e (%.1e)\n", b.name, m.sum, e.sum, e.sum_error,
                  m.difference, e.difference, e.difference_error);
    // The estimates must be sharp enough to tell a moment wrong by 10 %.
    EXPECT_LT(5 * e.difference_error + model, 0.1 * m.difference);
  }
}

TEST(AxialGeometryTest, LengthsFarBeyondTheSollerWindowGiveTheWindowsMoments) {
  // Source and receiving slit far longer than the Soller slits' windows illuminate each window evenly:
  // phi and psi become independent triangles of half-width D, each of mean square D^2/6, whatever the
  // sample.
  const double d = 0.04;
  for (const double length : {1e3, 1e300}) {
    SCOPED_TRACE(length);
    const AxialMoments m = AxialDivergenceMoments({d, d, length, 0.05, length});
    EXPECT_NEAR(m.sum, d * d / 3, 1e-12);
    EXPECT_NEAR(m.difference, d * d / 3, 1e-12);
  }
}

TEST(AxialGeometryTest, WithoutSollerSlitsTheMomentsAreThoseOfUniformPoints) {
  // No Soller slit passes every ray: phi + psi = (z_r - z_s)/R and phi - psi = (2 z_m - z_s - z_r)/R, sums
  // of independent uniform points, whose variances are L^2/12.
  const double lengths[][3] = {{0.05, 0.07, 0.06}, {0.0, 0.1, 0.0}, {0.03, 0.0, 0.0}, {0.02, 0.2, 0.04}};
  for (const auto& l : lengths) {
    SCOPED_TRACE(std::to_string(l[0]) + " " + std::to_string(l[1]) + " " + std::to_string(l[2]));
    const AxialMoments m = AxialDivergenceMoments({0, 0, l[0], l[1], l[2]});
    const double sum = (l[0] * l[0] + l[2] * l[2]) / 12;
    const double difference = (4 * l[1] * l[1] + l[0] * l[0] + l[2] * l[2]) / 12;
    // Polynomials integrated exactly by the rule: rounding only.
    EXPECT_NEAR(m.sum, sum, 1e-14 * difference);
    EXPECT_NEAR(m.difference, difference, 1e-14 * difference);
  }
}

TEST(AxialGeometryTest, ParameterGivesTheProfileTheMomentsMeanShift) {
  // The mean of the profile of ft_axial_higher is Im H(f) / (2 pi f) as f goes to 0; it must be m/8, the
  // mean shift (phi + psi)^2 / 8 on ln sin(theta). At 2 pi beta f = 1e-4 the relative error is near 1e-8.
  for (const double m : {1e-6, 3.5e-4, 2e-3}) {
    SCOPED_TRACE(m);
    const double a = AxialParameterFromMoment(m);
    const double beta = std::pow(a * kRadian, 2) / (16 * std::log(2.0));
    const double f = 1e-4 / (2 * M_PI * beta);
    double re, im;
    ft_axial_higher(&re, &im, f, a);
    EXPECT_NEAR(im / (2 * M_PI * f), m / 8, 1e-7 * m);
    ft_axial_lower(&re, &im, f, a);
    EXPECT_NEAR(im / (2 * M_PI * f), -m / 8, 1e-7 * m);
  }
}

Instrument WithGeometry(double soller, double source, double sample, double receiver) {
  Instrument in;
  in.gonio_radius = kRadius;
  in.soller_incident = soller;
  in.soller_diffracted = soller;
  in.source_length = source;
  in.sample_length = sample;
  in.receiving_slit_length = receiver;
  return in;
}

TEST(AxialGeometryTest, TheSingleValueStandsForBothPartsUnlessASollerAngleIsGiven) {
  Instrument plain;
  plain.axial_divergence = 3.25;
  Instrument lengths_only = WithGeometry(0, 12, 15, 12);
  lengths_only.axial_divergence = 3.25;
  for (const Instrument& in : {plain, lengths_only}) {
    const InstrumentParameters p(in);
    EXPECT_FALSE(p.axial_geometry);
    EXPECT_EQ(p.axial_higher, 3.25);
    EXPECT_EQ(p.axial_lower, 3.25);
  }
  const Instrument built = WithGeometry(2.5, 12, 15, 12);
  const InstrumentParameters p(built);
  const AxialMoments m = AxialDivergenceMoments(Built{"", 2.5, 2.5, 12, 15, 12}.Scaled());
  EXPECT_TRUE(p.axial_geometry);
  EXPECT_EQ(p.axial_higher, AxialParameterFromMoment(m.sum));
  EXPECT_EQ(p.axial_lower, AxialParameterFromMoment(m.difference));
  EXPECT_LT(p.axial_higher, p.axial_lower);
}

// A point sample leaves phi and psi independent, so both moments are one and the same: the geometry then
// must correct exactly as line 5 set to the angle derived from it, in both axial stages (their transforms,
// extension widths and grids), by either method.
TEST(AxialGeometryTest, AGeometryOfEqualMomentsCorrectsAsTheSingleValue) {
  Pattern pattern;
  for (int i = 0; i <= 4000; ++i) {
    const double angle = 20 + 0.025 * i;
    pattern.angle.push_back(angle);
    pattern.intensity.push_back(50 + 1000 * std::exp(-std::pow((angle - 28.4) / 0.05, 2)) +
                                800 * std::exp(-std::pow((angle - 106.7) / 0.1, 2)));
  }
  const Instrument built = WithGeometry(2.5, 12, 0, 12);
  const InstrumentParameters p(built);
  ASSERT_EQ(p.axial_higher, p.axial_lower);
  Instrument single = built;
  single.soller_incident = single.soller_diffracted = 0;
  single.axial_divergence = p.axial_higher;
  for (const Method method : {Method::kClassic, Method::kFiltered}) {
    SCOPED_TRACE(MethodName(method));
    CorrectionOptions options;
    options.method = method;
    const Correction a = Correct(pattern, built, options);
    const Correction b = Correct(pattern, single, options);
    EXPECT_EQ(a.intensity, b.intensity);
    EXPECT_EQ(a.sigma, b.sigma);
    ASSERT_EQ(a.report.lines.size(), b.report.lines.size());
    int said = 0;
    for (std::size_t i = 0; i < a.report.lines.size(); ++i) {
      if (a.report.lines[i] == b.report.lines[i]) continue;
      EXPECT_EQ(a.report.lines[i].rfind(b.report.lines[i] + " (", 0), 0u) << a.report.lines[i];
      ++said;
    }
    EXPECT_EQ(said, 2);  // the two echo lines, which say where the angle came from
  }
}

TEST(AxialGeometryTest, ImpossibleGeometryIsRefusedAndImplausibleWarned) {
  struct Refused {
    Instrument in;
    const char* message;
  };
  Instrument no_radius = WithGeometry(2.5, 12, 15, 12);
  no_radius.gonio_radius = 0;
  Instrument open_side = WithGeometry(2.5, 1e300, 15, 12);
  open_side.soller_incident = 0;
  const Refused refused[] = {
      {WithGeometry(2.5, -12, 15, 12), "source_length = -12 in instr.txt: an axial length"},
      {WithGeometry(-1, 12, 15, 12), "soller_incident = -1 in instr.txt"},
      {WithGeometry(2.5, 12, INFINITY, 12), "sample_length = inf in instr.txt"},
      {no_radius, "The axial geometry given in instr.txt is measured against the goniometer radius (line 7)"},
      {open_side, "The axial geometry given in instr.txt gives no finite axial divergence"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.message);
    try {
      RefuseImpossibleParameters(r.in, "instr.txt");
      ADD_FAILURE() << "not refused";
    } catch (const FatalErrorException& e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
  }
  struct Warned {
    Instrument in;
    const char* warning;  // nullptr: no warning about the geometry
  };
  const Warned warned[] = {
      {WithGeometry(2.5, 12, 15, 12), nullptr},
      {WithGeometry(20, 12, 15, 12), "soller_incident = 20 in instr.txt: real Soller slits"},
      {WithGeometry(2.5, 12, 100, 12), "sample_length = 100 in instr.txt is 46.0 % of the goniometer radius"},
      {WithGeometry(0, 12, 15, 12), "gives axial lengths but neither soller_incident nor soller_diffracted"},
      {WithGeometry(2.5, 0, 0, 0), "has Soller slits but no source_length"},
  };
  for (const Warned& w : warned) {
    SCOPED_TRACE(w.warning ? w.warning : "plausible");
    RefuseImpossibleParameters(w.in, "instr.txt");
    std::string all;
    for (const std::string& warning : ImplausibleParameters(w.in, "instr.txt")) all += warning + "\n";
    if (w.warning == nullptr) {
      EXPECT_EQ(all.find("soller"), std::string::npos) << all;
      EXPECT_EQ(all.find("length"), std::string::npos) << all;
    } else {
      EXPECT_NE(all.find(w.warning), std::string::npos) << all;
    }
  }
}

}  // namespace
}  // namespace tarnix
