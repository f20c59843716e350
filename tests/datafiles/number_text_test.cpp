// The fast conversions of the pattern files against the C library they stand in for.
#include "datafiles/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "gtest/gtest.h"

namespace tarnix {
namespace {

// Runs the C library's three-number scan and ScanThreeNumbers on the same line, and requires the
// same count and identical bits for each converted value. The arrays start at -1, but only slots
// below the expected count are compared, so slots that neither side filled never matter.
void ExpectSameAsSscanf(const std::string& line) {
  SCOPED_TRACE("line: \"" + line + "\"");
  double expected[3] = {-1, -1, -1};
  double got[3] = {-1, -1, -1};
  // For an empty or all-blank line, sscanf returns EOF rather than 0, so the count check also
  // requires ScanThreeNumbers to return that same value there.
  const int expected_count = std::sscanf(line.c_str(), "%le%le%le", &expected[0], &expected[1], &expected[2]);
  const int got_count = ScanThreeNumbers(line.c_str(), got);
  ASSERT_EQ(got_count, expected_count);
  for (int i = 0; i < expected_count; ++i) {
    // Bit for bit, so that NaN payloads and the sign of zero count too.
    EXPECT_EQ(std::memcmp(&got[i], &expected[i], sizeof(double)), 0) << "value " << i;
  }
}

TEST(NumberTextTest, ScanningMatchesSscanf) {
  const char* lines[] = {
      "28.38 8516",
      "28.38\t8516\t116.5",
      "  28.40   11765  ",
      "28.42 13579 116.5 extra words",
      "1 2 3 4",
      "-0 -0.0 .5",
      "1e5 1E+05 1.5e-3",
      "1e-320 4.9e-324 2e-400",  // subnormal and underflow
      "1e308 1e309 -1e999",      // overflow
      "0x1p3 5",                 // hexadecimal
      "+5 +6",                   // a leading plus
      "inf -infinity nan",
      "NAN(123) 1 2",
      "2theta counts",
      "",
      "   ",
      "\t\r",
      "1,5 2,5",  // decimal commas
      "1;2;3",    // semicolons
      "1e 5",     // an exponent without digits
      "1e+ 5",    //
      "5 1e+",    //
      "- 5",      // a lone sign
      ".",        //
      "1.2.3 4",  // a number that runs into another
      "12abc 4",  //
      "7 8 9e",   //
      "3 4\v5",   // vertical tab
      "0 5 5",    // angle 0 (the caller's rule)
      "12.123456 1234567.891",
  };
  // Malformed lines are included on purpose: both sides must stop converting at the same place and
  // report the same count.
  for (const char* line : lines) ExpectSameAsSscanf(line);
}

TEST(NumberTextTest, ScanningMatchesSscanfOnManyFormattedNumbers) {
  // A fixed seed makes every run check the same 3000 lines.
  std::mt19937_64 engine(11);
  std::uniform_real_distribution<double> mantissa(-1, 1);
  std::uniform_int_distribution<int> exponent(-30, 30);
  const char* formats[] = {"%.17g %.6f %.3e", "%.2f\t%.0f", "%.10g %.1f %.15e"};
  char line[256];
  for (int i = 0; i < 3000; ++i) {
    // a ranges over roughly 1e-30 to 1e30 in magnitude, b up to 1e5 either side of zero, and c is
    // non-negative up to 300.
    const double a = mantissa(engine) * std::pow(10.0, exponent(engine));
    const double b = mantissa(engine) * 1e5;
    const double c = std::fabs(mantissa(engine)) * 300;
    std::snprintf(line, sizeof line, formats[i % 3], a, b, c);
    ExpectSameAsSscanf(line);
    // Stops at the first failing line, so one fault does not report thousands of failures.
    if (HasFailure()) return;
  }
}

TEST(NumberTextTest, FormattingMatchesPrintf) {
  const double inf = std::numeric_limits<double>::infinity();
  // Several values sit close to a rounding boundary in the fourth decimal, such as 0.00005 and
  // 99999.99995, or round to a signed zero, such as -0.00004999.
  const double values[] = {0.0,          -0.0,    28.38,       -4.0,  1234567.891,
                           0.00005,      0.00015, -0.00004999, 1e300, -1e-300,
                           123456.78915, 2.5e-5,  99999.99995, inf,   -inf,
                           std::nan(""), 1.0 / 3, -2.0 / 3,    5e15,  9007199254740993.0};
  for (double v : values) {
    char expected[400];
    std::snprintf(expected, sizeof expected, "%10.4f", v);
    // FormatFixed4 returns the position just past its last character, which is where the
    // terminator is written.
    char got[400];
    *FormatFixed4(got, v) = '\0';
    EXPECT_STREQ(got, expected) << v;
  }
  std::mt19937_64 engine(12);
  std::uniform_real_distribution<double> mantissa(-1, 1);
  std::uniform_int_distribution<int> exponent(-8, 12);
  // ASSERT rather than EXPECT stops the loop at the first mismatch.
  for (int i = 0; i < 20000; ++i) {
    const double v = mantissa(engine) * std::pow(10.0, exponent(engine));
    char expected[400];
    std::snprintf(expected, sizeof expected, "%10.4f", v);
    char got[400];
    *FormatFixed4(got, v) = '\0';
    ASSERT_STREQ(got, expected) << v;
  }
}

}  // namespace
}  // namespace tarnix
