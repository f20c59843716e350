#include "numeric/fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "numeric/fatal_error.h"
#include "numeric/grid_array.h"

namespace tarnix {
namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// n reals in an aligned array of n + 2.
GridArray RandomArray(std::uint32_t n, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  GridArray a;
  a.Resize(std::size_t{n} + 2, "test array");
  for (std::uint32_t i = 0; i < n; ++i) a[i] = value(engine);
  return a;
}

// Direct O(n^2) DFT with the negative exponent, in long double.
std::vector<std::complex<long double>> DirectDft(const GridArray& a, std::uint32_t n) {
  std::vector<std::complex<long double>> out(n);
  const long double pi = 3.141592653589793238462643383279502884L;
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<long double> sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const long double phase = -2 * pi * static_cast<long double>((j * k) % n) / n;
      sum += static_cast<long double>(a[j]) * std::complex<long double>(std::cos(phase), std::sin(phase));
    }
    out[k] = sum;
  }
  return out;
}

// Rounding grows about as log2(n) per element for values of order 1 summed n times; 8 eps sqrt(n)
// log2(n) bounds what FFTW reaches with a wide margin.
double Tolerance(std::uint32_t n) { return 8 * kEps * std::sqrt(n) * std::log2(2.0 * n); }

TEST(FftTest, ForwardMatchesDirectDft) {
  FftPlans plans;
  for (std::uint32_t n = 2; n <= 1024; n *= 2) {
    SCOPED_TRACE(n);
    GridArray a = RandomArray(n, n);
    const auto expected = DirectDft(a, n);
    plans.For(n).Forward(a.data());
    for (std::uint32_t k = 0; k <= n / 2; ++k) {
      EXPECT_NEAR(a[2 * k], static_cast<double>(expected[k].real()), Tolerance(n)) << "k=" << k;
      EXPECT_NEAR(a[2 * k + 1], static_cast<double>(expected[k].imag()), Tolerance(n)) << "k=" << k;
    }
  }
}

TEST(FftTest, SmallLengthsWorkedByHand) {
  FftPlans plans;
  GridArray two;
  two.Resize(4, "test");
  two[0] = 3.0;
  two[1] = 5.0;
  plans.For(2).Forward(two.data());
  EXPECT_EQ(two[0], 8.0);
  EXPECT_EQ(two[1], 0.0);
  EXPECT_EQ(two[2], -2.0);
  EXPECT_EQ(two[3], 0.0);
  plans.For(2).Inverse(two.data());
  EXPECT_EQ(two[0], 3.0);
  EXPECT_EQ(two[1], 5.0);

  GridArray four;
  four.Resize(6, "test");
  const double values[] = {1.0, 2.0, 4.0, 8.0};
  std::copy(values, values + 4, four.data());
  plans.For(4).Forward(four.data());
  EXPECT_NEAR(four[0], 15.0, 4 * kEps * 15);
  EXPECT_NEAR(four[2], 1.0 - 4.0, 4 * kEps * 15);  // F_1 = (a0 - a2) - i (a1 - a3)
  EXPECT_NEAR(four[3], -(2.0 - 8.0), 4 * kEps * 15);
  EXPECT_NEAR(four[4], 1.0 - 2.0 + 4.0 - 8.0, 4 * kEps * 15);  // the Nyquist term
}

TEST(FftTest, ImpulsesAndConstants) {
  const std::uint32_t n = 64;
  FftPlans plans;
  const RealFft& fft = plans.For(n);
  GridArray a;
  a.Resize(n + 2, "test");
  std::fill(a.begin(), a.end(), 0.0);
  a[0] = 1.0;
  fft.Forward(a.data());
  for (std::uint32_t i = 0; i < n + 2; ++i) EXPECT_NEAR(a[i], i % 2 == 0 ? 1.0 : 0.0, 8 * kEps) << i;

  // An impulse one place on shows the sign of the exponent: frequency k is exp(-2 pi i k / n).
  std::fill(a.begin(), a.end(), 0.0);
  a[1] = 1.0;
  fft.Forward(a.data());
  for (std::uint32_t k = 0; k <= n / 2; ++k) {
    EXPECT_NEAR(a[2 * k], std::cos(2 * M_PI * k / n), 32 * kEps) << k;
    EXPECT_NEAR(a[2 * k + 1], -std::sin(2 * M_PI * k / n), 32 * kEps) << k;
  }

  std::fill(a.begin(), a.end(), 2.5);
  fft.Forward(a.data());
  EXPECT_NEAR(a[0], n * 2.5, 8 * kEps * n * 2.5);
  for (std::uint32_t i = 1; i < n + 2; ++i) EXPECT_NEAR(a[i], 0.0, 8 * kEps * n * 2.5) << i;
}

