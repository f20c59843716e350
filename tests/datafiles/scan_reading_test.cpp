// The reading of one diffractometer file (what the reader process does) and the answer it hands back.
#include "datafiles/scan_reading.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "datafiles/scan_message.h"
#include "gtest/gtest.h"
#include "numeric/fatal_error.h"
#include "support/scan_files.h"

namespace tarnix {
namespace {

using tarnix_test::EvenScan;

// The double a file that wrote the number as `text` gives.
double Written(const char* text) { return std::strtod(text, nullptr); }

// Angles given by a start and a step come back as the instrument wrote them, not as start + i * step
// rounded on the way (20 + 1112 * 0.02 is 42.239999999999995 in doubles; the file means 42.24).
TEST(ScanReadingTest, SteppedAnglesComeBackAsWritten) {
  // The 2001 points run from 20 to 60 in steps of 0.02.
  const EvenScan scan{20.0, 0.02, std::vector<double>(2001, 100.0)};
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"scan.xrdml", tarnix_test::XrdmlText({scan})},
      {"scan.raw", tarnix_test::BrukerRaw3Bytes({scan})},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const ScanFile read = ReadScanBytes(file.bytes, file.name, "");
    ASSERT_EQ(read.scans.size(), 1u);
    const std::vector<double>& angle = read.scans[0].pattern.angle;
    ASSERT_EQ(angle.size(), 2001u);
    EXPECT_EQ(angle[1112], Written("42.24"));
    EXPECT_EQ(angle[333], Written("26.66"));
    EXPECT_EQ(angle[2000], Written("60"));
    for (std::size_t i = 0; i < angle.size(); ++i) {
      char text[32];
      // Each angle must equal the double that strtod gives for its two-decimal text. For example,
      // i = 333 gives "26.66", not the sum 20 + 333 * 0.02.
      std::snprintf(text, sizeof text, "%.2f", 20 + 0.02 * static_cast<double>(i));
      ASSERT_EQ(angle[i], Written(text)) << i;
    }
  }
}

// What an XRDML file states about its instrument, in the units of an instrument file.
TEST(ScanReadingTest, XrdmlStatesItsWavelengthsGeometryAndCountingTime) {
  tarnix_test::XrdmlOptions options;
  // The geometry option makes the generated file also state the goniometer radius and the slits.
  options.geometry = true;
  const EvenScan scan{20.0, 0.02, std::vector<double>(101, 100.0)};
  const ScanFile read = ReadScanBytes(tarnix_test::XrdmlText({scan, scan}, options), "scan.xrdml", "");
  ASSERT_EQ(read.scans.size(), 2u);
  for (const Scan& s : read.scans) {
    const ScanHeader& h = s.header;
    EXPECT_EQ(h.kalpha1, 1.5405980);
    EXPECT_EQ(h.kalpha2, 1.5444260);
    EXPECT_EQ(h.kalpha_ratio, 0.5);
    EXPECT_EQ(h.gonio_radius, 240.0);
    // The expected Soller angle is 0.04 converted from radians to degrees, about 2.2918.
    EXPECT_NEAR(*h.soller_angle, 0.04 * 180 / M_PI, 1e-12);
    EXPECT_EQ(h.divergence_angle, 0.5);
    EXPECT_EQ(h.receiving_slit, 0.1);
    EXPECT_EQ(h.counting_time, 1.0);
    EXPECT_EQ(h.anode, "Cu");
    EXPECT_EQ(h.intensity_unit, "counts");
  }
  // Without the beam paths only the wavelengths and the counting time are stated.
  const ScanHeader plain = ReadScanBytes(tarnix_test::XrdmlText({scan}), "scan.xrdml", "").scans[0].header;
  EXPECT_EQ(plain.kalpha1, 1.5405980);
  // Unstated header values are empty optionals, so EXPECT_FALSE checks that nothing was filled in.
  EXPECT_FALSE(plain.gonio_radius);
  EXPECT_FALSE(plain.soller_angle);
  EXPECT_FALSE(plain.divergence_angle);
  EXPECT_FALSE(plain.receiving_slit);
}

