// tarnix [OPTIONS] PATTERN...: diffractometer files corrected into <stem>.tarnix.xye, several at once.
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/run_tarnix.h"
#include "support/scan_files.h"

namespace tarnix_test {
namespace {

// 1501 counts from 40 degrees in steps of 0.02: one peak on a background, with a fixed scatter.
EvenScan Counts() {
  // Start 40 and step 0.02 must agree with the loop's own angles, because XyText rebuilds each
  // angle as start + step * index rather than storing it.
  EvenScan scan{40.0, 0.02, {}};
  for (int i = 0; i <= 1500; ++i) {
    const double a = 40 + 0.02 * i;
    // A Gaussian of height 5000 at 55 degrees, whose 1/e half-width is 0.08, sits on a flat 200.
    // At a = 55 the count is 5200; at 40 the exponent is -(15/0.08)^2, so the count is just 200.
    const double counts = 200 + 5000 * std::exp(-std::pow((a - 55) / 0.08, 2));
    // Rounding keeps each value unchanged through XyText's %.0f. The scatter is at most
    // sqrt(counts): about ±14 on the background of 200, or ±72 at the top.
    scan.counts.push_back(std::round(counts + std::sqrt(counts) * std::sin(i * 12.9898)));
  }
  return scan;
}

// Writes one header line, then "angle counts" pairs. With descending set, the same pairs are
// listed from the last index down, so an ascending and a descending text hold identical points.
std::string XyText(const EvenScan& scan, bool descending = false) {
  std::string text = "# 2theta counts\n";
  char line[64];
  const std::size_t n = scan.counts.size();
  for (std::size_t k = 0; k < n; ++k) {
    // For n = 1501 and descending, k = 0 gives i = 1500, the point at 70 degrees, and k = 1500
    // gives i = 0, at 40.
    const std::size_t i = descending ? n - 1 - k : k;
    std::snprintf(line, sizeof line, "%.2f %.0f\n", scan.start + scan.step * static_cast<double>(i),
                  scan.counts[i]);
    text += line;
  }
  return text;
}

// The point lines of a result (angle, intensity, error) and its header lines.
struct ScanResult {
  std::vector<std::string> header;
  std::vector<std::vector<double>> rows;
};

// Lines starting with "# " go to the header with the prefix removed. Every other line must read as
// three numbers, or the test records a failure; the row is kept either way.
ScanResult ParseScanResult(const std::string& text) {
  ScanResult result;
  for (const std::string& line : Lines(text)) {
    // rfind with position 0 only checks whether the line starts with "# ".
    if (line.rfind("# ", 0) == 0) {
      result.header.push_back(line.substr(2));
      continue;
    }
    std::istringstream in(line);
    std::vector<double> row(3);
    in >> row[0] >> row[1] >> row[2];
    EXPECT_FALSE(in.fail()) << line;
    result.rows.push_back(row);
  }
  return result;
}

TEST(PatternModeTest, TwentyFilesOneBadInParallel) {
  WorkDir dir;
  std::string arguments = "-j 2 --anode Cu";
  for (int i = 1; i <= 20; ++i) {
    const std::string name = "s" + std::to_string(i) + ".xy";
    // File 7 gets a two-point, semicolon-separated text, and the run is expected to fail on it
    // alone. The other 19 get the same 1501-point scan.
    dir.Write(name, i == 7 ? "2theta;counts\n40;200\n40.02;210\n" : XyText(Counts()));
    arguments += " " + name;
  }
  // No standard input and nothing placed before the command; -j 2 runs two files at a time.
  const RunResult result = dir.Run("", "", arguments);
  EXPECT_EQ(result.status, 1);
  int summaries = 0;
  std::vector<std::string> failures;
  for (const std::string& line : Lines(result.err)) {
    // A summary line names the input, its output (optionally behind a directory prefix), 1501
    // points, the method and a time in seconds. Other lines starting "tarnix: " count as failures,
    // and any remaining lines are ignored.
    if (std::regex_match(
            line, std::regex(R"(s\d+\.xy -> .*s\d+\.tarnix\.xye: 1501 points, filtered, [0-9.]+ s)"))) {
      ++summaries;
    } else if (line.rfind("tarnix: ", 0) == 0) {
      failures.push_back(line);
    }
  }
  EXPECT_EQ(summaries, 19) << result.err;
  ASSERT_EQ(failures.size(), 1u) << result.err;
  EXPECT_NE(failures[0].find("s7.xy"), std::string::npos) << failures[0];
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(dir.Exists("s" + std::to_string(i) + ".tarnix.xye"), i != 7) << i;
  }
  // The failed file leaves no temporary output behind either, not only no final one.
  EXPECT_FALSE(dir.Exists("s7.tarnix.xye.tmp"));
}

// Answering "1\n" on standard input with no pattern named is the mode the test expects to write
// tarnix.txt from data.txt. Pattern mode on the same text and method must give identical numbers,
// compared below after rounding each row to the same %10.4f format.
TEST(PatternModeTest, APatternFileGivesTheNumbersOfDataTxt) {
  WorkDir dir;
  const std::string text = XyText(Counts());
  dir.Write("data.txt", text);
  dir.Write("scan.xy", text);
  ASSERT_EQ(dir.Run("1\n", "", "--anode Cu --method classic").status, 0);
  const RunResult result = dir.Run("", "", "--anode Cu --method classic scan.xy");
  ASSERT_EQ(result.status, 0) << result.err;
  const ScanResult scan = ParseScanResult(dir.Read("scan.tarnix.xye"));
  const Columns classic = ParseResult(dir.Read("tarnix.txt"));
  ASSERT_EQ(scan.rows.size(), classic.angle.size());
  std::string rounded;
  char line[128];
  for (const std::vector<double>& row : scan.rows) {
    std::snprintf(line, sizeof line, "%10.4f %10.4f %10.4f\n", row[0], row[1], row[2]);
    rounded += line;
  }
  EXPECT_EQ(rounded, dir.Read("tarnix.txt"));
}

TEST(PatternModeTest, XrdmlAndBrukerRawAreCorrectedEndToEnd) {
  WorkDir dir;
  const EvenScan scan = Counts();
  // The RAW file holds the scan in two ranges, as a file of two measurements would.
  EvenScan low{scan.start, scan.step, std::vector<double>(scan.counts.begin(), scan.counts.begin() + 751)};
  EvenScan high{scan.start + 751 * scan.step, scan.step,
                std::vector<double>(scan.counts.begin() + 751, scan.counts.end())};
  dir.Write("reference.xy", XyText(scan));
  dir.Write("measured.xrdml", XrdmlText({scan}));
  dir.Write("ranges.raw", BrukerRaw3Bytes({low, high}));
  const RunResult result = dir.Run("", "", "--anode Cu reference.xy measured.xrdml ranges.raw");
  ASSERT_EQ(result.status, 0) << result.err;
  // A RAW file with two ranges gives one output per range, numbered from 1. The summary counts
  // points over both ranges: 751 + 750 = 1501.
  EXPECT_NE(result.err.find("ranges.raw -> ranges.1.tarnix.xye, ranges.2.tarnix.xye: 1501 points in 2 scans"),
            std::string::npos)
      << result.err;

  const ScanResult reference = ParseScanResult(dir.Read("reference.tarnix.xye"));
  const ScanResult xrdml = ParseScanResult(dir.Read("measured.tarnix.xye"));
  ASSERT_EQ(reference.rows.size(), 1501u);
  ASSERT_EQ(xrdml.rows.size(), 1501u);
  // XRDML gives the angles as start and end: the same pattern up to the last bits of its angles.
  double largest = 0;
  // The largest absolute reference intensity makes the intensity tolerance relative: one millionth
  // of the pattern's peak.
  for (const auto& row : reference.rows) largest = std::max(largest, std::fabs(row[1]));
  for (std::size_t i = 0; i < 1501; ++i) {
    EXPECT_NEAR(xrdml.rows[i][0], reference.rows[i][0], 1e-9);
    EXPECT_NEAR(xrdml.rows[i][1], reference.rows[i][1], 1e-6 * largest) << i;
  }
  // Each range of the RAW file is corrected on its own.
  const ScanResult first = ParseScanResult(dir.Read("ranges.1.tarnix.xye"));
  const ScanResult second = ParseScanResult(dir.Read("ranges.2.tarnix.xye"));
  ASSERT_EQ(first.rows.size(), 751u);
  ASSERT_EQ(second.rows.size(), 750u);
  // The second output starts at its own range's first angle, 55.02, rather than at 40.
  EXPECT_NEAR(second.rows[0][0], 40 + 751 * 0.02, 1e-9);

  // The header records the program, the date and the command, the input, the instrument with its eleven
  // lines and where each came from, the stages that ran, the errors' model, the method and the warnings.
  const std::vector<std::string> expected = {
      R"(Tarnix \d+\.\d+: a pattern corrected for the instrumental aberrations)",
      R"(date: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)",
      R"(command: tarnix --anode Cu reference\.xy measured\.xrdml ranges\.raw)",
      R"(input: ranges\.raw \(bruker_raw\), scan 1 of 2)",
      R"(instrument: the built-in defaults, lines 1-4 from the Cu anode preset)",
      R"(line 1, K_alpha_1 relative width: 0\.000142 \(--anode Cu\))",
      R"(line 2, fraction of K_alpha_2 intensity: 0\.341 \(--anode Cu\))",
      R"(line 3, K_alpha_2 shift: 0\.00248 \(--anode Cu\))",
      R"(line 4, extra K_alpha_2 width: 2\.4e-05 \(--anode Cu\))",
      R"(line 5, axial divergence angle: 2\.5 \(built-in\))",
      R"(line 6, equatorial angle: 1 \(built-in\))",
      R"(line 7, goniometer radius: 185 \(built-in\))",
      R"(line 8, source width: 0 \(built-in\))",
      R"(line 9, receiving slit width: 0 \(built-in\))",
      R"(line 10, sample width: 20 \(built-in\))",
      R"(line 11, penetration depth: 0 \(built-in\))",
      R"(stages: 1 \(K-alpha lines and higher-order axial divergence\), 2 \(lower-order axial divergence\), )"
      R"(4 \(flat specimen\))",
      R"(input errors: sqrt\(I\), the intensities taken as counts)",
      R"(method: filtered, noise scale 1)",
      R"(warning: the geometry \(lines 5 to 11\) is the built-in one: axial divergence 2\.5 degrees, .*)",
      R"(columns: 2-theta \(degrees\), corrected intensity, standard error, resolution \(the FWHM in degrees )"
      R"(of the Gaussian the correction leaves in place of the instrument: a Voigt line's Gaussian width adds )"
      R"(to it in quadrature\))",
  };
  // Only the first RAW output's header is checked. It must have exactly these lines, in this
  // order, each matched as a whole regex, so the version and date need only their shape.
  ASSERT_EQ(first.header.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(std::regex_match(first.header[i], std::regex(expected[i]))) << first.header[i];
}

TEST(PatternModeTest, ADescendingScanIsWrittenBackInItsOwnOrder) {
  WorkDir dir;
  dir.Write("up.xy", XyText(Counts()));
  dir.Write("down.xy", XyText(Counts(), true));
  // "-i none" names an instrument file that does not exist. The whole run then fails with this
  // single message, and neither pattern is reported.
  const RunResult no_instrument = dir.Run("", "", "-i none --anode Cu up.xy down.xy");
  EXPECT_EQ(no_instrument.status, 1);
  EXPECT_EQ(no_instrument.err, "tarnix: Could not read the instrument file none\n");
  // "-o results" writes each output into results/ under the same stem name.
  const RunResult result = dir.Run("", "", "--anode Cu -o results up.xy down.xy");
  ASSERT_EQ(result.status, 0) << result.err;
  const ScanResult up = ParseScanResult(dir.Read("results/up.tarnix.xye"));
  const ScanResult down = ParseScanResult(dir.Read("results/down.tarnix.xye"));
  ASSERT_EQ(up.rows.size(), down.rows.size());
  const std::size_t n = up.rows.size();
  // Exact equality, row for row in reverse: the descending scan must give the same numbers as the
  // ascending one, only written back in its own order.
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(down.rows[i], up.rows[n - 1 - i]) << i;
}

TEST(PatternModeTest, MessagesNameTheInstrumentFileGiven) {
  WorkDir dir;
  dir.Write("scan.xy", XyText(Counts()));
  dir.Write("my-instrument.txt", "\n\n\n\ninf\n");
  const RunResult result = dir.Run("", "", "-i my-instrument.txt scan.xy");
  EXPECT_EQ(result.status, 1);
  // Refused as the instrument is read, before any file is.
  EXPECT_EQ(result.err,
            "tarnix: The axial divergence angle (line 5 of my-instrument.txt) is not a finite number (inf). "
            "Correct line 5.\n");
  EXPECT_FALSE(dir.Exists("scan.tarnix.xye"));
}

// Values given by name after the eleventh line reach the run and its header; a misspelt name is warned of.
TEST(PatternModeTest, ValuesGivenByNameAreUsedAndRecorded) {
  WorkDir dir;
  dir.Write("scan.xy", XyText(Counts()));
  dir.Write("instr.txt",
            "1.42e-4\n0.341\n0.00248\n2.4e-5\n2.5\n1\n217.5\n\n\n20\n0\nzero_error = 0.01\n"
            "specimen_displacement = 0.1\nzero_eror = 0.02\n");
  // No -i is given; the warning's "instr.txt" shows the run is expected to read that file from the
  // working directory.
  const RunResult result = dir.Run("", "", "--method classic scan.xy");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("Warning: line 14 of instr.txt (\"zero_eror = 0.02\") names \"zero_eror\", which "
                            "Tarnix does not know, so the line is ignored; did you mean zero_error?"),
            std::string::npos)
      << result.err;
  const std::string text = dir.Read("scan.tarnix.xye");
  EXPECT_NE(text.find("\n# zero_error: 0.01\n"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("\n# specimen_displacement: 0.1\n"), std::string::npos);
  // The first point, read at 40 degrees, now stands at the true angle whose reading is 40: the true angle
  // plus the zero error less 2 s cos(theta) / R.
  const ScanResult corrected = ParseScanResult(text);
  ASSERT_FALSE(corrected.rows.empty());
  const double pi = std::acos(-1.0);
  const double first = corrected.rows.front()[0];
  // The shift is 2 s cos(theta) / R in degrees, less the zero error, with s = 0.1, R = 217.5 and
  // theta half the angle (hence /360 to radians). Near 40 degrees: 0.2 / 217.5 * cos 20° = 8.64e-4
  // rad = 0.0495 degrees, less 0.01, which gives about +0.0395.
  const double moved = 2 * 0.1 / 217.5 * std::cos(first * pi / 360) * 180 / pi - 0.01;
  // The output angle less the shift computed at that same angle must give back the reading of 40,
  // to 1e-9.
  EXPECT_NEAR(first - moved, 40, 1e-9);
  char said[128];
  // %+.6f prints the shift with its sign, for example "+0.039508". Only the text up to "at " is
  // searched for.
  std::snprintf(said, sizeof said, "# angles: moved to the true 2-theta before the stages, by %+.6f degrees at ",
                moved);
  EXPECT_NE(text.find(said), std::string::npos) << said;
}

// A PNG decoded far enough to see its pixels: 8-bit RGB or RGBA rows, unfiltered.
struct Image {
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;  // rows of width * channels bytes
};

// Reads four bytes as an unsigned big-endian number, the order PNG uses for lengths, sizes and
// CRCs. Casting each char to uint8_t first stops bytes above 0x7f from sign-extending into the
// result.
std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int b = 0; b < 4; ++b) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + b]);
  return v;
}

