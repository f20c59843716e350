#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "deconvolution/run_context.h"
#include "gtest/gtest.h"
#include "numeric/fft.h"

namespace tarnix {
namespace {

constexpr std::uint32_t kN = 64;

std::vector<double> Random(std::uint32_t n, unsigned seed, double lo, double hi) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> value(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = value(engine);
  return v;
}

// Copies the n values into a stage array of n + 2.
void Fill(GridArray& array, const std::vector<double>& values) {
  array.Resize(values.size() + 2, "test array");
  std::copy(values.begin(), values.end(), array.begin());
}

// The spectrum of n reals.
std::vector<double> Spectrum(const std::vector<double>& values) {
  GridArray a;
  Fill(a, values);
  FftPlans plans;
  plans.For(static_cast<std::uint32_t>(values.size())).Forward(a.data());
  return std::vector<double>(a.begin(), a.end());
}

// What the stage makes of intensities y and errors s on the grid with the real-space kernel h: the
// deconvoluted intensities and the propagated errors, each a series of y0i in turn.
struct Result {
  std::vector<double> y, s;
};

Result Deconvolute(const std::vector<double>& y, const std::vector<double>& s, const std::vector<double>& h) {
  const auto n = static_cast<std::uint32_t>(h.size());
  RunContext run;
  Fill(run.ft_Instrum, Spectrum(h));
  Fill(run.y0i, y);
  run.DeconvoluteFourier(1, n);
  Result result;
  result.y.assign(run.y0i.begin(), run.y0i.begin() + n);
  Fill(run.y0i, s);
  run.PropagateErrors(1, n);
  result.s.assign(run.y0i.begin(), run.y0i.begin() + n);
  return result;
}

std::vector<double> Impulse(std::uint32_t at) {
  std::vector<double> h(kN, 0.0);
  h[at] = 1.0;
  return h;
}

// A smooth, well-conditioned kernel: 0.5 at 0, 0.2 one step either side, 0.1 two steps after.
std::vector<double> SmoothKernel() {
  std::vector<double> h(kN, 0.0);
  h[0] = 0.5;
  h[1] = 0.2;
  h[kN - 1] = 0.2;
  h[2] = 0.1;
  return h;
}

TEST(FourierDivisionTest, IdentityKernel) {
  const std::vector<double> y = Random(kN, 1, -5, 50);
  std::vector<double> s = Random(kN, 2, 0.5, 3);
  for (std::uint32_t j = 0; j < kN; j += 2) s[j] = -s[j];  // the sign of an error is lost
  const Result run = Deconvolute(y, s, Impulse(0));
  for (std::uint32_t j = 0; j < kN; ++j) {
    EXPECT_NEAR(run.y[j], y[j], 1e-12) << j;
    EXPECT_NEAR(run.s[j], std::fabs(s[j]), 1e-12) << j;
  }
}

TEST(FourierDivisionTest, KernelShiftedByOneStepShowsTheDirection) {
  const std::vector<double> y = Random(kN, 3, 0, 10);
  const std::vector<double> s = Random(kN, 4, 1, 2);
  const Result run = Deconvolute(y, s, Impulse(1));
  for (std::uint32_t j = 0; j < kN; ++j) {
    EXPECT_NEAR(run.y[j], y[(j + 1) % kN], 1e-12) << j;
    EXPECT_NEAR(run.s[j], s[(j + 1) % kN], 1e-12) << j;
  }
}

// Against direct sums: the result convolved with h gives the input back, and the error is
// 1/sqrt(sum_m h[m]^2 w[(j + m) mod N]) with w = 1/s^2 (0 where s = 0).
TEST(FourierDivisionTest, GeneralKernelAgainstDirectSums) {
  const std::vector<double> h = SmoothKernel();
  const std::vector<double> y = Random(kN, 5, 0, 100);
  std::vector<double> s = Random(kN, 6, 0.5, 4);
  s[9] = 0.0;  // an error of exactly 0 contributes no weight
  const Result run = Deconvolute(y, s, h);
  for (std::uint32_t j = 0; j < kN; ++j) {
    double convolved = 0;
    double correlation = 0;
    for (std::uint32_t m = 0; m < kN; ++m) {
      convolved += h[m] * run.y[(j + kN - m) % kN];
      const double sj = s[(j + m) % kN];
      correlation += h[m] * h[m] * (sj == 0 ? 0 : 1 / (sj * sj));
    }
    EXPECT_NEAR(convolved, y[j], 1e-10) << j;
    EXPECT_NEAR(run.s[j], 1 / std::sqrt(correlation), 1e-10) << j;
  }
}

TEST(FourierDivisionTest, ConservesTheSumAndHandlesConstantAndZeroErrors) {
  const std::vector<double> h = SmoothKernel();
  const std::vector<double> y = Random(kN, 7, 0, 100);
  const Result run = Deconvolute(y, std::vector<double>(kN, -2.5), h);
  double before = 0, after = 0, h2 = 0;
  for (std::uint32_t j = 0; j < kN; ++j) {
    before += y[j];
    after += run.y[j];
    h2 += h[j] * h[j];
  }
  EXPECT_NEAR(after, before, 1e-11 * before);
  for (std::uint32_t j = 0; j < kN; ++j) EXPECT_NEAR(run.s[j], 2.5 / std::sqrt(h2), 1e-12) << j;

  const Result zero = Deconvolute(y, std::vector<double>(kN, 0.0), h);
  for (std::uint32_t j = 0; j < kN; ++j) EXPECT_EQ(zero.s[j], 0.0) << j;
}

TEST(FourierDivisionTest, TwoPointGrid) {
  const Result run = Deconvolute({3.0, 1.0}, {1.0, 2.0}, {0.75, 0.25});  // H = {1, 0.5}
  // Spectrum {4, 2} divided by {1, 0.5} is {4, 4}: the array {4, 0}.
  EXPECT_NEAR(run.y[0], 4.0, 1e-15);
  EXPECT_NEAR(run.y[1], 0.0, 1e-15);
  // v[0] = 0.5625 * 1 + 0.0625 * 0.25, v[1] = 0.5625 * 0.25 + 0.0625 * 1.
  EXPECT_NEAR(run.s[0], 1 / std::sqrt(0.578125), 1e-15);
  EXPECT_NEAR(run.s[1], 1 / std::sqrt(0.203125), 1e-15);
}

// A frequency that the instrument passes with a modulus below 1e-2 is not divided by: the result has
// nothing at that frequency. At or above 1e-2 the quotient is the plain one.
TEST(FourierDivisionTest, FrequenciesTheInstrumentBarelyPassesAreDropped) {
  const std::vector<double> y = Random(kN, 8, 0, 100);
  const std::vector<double> spectrum = Spectrum(y);
  struct Case {
    const char* name;
    std::uint32_t element;  // the real element of the frequency of ft_Instrum that is changed
    double re, im;
    bool divided;
  };
  const Case cases[] = {
      {"pair below", 6, 0.006, -0.0079, false},  // modulus 0.00992
      {"pair above", 6, -0.0071, 0.0071, true},  // modulus 0.01004
      {"exact zero", 6, 0.0, 0.0, false},
      {"Nyquist term below", kN, -0.0099, 0.0, false},
      {"Nyquist term above", kN, -0.0101, 0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunContext run;
    Fill(run.y0i, y);
    run.ft_Instrum.Resize(kN + 2, "test");
    for (std::uint32_t k = 0; k <= kN / 2; ++k) {
      run.ft_Instrum[2 * k] = 1.0;
      run.ft_Instrum[2 * k + 1] = 0.0;
    }
    run.ft_Instrum[c.element] = c.re;
    run.ft_Instrum[c.element + 1] = c.im;
    run.DeconvoluteFourier(5, kN);
    const std::vector<double> result = Spectrum(std::vector<double>(run.y0i.begin(), run.y0i.begin() + kN));
    for (std::uint32_t i = 0; i < kN + 2; ++i) {
      if (i != c.element && i != c.element + 1) EXPECT_NEAR(result[i], spectrum[i], 1e-9) << i;
    }
    const std::uint32_t e = c.element;
    const double den = c.re * c.re + c.im * c.im;
    const double re = c.divided ? (spectrum[e] * c.re + spectrum[e + 1] * c.im) / den : 0.0;
    const double im = c.divided ? (spectrum[e + 1] * c.re - spectrum[e] * c.im) / den : 0.0;
    EXPECT_NEAR(result[e], re, 1e-7 * (1 + std::fabs(re)));
    EXPECT_NEAR(result[e + 1], im, 1e-7 * (1 + std::fabs(im)));
  }
}

}  // namespace
}  // namespace tarnix