// Each case must throw FatalErrorException with exactly the given message. ADD_FAILURE, unlike
// FAIL, lets the loop go on to the remaining cases.
TEST(ScanReadingTest, RefusalsNameTheFileAndTheReason) {
  tarnix_test::XrdmlOptions omega;
  omega.axis = "Omega-2Theta-Chi";
  const EvenScan scan{20.0, 0.02, std::vector<double>(11, 100.0)};
  const struct {
    const char* name;
    const char* file;
    std::string bytes;
    // The depth case nests 300 levels, beyond the 256 that the XML parser's message reports as its
    // limit.
    std::string message;
  } cases[] = {
      {"nested 300 deep", "deep.xrdml", tarnix_test::DeepXrdmlText(300),
       "deep.xrdml is not a well-formed XML file: Excessive depth in document: 256 use XML_PARSE_HUGE option "
       "(line 2)."},
      {"another axis", "chi.xrdml", tarnix_test::XrdmlText({scan}, omega),
       "Scan 1 of chi.xrdml runs along Omega-2Theta-Chi, not along 2-theta (an Omega scan is a rocking "
       "curve): "
       "only scans along 2Theta or Gonio are corrected."},
      {"counts that are not numbers", "words.xrdml",
       "<?xml version=\"1.0\"?><xrdMeasurements><xrdMeasurement><scan scanAxis=\"Gonio\"><dataPoints>"
       "<positions axis=\"2Theta\"><startPosition>10</startPosition><endPosition>11</endPosition></positions>"
       "<intensities>1 2 x3</intensities></dataPoints></scan></xrdMeasurement></xrdMeasurements>",
       "Scan 1 of words.xrdml's list of counts holds \"x3\", which is not a number."},
      {"a 2-theta position for all counts", "common.xrdml",
       "<?xml version=\"1.0\"?><xrdMeasurements><xrdMeasurement><scan scanAxis=\"Gonio\"><dataPoints>"
       "<positions axis=\"2Theta\"><commonPosition>10</commonPosition></positions>"
       "<intensities>1 2 3</intensities></dataPoints></scan></xrdMeasurement></xrdMeasurements>",
       "Scan 1 of common.xrdml gives no range of 2-theta positions for its counts (scan axis Gonio)."},
      {"another XML document", "other.xrdml", "<?xml version=\"1.0\"?><svg></svg>",
       "other.xrdml is not an XRDML file: its first element is not <xrdMeasurements>."},
      {"a lone line without the error column", "lone.xy", "20 1 1\n21 2 1\n22 3\n23 4 1\n24 5 1\n",
       "Line 3 of lone.xy has no third number (a standard error), but line 1 has one: give every point its "
       "error, or none (then the errors are those of counts)."},
      {"the last line without the error column", "last.xy", "20 1 1\n21 2 1\n22 3",
       "Line 3 of last.xy has no third number (a standard error), but line 1 has one: give every point its "
       "error, or none (then the errors are those of counts)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReadScanBytes(c.bytes, c.file, "");
      ADD_FAILURE() << "read without a word";
    } catch (const FatalErrorException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The two scans differ in what they carry. The first has no errors, a negative intensity and some
// wavelength fields set. The second has errors, a fractional counting time and a different unit. A
// round trip must therefore keep both empty and filled vectors and both set and unset header
// values.
ScanFile TwoScans() {
  ScanFile file;
  file.format = "xrdml";
  Scan a;
  a.pattern.angle = {20, 20.02, 20.04};
  a.pattern.intensity = {1, 2.5, -3};
  a.header.kalpha1 = 1.5405980;
  a.header.kalpha_ratio = 0.5;
  a.header.anode = "Cu";
  Scan b;
  b.pattern.angle = {30, 31};
  b.pattern.intensity = {4, 5};
  b.pattern.sigma = {2, 2.25};
  b.header.counting_time = 10.16;
  b.header.intensity_unit = "cps";
  file.scans = {a, b};
  return file;
}

// The answer comes back bit for bit; an answer cut short anywhere, or with a length that points beyond its
// end, is never taken for a file's scans.
TEST(ScanMessageTest, AnswersComeBackWholeOrNotAtAll) {
  const ScanFile sent = TwoScans();
  const std::string answer = EncodeScanFile(sent);
  ScanFile got;
  ASSERT_TRUE(DecodeScanFile(answer, &got));
  EXPECT_EQ(got.format, "xrdml");
  ASSERT_EQ(got.scans.size(), 2u);
  for (std::size_t s = 0; s < 2; ++s) {
    EXPECT_EQ(got.scans[s].pattern.angle, sent.scans[s].pattern.angle);
    EXPECT_EQ(got.scans[s].pattern.intensity, sent.scans[s].pattern.intensity);
    EXPECT_EQ(got.scans[s].pattern.sigma, sent.scans[s].pattern.sigma);
    // kScanHeaderNumbers pairs a name with a pointer to each numeric header field, so every such
    // field is compared without being listed here.
    for (const ScanHeaderNumber& number : kScanHeaderNumbers)
      EXPECT_EQ(got.scans[s].header.*number.field, sent.scans[s].header.*number.field) << number.name;
    EXPECT_EQ(got.scans[s].header.anode, sent.scans[s].header.anode);
    EXPECT_EQ(got.scans[s].header.intensity_unit, sent.scans[s].header.intensity_unit);
  }
  // Every strict prefix of the answer, from empty up to one byte short, must be refused.
  for (std::size_t cut = 0; cut < answer.size(); ++cut) {
    ScanFile partial;
    EXPECT_FALSE(DecodeScanFile(answer.substr(0, cut), &partial)) << cut;
  }
  // The first scan's record claims more points than its bytes hold.
  std::string inflated = answer;
  // The search for the first 'S' starts at sizeof the first line's text, its length plus one. The
  // byte 9 past that 'S' is then overwritten with 0x7f, which per the comment above makes the
  // first scan's record claim more points than its bytes hold.
  const std::size_t points = inflated.find('S', sizeof "tarnix scans 1\n") + 1 + 8;
  inflated[points] = static_cast<char>(0x7f);
  ScanFile wrong;
  EXPECT_FALSE(DecodeScanFile(inflated, &wrong));
}

TEST(ScanMessageTest, ARefusalEndsWithItsReason) {
  ScanFile file;
  try {
    // A refusal encoded on one side must come back from DecodeScanFile as a FatalErrorException
    // carrying the same text.
    DecodeScanFile(EncodeRefusal("Could not read x.raw: a reason"), &file);
    ADD_FAILURE() << "no fatal error";
  } catch (const FatalErrorException& e) {
    EXPECT_EQ(std::string(e.what()), "Could not read x.raw: a reason");
  }
}

}  // namespace
}  // namespace tarnix