// After the 8-byte PNG signature, walks the chunks, checks each CRC, takes size, depth and colour
// type from IHDR, and joins all IDAT data until IEND. It then inflates with zlib and undoes each
// row's filter. Returns false for a bad signature, CRC or chunk length, a missing IEND, a depth
// other than 8, a colour type other than 2 (RGB) or 6 (RGBA), an inflated size that does not
// match, or an unknown filter byte.
bool DecodePng(const std::string& bytes, Image* image) {
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
  std::string compressed;
  int depth = 0, color = -1;
  bool ended = false;
  // A chunk is 4 bytes of length, 4 of type, its data, then a 4-byte CRC, so the next chunk starts
  // 12 + length bytes on.
  for (std::size_t at = 8; at + 12 <= bytes.size() && !ended; at += 12 + BigEndian(bytes, at)) {
    const std::uint32_t length = BigEndian(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    if (at + 12 + length > bytes.size()) return false;
    const auto* chunk = reinterpret_cast<const Bytef*>(bytes.data() + at + 4);
    // The CRC covers the type and the data, hence the start at at + 4 and length + 4 bytes.
    if (crc32(0, chunk, length + 4) != BigEndian(bytes, at + 8 + length)) return false;
    if (type == "IHDR") {
      image->width = BigEndian(bytes, at + 8);
      image->height = BigEndian(bytes, at + 12);
      depth = static_cast<std::uint8_t>(bytes[at + 16]);
      color = static_cast<std::uint8_t>(bytes[at + 17]);
    } else if (type == "IDAT") {
      compressed += bytes.substr(at + 8, length);
    } else if (type == "IEND") {
      ended = true;
    }
  }
  if (!ended || depth != 8 || (color != 2 && color != 6)) return false;
  image->channels = color == 2 ? 3 : 4;
  const std::size_t stride = std::size_t{image->width} * image->channels;
  // Each row is preceded by one filter-type byte, hence stride + 1. For 1200 by 900 RGB this is
  // 3601 * 900 = 3,240,900 bytes.
  std::vector<std::uint8_t> raw((stride + 1) * image->height);
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) !=
          Z_OK ||
      size != raw.size()) {
    return false;
  }
  image->pixels.assign(stride * image->height, 0);
  const int bpp = image->channels;
  for (std::size_t y = 0; y < image->height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* out = &image->pixels[y * stride];
    // The row above is read from already unfiltered output. For the first row, b and c are taken
    // as 0.
    const std::uint8_t* up = y > 0 ? &image->pixels[(y - 1) * stride] : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      // a is the same channel one pixel to the left, bpp bytes back; at the start of the row it is
      // 0.
      const int a = x >= static_cast<std::size_t>(bpp) ? out[x - bpp] : 0;
      const int b = up != nullptr ? up[x] : 0;
      const int c = up != nullptr && x >= static_cast<std::size_t>(bpp) ? up[x - bpp] : 0;
      int predictor = 0;
      switch (filter) {
        case 0:
          predictor = 0;
          break;
        case 1:
          predictor = a;
          break;
        case 2:
          predictor = b;
          break;
        case 3:
          // The average predictor uses the floor of (a + b) / 2; for example, a = 5 and b = 8 give
          // 6.
          predictor = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          // Picks whichever of a, b and c is closest to a + b - c, preferring a, then b, on ties.
          // For a = 10, b = 20, c = 15: p = 15, pa = 5, pb = 5, pc = 0, so c is chosen.
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          return false;
      }
      // The uint8_t cast makes the sum wrap modulo 256, as the filters need.
      out[x] = static_cast<std::uint8_t>(in[x] + predictor);
    }
  }
  return true;
}

