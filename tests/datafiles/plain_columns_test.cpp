// Plain columns read in the program's own process, against the reader's reading of the same bytes
// (ReadScanBytes, xylib's "text" format) as the oracle: what the parser takes must come out the same,
// bit for bit; what it declines goes to the reader.
#include "datafiles/plain_columns.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "datafiles/diffractometer_files.h"
#include "datafiles/scan_reading.h"
#include "gtest/gtest.h"
#include "support/run_tarnix.h"

namespace tarnix {
namespace {

// The comparison is byte for byte, so -0 and 0 differ, and a NaN equals only the same NaN bits.
// Empty vectors compare equal without calling memcmp, since data() of an empty vector may be null.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Each accepted input must give a value from ReadPlainColumns whose format and columns match, bit
// for bit, what ReadScanBytes gives for the same bytes named scan.xy with no format.
TEST(PlainColumnsTest, TakesPlainColumnsAsTheReaderReadsThem) {
  const struct {
    const char* what;
    std::string bytes;
    std::size_t points;
    bool errors;
  } cases[] = {
      {"two columns", "10.00 120\n10.02 131\n10.04 118\n", 3, false},
      {"no line end at the end", "10.00 120\n10.02 131", 2, false},
      {"three columns, tabs, CRLF", "10.0\t5\t2.2\r\n10.1\t6\t2.4\r\n", 2, true},
      {"blanks before and after", "   10.0  5   \n\t10.1 6\t\n", 2, false},
      {"signs, exponents, bare points", "+1.5e1 -.5\n1.6E+01 5.\n17 0.1e-3\n", 3, false},
      {"digits beyond a double's", "20.000000000000000000001 0.30000000000000004441\n20.02 9007199254740993\n", 2,
       false},
      {"negative zero", "-0 -0.0\n1 0\n", 2, false},
      {"near the largest double", "1 1.7976931348623157e308\n2 2.2250738585072014e-308\n", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<ScanFile> plain = ReadPlainColumns(c.bytes);
    ASSERT_TRUE(plain.has_value());
    // The name scan.xy with an empty format makes the extension choose the text format for the
    // reader.
    const ScanFile reader = ReadScanBytes(c.bytes, "scan.xy", "");
    EXPECT_EQ(plain->format, reader.format);
    ASSERT_EQ(plain->scans.size(), 1u);
    ASSERT_EQ(reader.scans.size(), 1u);
    const Pattern& a = plain->scans[0].pattern;
    const Pattern& b = reader.scans[0].pattern;
    EXPECT_EQ(a.angle.size(), c.points);
    // sigma is empty exactly when the file has no third column.
    EXPECT_EQ(a.sigma.empty(), !c.errors);
    EXPECT_TRUE(SameBits(a.angle, b.angle));
    EXPECT_TRUE(SameBits(a.intensity, b.intensity));
    EXPECT_TRUE(SameBits(a.sigma, b.sigma));
  }
}

// Every case here must be declined with an empty optional, leaving the bytes to the reader. Some
// cases, such as a comment or a header of words, are still files that the reader may accept.
TEST(PlainColumnsTest, LeavesEverythingElseToTheReader) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"one line (xylib finds no data)", "10 5\n"},
      {"one column", "10\n11\n"},
      {"four columns", "10 5 1 7\n11 6 1 7\n"},
      {"columns that change", "10 5\n11 6 2\n"},
      {"an empty line", "10 5\n\n11 6\n"},
      {"an empty last line", "10 5\n11 6\n\n"},
      {"a comment", "# 2theta counts\n10 5\n11 6\n"},
      {"a header of words", "angle counts\n10 5\n11 6\n"},
      {"commas", "10,5\n11,6\n"},
      {"a decimal comma", "10 5,5\n11 6\n"},
      {"a word after the numbers", "10 5 cps\n11 6 cps\n"},
      {"numbers run together", "10 5-3\n11 6\n"},
      {"a lone carriage return", "10 5\r11 6\n"},
      {"a form feed", "10 5\f\n11 6\n"},
      {"infinity", "10 inf\n11 6\n"},
      {"not a number", "10 nan\n11 6\n"},
      {"hexadecimal", "10 0x1p3\n11 6\n"},
      {"beyond the largest double", "10 1e309\n11 6\n"},
      {"subnormal", "10 1e-310\n11 6\n"},
      {"an exponent without digits", "10 5e\n11 6\n"},
      {"a sign alone", "10 -\n11 6\n"},
      {"a byte-order mark", "\xEF\xBB\xBF" "10 5\n11 6\n"},
      {"a NUL", std::string("10 5\n11 6\0\n", 11)},
  };
  // The NUL case builds its string with an explicit length of 11, because a plain literal would
  // stop at the NUL.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ReadPlainColumns(c.bytes).has_value());
  }
}

