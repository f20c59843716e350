/*
 * Checks the pattern-file reader and writer through files in a temporary work directory.
 * ReadPoints writes the given text, reads it with ReadSourceData into a Pattern, and zips the
 * three parallel vectors into points, so each line rule becomes one table row of input text and
 * expected points. A missing file or a directory in the file's place must end the run with
 * FatalErrorException. The writer's output is compared byte for byte.
 */
#include "datafiles/pattern_files.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "numeric/fatal_error.h"
#include "support/run_tarnix.h"

namespace tarnix {
namespace {

using tarnix_test::WorkDir;

struct Point {
  double angle, intensity, sigma;
};

// Checks that the three vectors have the same length before zipping them by index.
std::vector<Point> ReadPoints(const std::string& content) {
  WorkDir dir;
  dir.Write("data.txt", content);
  Pattern pattern;
  ReadSourceData(pattern, dir.File("data.txt").c_str());
  EXPECT_EQ(pattern.intensity.size(), pattern.angle.size());
  EXPECT_EQ(pattern.sigma.size(), pattern.angle.size());
  std::vector<Point> points;
  for (std::size_t i = 0; i < pattern.angle.size(); ++i) {
    points.push_back({pattern.angle[i], pattern.intensity[i], pattern.sigma[i]});
  }
  return points;
}

TEST(PatternFilesTest, LineRule) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<Point> expected;
  };
  // The 7 lies beyond the first 255 characters, so it must not become the third number: the
  // expected error is 20, from the intensity 400, and the rest of the line yields no second point.
  const std::string long_line = "30 400" + std::string(300, ' ') + "7\n";
  // When a line has no third number, the expected error is the square root of the absolute
  // intensity, with 1 for a count of 0: 400 gives 20, 9 gives 3, and -4 gives 2.
  const Case cases[] = {
      {"headers, then angle and intensity",
       "Cu scan\n2theta counts\n20 100\n20.5 400\n",
       {{20, 100, 10}, {20.5, 400, 20}}},
      {"third number kept as error, even zero or negative",
       "20 100 3\n21 100 0\n22 100 -2\n",
       {{20, 100, 3}, {21, 100, 0}, {22, 100, -2}}},
      {"word after two numbers", "20 100 counts\n", {{20, 100, 10}}},
      {"text after the third number", "20 100 5 7 word\n", {{20, 100, 5}}},
      {"angle zero is not a point", "0 0\n0 100 1\n20 9\n", {{20, 9, 3}}},
      {"lone number is not a point", "20\n21 16\n", {{21, 16, 4}}},
      {"negative angle and negative intensity", "-5 -4\n", {{-5, -4, 2}}},
      {"commas make one value", "20,100\n20, 100\n21 1\n", {{21, 1, 1}}},
      {"markup after the first line is ignored", "20 100\n<tag>\n21 1\n", {{20, 100, 10}, {21, 1, 1}}},
      {"CR LF line ends", "20 100\r\n\r\n21 400\r\n", {{20, 100, 10}, {21, 400, 20}}},
      {"last line without line end", "20 100\n21 400", {{20, 100, 10}, {21, 400, 20}}},
      {"three-character last line without line end", "20 100\n1 4", {{20, 100, 10}, {1, 4, 2}}},
      {"blank lines", "\n\n20 100\n   \n\n21 1\n", {{20, 100, 10}, {21, 1, 1}}},
      {"line over 255 characters is read in pieces", long_line, {{30, 400, 20}}},
      {"exponents", "2.5e1 1e2 1.5E0\n", {{25, 100, 1.5}}},
      {"UTF-8 byte-order mark before the first point",
       "\xEF\xBB\xBF"
       "20 100\n21 400\n",
       {{20, 100, 10}, {21, 400, 20}}},
      {"lone CR line ends", "20 100\r21 400\r\r22 9\r", {{20, 100, 10}, {21, 400, 20}, {22, 9, 3}}},
      {"LF, CR LF and lone CR mixed", "20 100\r\n21 400\r22 9\n", {{20, 100, 10}, {21, 400, 20}, {22, 9, 3}}},
      {"a count of 0 without an error column has the error 1", "20 0\n21 4\n", {{20, 0, 1}, {21, 4, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Point> points = ReadPoints(c.content);
    ASSERT_EQ(points.size(), c.expected.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(points[i].angle, c.expected[i].angle) << i;
      EXPECT_EQ(points[i].intensity, c.expected[i].intensity) << i;
      EXPECT_EQ(points[i].sigma, c.expected[i].sigma) << i;
    }
  }
}

TEST(PatternFilesTest, NotANumberAndInfinityAreReadAsTheLibraryConvertsThem) {
  // The error of an infinite intensity with no third column comes out infinite, consistent with
  // the square-root rule.
  const std::vector<Point> points = ReadPoints("nan 5\n20 inf\n21 1 -nan\n");
  ASSERT_EQ(points.size(), 3u);
  EXPECT_TRUE(std::isnan(points[0].angle));
  EXPECT_TRUE(std::isinf(points[1].intensity));
  EXPECT_TRUE(std::isinf(points[1].sigma));
  EXPECT_TRUE(std::isnan(points[2].sigma));
}

TEST(PatternFilesTest, MissingFileEndsTheRun) {
  WorkDir dir;
  Pattern pattern;
  try {
    ReadSourceData(pattern, dir.File("data.txt").c_str());
    FAIL() << "no fatal error";
  } catch (const FatalErrorException& e) {
    // The whole message is compared, not just the exception type.
    EXPECT_STREQ(e.what(), "Could not open the source data file ?");
  }
}

TEST(PatternFilesTest, ADirectoryInPlaceOfTheFileEndsTheRunInsteadOfLooping) {
  WorkDir dir;
  std::filesystem::create_directory(dir.File("data.txt"));
  Pattern pattern;
  // Only the exception is required here; the message is left unchecked.
  EXPECT_THROW(ReadSourceData(pattern, dir.File("data.txt").c_str()), FatalErrorException);
}

TEST(PatternFilesTest, WritesFixedColumnsAndWidensLongValues) {
  WorkDir dir;
  Correction pattern;
  pattern.angle = {20, 20.00006, 123456789.5};
  pattern.intensity = {1234.56789, -0.00004, 2.5};
  pattern.sigma = {35.1, 0, -1.25};
  // The first column is printed as %10.4f and each later column as a space followed by %10.4f, so
  // 1234.56789 becomes "  1234.5679". A value wider than ten characters widens its field rather
  // than being cut, as 123456789.5 shows. -0.00004 keeps its minus sign after rounding.
  WriteDestinationData(pattern, dir.File("tarnix.txt").c_str());
  EXPECT_EQ(dir.Read("tarnix.txt"),
            "   20.0000  1234.5679    35.1000\n"
            "   20.0001    -0.0000     0.0000\n"
            "123456789.5000     2.5000    -1.2500\n");
  // The directory must hold only the output file afterwards.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"tarnix.txt"});  // no temporary file left
}

}  // namespace
}  // namespace tarnix