TEST(PatternModeTest, PlotShowsTheMeasuredAndTheCorrectedPattern) {
  WorkDir dir;
  dir.Write("scan.xy", XyText(Counts()));
  const RunResult result = dir.Run("", "", "--anode Cu --plot scan.xy");
  ASSERT_EQ(result.status, 0) << result.err;
  Image image;
  ASSERT_TRUE(DecodePng(dir.Read("scan.tarnix.png"), &image));
  EXPECT_EQ(image.width, 1200u);
  EXPECT_EQ(image.height, 900u);
  // Pixels in the colours of the two curves (measured #e6550d, corrected #08519c), and none left over
  // from a temporary file.
  int measured = 0, corrected = 0;
  // Steps one whole pixel at a time and reads only the first three bytes, so RGB and RGBA are both
  // handled. The check p + 2 < size keeps all three bytes in range.
  for (std::size_t p = 0; p + 2 < image.pixels.size(); p += image.channels) {
    const std::uint8_t* px = &image.pixels[p];
    measured += px[0] == 0xe6 && px[1] == 0x55 && px[2] == 0x0d;
    corrected += px[0] == 0x08 && px[1] == 0x51 && px[2] == 0x9c;
  }
  EXPECT_GT(measured, 100);
  EXPECT_GT(corrected, 100);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"scan.tarnix.png", "scan.tarnix.xye", "scan.xy"}));

  // Without patterns the picture goes beside tarnix.txt.
  dir.Write("data.txt", XyText(Counts()));
  // With no pattern named, --plot is expected to write tarnix.png beside tarnix.txt; the picture
  // only has to decode.
  ASSERT_EQ(dir.Run("1\n", "", "--anode Cu --plot").status, 0);
  Image classic;
  EXPECT_TRUE(DecodePng(dir.Read("tarnix.png"), &classic));
}

}  // namespace
}  // namespace tarnix_test