// The name and the format together decide. An empty format leaves the choice to the extension,
// compared without regard to case. "TEXT" is taken whatever the extension, while "csv" or "texts"
// refuses even scan.xy. An .xy in a directory name does not count.
TEST(PlainColumnsTest, OnlyNamesTheReaderReadsAsTextAreTaken) {
  const struct {
    const char* name;
    const char* format;
    bool taken;
  } cases[] = {
      {"scan.xy", "", true},     {"scan.XYE", "", true},    {"dir.xy/scan", "", false},
      {"scan.csv", "", false},   {"scan.dat", "", false},   {"scan.dat", "TEXT", true},
      {"scan.xy", "csv", false}, {"scan.xy", "texts", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " as '" + c.format + "'");
    EXPECT_EQ(MayBePlainColumns(c.name, c.format), c.taken);
  }
}

// The whole path of a file: one of plain columns is read without the reader (a reader that cannot be
// started fails only the file that needs it), and gives the scan the reader gives.
TEST(PlainColumnsTest, APlainFileNeedsNoReaderProcess) {
  tarnix_test::WorkDir dir;
  // The same bytes are written under two names: scan.xy is taken in process, and scan.dat can only
  // go to the reader.
  const std::string plain = "20.00 100 10\n20.02 400 20\n20.04 9 3\n";
  dir.Write("scan.xy", plain);
  dir.Write("scan.dat", plain);
  const ScanFile expected = ReadScanBytes(plain, "scan.xy", "");
  const char* chosen = std::getenv("TARNIX_READER");
  // The old value is copied before setenv, because the pointer from getenv may not stay valid once
  // the environment changes.
  const std::string kept = chosen != nullptr ? chosen : "";
  setenv("TARNIX_READER", dir.File("no-such-reader").c_str(), 1);
  std::optional<ScanFile> read;
  std::string refusal;
  try {
    read = ReadScanFile(dir.File("scan.xy"), "");
    // This call must throw, since the reader path does not exist. If it did not throw, refusal
    // would stay empty and the last check would fail.
    ReadScanFile(dir.File("scan.dat"), "");
  } catch (const Error& error) {
    refusal = error.what();
  }
  // The environment is restored before any ASSERT can return early, so later tests do not inherit
  // the bad reader path.
  if (chosen != nullptr) setenv("TARNIX_READER", kept.c_str(), 1); else unsetenv("TARNIX_READER");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->format, "text");
  ASSERT_EQ(read->scans.size(), 1u);
  EXPECT_TRUE(SameBits(read->scans[0].pattern.angle, expected.scans[0].pattern.angle));
  EXPECT_TRUE(SameBits(read->scans[0].pattern.intensity, expected.scans[0].pattern.intensity));
  EXPECT_TRUE(SameBits(read->scans[0].pattern.sigma, expected.scans[0].pattern.sigma));
  EXPECT_NE(refusal.find("scan.dat: the reader program"), std::string::npos) << refusal;
}

}  // namespace
}  // namespace tarnix