TEST(FftTest, InverseUndoesForward) {
  FftPlans plans;
  for (std::uint32_t n : {2u, 4u, 16u, 256u, 4096u, 65536u}) {
    SCOPED_TRACE(n);
    const GridArray original = RandomArray(n, 7 * n);
    GridArray a = RandomArray(n, 7 * n);
    plans.For(n).Forward(a.data());
    plans.For(n).Inverse(a.data());
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_NEAR(a[i], original[i], Tolerance(n)) << i;
  }
}

TEST(FftTest, PlansAreMadeOncePerLength) {
  FftPlans plans;
  const RealFft* first = &plans.For(512);
  EXPECT_EQ(plans.For(1024).length(), 1024u);
  EXPECT_EQ(&plans.For(512), first);
  EXPECT_EQ(first->length(), 512u);
}

// A run that asks for a long length again plans it once (the stages of a run go from 2^22 to 2^23 points
// and back); one that does not lets go of it for the longer one.
TEST(FftTest, ARunKeepsTheLongPlansItSaysItNeedsAgain) {
  const std::uint32_t n = kMinThreadedLength;
  for (const bool retained : {false, true}) {
    SCOPED_TRACE(retained ? "retained" : "not retained");
    FftPlans plans;
    if (retained) plans.Retain({n});
    const unsigned before = LongPlansMade();
    plans.For(n);
    plans.For(2 * n);
    plans.For(n);
    EXPECT_EQ(LongPlansMade() - before, retained ? 2u : 3u);
  }
}

// With the keeper on (a batch), the next run of the same kind reuses the last run's long plans, a run of
// another kind lets go of them; with it off, every run plans afresh.
TEST(FftTest, TheLastRunsLongPlansServeTheNextRunOfItsKind) {
  const std::uint32_t n = kMinThreadedLength;
  const auto run = [](std::uint32_t length) {
    const unsigned before = LongPlansMade();
    FftPlans plans;
    plans.For(length);
    return LongPlansMade() - before;
  };
  KeepLastLongPlans(false);
  EXPECT_EQ(run(n), 1u);
  EXPECT_EQ(run(n), 1u);
  KeepLastLongPlans(true);
  EXPECT_EQ(run(n), 1u);
  EXPECT_EQ(run(n), 0u) << "the same length again";
  EXPECT_EQ(run(2 * n), 1u);
  EXPECT_EQ(run(n), 1u) << "the longer run's plans replaced those of n";
  KeepLastLongPlans(false);
  EXPECT_EQ(run(n), 1u) << "off again: nothing kept";
}

// Large transforms run on several threads; they must still be exact inverses of each other and agree
// with a small transform's arithmetic, checked here through a pure tone.
TEST(FftTest, ThreadedLengthsTransformCorrectly) {
  const std::uint32_t n = kMinThreadedLength;
  FftPlans plans;
  GridArray a = RandomArray(n, 5);
  GridArray original = RandomArray(n, 5);
  plans.For(n).Forward(a.data());
  plans.For(n).Inverse(a.data());
  for (std::uint32_t i = 0; i < n; i += 97) ASSERT_NEAR(a[i], original[i], Tolerance(n)) << i;
  const std::uint32_t tone = 12345;
  for (std::uint32_t j = 0; j < n; ++j) a[j] = std::cos(2 * M_PI * tone * static_cast<double>(j) / n);
  plans.For(n).Forward(a.data());
  for (std::uint32_t k = 0; k <= n / 2; ++k) {
    const double expected = k == tone ? n / 2.0 : 0.0;
    ASSERT_NEAR(a[2 * k], expected, 1e-9 * n) << k;
    ASSERT_NEAR(a[2 * k + 1], 0.0, 1e-9 * n) << k;
  }
}

TEST(FftTest, RefusesAnArrayWithoutThePlansAlignment) {
  FftPlans plans;
  GridArray a;
  a.Resize(40, "test");
  std::fill(a.begin(), a.end(), 1.0);
  // One double on from an aligned start: vector code would fault or read the wrong elements.
  EXPECT_THROW(plans.For(32).Forward(a.data() + 1), FatalErrorException);
}

}  // namespace
}  // namespace tarnix
