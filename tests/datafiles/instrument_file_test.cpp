#include "datafiles/instrument_file.h"

#include <cmath>
#include <string>
#include <vector>

#include "deconvolution/instrument_parameters.h"
#include "gtest/gtest.h"
#include "support/run_tarnix.h"

namespace tarnix {
namespace {

using tarnix_test::WorkDir;

// The eleven input fields in file order.
std::vector<double> Fields(const InstrumentParameters& p) {
  return {p.kalpha1_width,        p.kalpha2_fraction, p.kalpha2_shift,    p.kalpha2_extra_width,
          p.axial_divergence,     p.equatorial_angle, p.gonio_radius,     p.source_width,
          p.receiving_slit_width, p.sample_width,     p.penetration_depth};
}

const std::vector<double> kDefaults = {0, 0.5, 0.00248, 6e-05, 2.5, 1.0, 185.0, 0, 0, 20.0, 0};

std::vector<double> DefaultsWith(std::vector<std::pair<int, double>> changes) {
  std::vector<double> values = kDefaults;
  for (const auto& [line, value] : changes) values[line - 1] = value;
  return values;
}

// The file's values with the quantities the stages derive from them.
InstrumentParameters ReadFrom(const WorkDir& dir, const std::string* content) {
  if (content != nullptr) dir.Write("instr.txt", *content);
  Instrument params;
  ReadInstrumentFile(params, dir.File("instr.txt").c_str());
  return InstrumentParameters(params);
}

TEST(InstrumentFileTest, LineRule) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<double> expected;
  };
  const std::string eleven_empty(11, '\n');
  std::string eleven_empty_crlf;
  for (int i = 0; i < 11; ++i) eleven_empty_crlf += "\r\n";
  const std::string long_line = "7" + std::string(254, ' ') + "3.5\n";  // 255 characters, then the rest
  // 254 characters: with LF the line end fits the buffer; with CR LF only the CR does.
  const std::string line_254 = "7" + std::string(253, ' ');
  const Case cases[] = {
      {"empty file", "", kDefaults},
      {"eleven empty lines", eleven_empty, kDefaults},
      {"eleven empty CR LF lines", eleven_empty_crlf, kDefaults},
      {"first four lines only", "1e-4\n0.341\n0.0025\n2.4e-5\n",
       DefaultsWith({{1, 1e-4}, {2, 0.341}, {3, 0.0025}, {4, 2.4e-5}})},
      {"one character and LF", "5\n", DefaultsWith({{1, 5}})},
      {"one character and CR LF", "5\r\n", DefaultsWith({{1, 5}})},
      {"CR LF throughout", "\r\n0.25\r\n\r\n\r\n1\r\n", DefaultsWith({{2, 0.25}, {5, 1}})},
      {"last line of one character without line end", "\n\n\n\n5", kDefaults},
      {"last line of three characters without line end", "\n\n\n\n2.5", DefaultsWith({{5, 2.5}})},
      {"two characters and LF", "\n12\n", DefaultsWith({{2, 12}})},
      {"number followed by a word", "\n\n\n\n2.5 degrees\n", DefaultsWith({{5, 2.5}})},
      {"three blanks set zero", "\n   \n", DefaultsWith({{2, 0}})},
      {"a word sets zero", "\n\n\n\nnone\n", DefaultsWith({{5, 0}})},
      {"comma after the number, then a blank", "\n0.5, 0.3\n", DefaultsWith({{2, 0.5}})},
      {"explicit zero", "\n\n\n\n\n\n\n0\n", DefaultsWith({{8, 0}})},
      {"line over 255 characters is two lines", long_line + "9\n", DefaultsWith({{1, 7}, {2, 3.5}, {3, 9}})},
      {"line of 254 characters and LF", line_254 + "\n9\n", DefaultsWith({{1, 7}, {2, 9}})},
      {"line of 254 characters and CR LF", line_254 + "\r\n9\r\n", DefaultsWith({{1, 7}, {2, 9}})},
      {"line of 255 characters and CR LF", line_254 + " \r\n9\r\n", DefaultsWith({{1, 7}, {3, 9}})},
      {"lines after the eleventh are ignored", eleven_empty + "42\n", kDefaults},
      {"UTF-8 byte-order mark before the first line",
       "\xEF\xBB\xBF"
       "1e-4\n0.341\n",
       DefaultsWith({{1, 1e-4}, {2, 0.341}})},
      {"lone CR line ends", "1e-4\r0.341\r\r2.4e-5\r", DefaultsWith({{1, 1e-4}, {2, 0.341}, {4, 2.4e-5}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    const InstrumentParameters p = ReadFrom(dir, &c.content);
    const std::vector<double> fields = Fields(p);
    for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i], c.expected[i]) << "line " << i + 1;
  }
}

TEST(InstrumentFileTest, MissingFileGivesDefaultsAndTheirDerivedValues) {
  WorkDir dir;
  const InstrumentParameters p = ReadFrom(dir, nullptr);
  EXPECT_EQ(Fields(p), kDefaults);
  EXPECT_DOUBLE_EQ(p.sample_width_ratio, 20.0 / 185.0);
  EXPECT_DOUBLE_EQ(p.flat_ratio, (M_PI / 180) / (20.0 / 185.0));  // 0.161443
  EXPECT_NEAR(p.flat_ratio, 0.161443, 5e-7);
  EXPECT_DOUBLE_EQ(p.critical_angle, 2 * std::asin(p.flat_ratio) * 180 / M_PI);  // 18.58 degrees
  EXPECT_NEAR(p.critical_angle, 18.5813, 1e-4);
  EXPECT_EQ(p.penetration_ratio, 0.0);
  EXPECT_EQ(p.source_width_deg, 0.0);
  EXPECT_EQ(p.receiving_slit_width_deg, 0.0);
}

TEST(InstrumentFileTest, DerivedValues) {
  WorkDir dir;
  // Source 0.04, receiving slit 0.2, sample 2 (so that the beam never overfills it), penetration 0.37.
  const std::string content = "\n\n\n\n\n\n185\n0.04\n0.2\n2\n0.37\n";
  const InstrumentParameters p = ReadFrom(dir, &content);
  EXPECT_DOUBLE_EQ(p.receiving_slit_width_deg, 0.2 / 185 * 180 / M_PI);  // 0.0619414 degrees
  EXPECT_NEAR(p.receiving_slit_width_deg, 0.0619414, 1e-7);
  EXPECT_DOUBLE_EQ(p.source_width_deg, 0.04 / 185 * 180 / M_PI);
  EXPECT_DOUBLE_EQ(p.penetration_ratio, 0.002);
  EXPECT_NEAR(p.flat_ratio, 1.614, 1e-3);
  EXPECT_EQ(p.critical_angle, 180.0);  // flat ratio above 1
}

TEST(InstrumentFileTest, ZeroRadiusMakesRatiosInfiniteOrUndefined) {
  WorkDir dir;
  const std::string content = "\n\n\n\n\n\n0\n0\n0.2\n";
  const InstrumentParameters p = ReadFrom(dir, &content);
  EXPECT_TRUE(std::isinf(p.receiving_slit_width_deg));
  EXPECT_TRUE(std::isnan(p.source_width_deg));
  EXPECT_TRUE(std::isinf(p.sample_width_ratio));
}

// The share of the radius in a warning stays a short number however small the radius: a radius of
// 1e-300 once gave a share of 300 digits.
TEST(InstrumentFileTest, ASampleWidthsShareOfTheRadiusIsWrittenShort) {
  const struct {
    double radius;
    const char* share;
  } cases[] = {{185, "54.1"}, {1e-300, "1e+304"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.radius);
    Instrument instrument;
    instrument.gonio_radius = c.radius;
    instrument.sample_width = 100;
    const std::vector<std::string> warnings = ImplausibleParameters(instrument, "instr.txt");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              std::string("the sample width (line 10 of instr.txt) is 100, ") + c.share +
                  " % of the goniometer radius; real samples stay within 50 %, so check the line "
                  "and the unit.");
  }
}

// After the eleventh line, "name = value" lines set the values given by name; other text there stays a
// comment, and a near miss of a known name is warned of rather than silently dropped.
TEST(InstrumentFileTest, ValuesGivenByNameAfterTheEleventhLine) {
  const WorkDir dir;
  const std::string eleven = "1.42e-4\n0.341\n0.00248\n2.4e-5\n2.5\n1\n217.5\n0.04\n0.1\n20\n0\n";
  dir.Write("instr.txt", eleven +
                             "Comment text: axial = 2.5 is not read here.\n"
                             "soller_incident = 2.5        # degrees\n"
                             "  soller_diffracted=3\n"
                             "source_length = 12\r\n"
                             "sample_length = 15\n"
                             "sample_length = 16\n"
                             "receiving_slit_lenght = 12\n"
                             "spectrum = Cu-4   # four components\n"
                             "Sollers = 2\n");
  Instrument params;
  const InstrumentReading reading = ReadInstrumentFile(params, dir.File("instr.txt").c_str());
  EXPECT_EQ(params.gonio_radius, 217.5);
  EXPECT_EQ(params.soller_incident, 2.5);
  EXPECT_EQ(params.soller_diffracted, 3);
  EXPECT_EQ(params.source_length, 12);
  EXPECT_EQ(params.sample_length, 16);  // the last line that names it
  EXPECT_EQ(params.receiving_slit_length, 0);
  EXPECT_EQ(reading.spectrum, "Cu-4");
  EXPECT_EQ(reading.spectrum_line, 19);
  ASSERT_EQ(reading.warnings.size(), 1u);
  EXPECT_NE(reading.warnings[0].find("line 18 of"), std::string::npos) << reading.warnings[0];
  EXPECT_NE(reading.warnings[0].find("did you mean receiving_slit_length?"), std::string::npos);

  // Written and read again, the named values and the spectrum's name come back.
  params.spectrum_name = reading.spectrum;
  WriteInstrumentFile(dir.File("again.txt"), params, {"a note"});
  Instrument again;
  const InstrumentReading again_reading = ReadInstrumentFile(again, dir.File("again.txt").c_str());
  for (const NamedParameter& named : NamedParameters()) EXPECT_EQ(again.*named.field, params.*named.field);
  EXPECT_EQ(again_reading.spectrum, "Cu-4");

  const std::string refused[] = {"zero_error = 0,02\n", "zero_error = none\n", "zero_error = 1e999\n"};
  for (const std::string& line : refused) {
    SCOPED_TRACE(line);
    dir.Write("bad.txt", eleven + line);
    Instrument bad;
    try {
      ReadInstrumentFile(bad, dir.File("bad.txt").c_str());
      ADD_FAILURE() << "read without a complaint";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("gives the zero_error no number it can use"), std::string::npos)
          << e.what();
    }
  }
}

// The lines after the eleventh are held to the rules of the first eleven: UTF-8 on every line, comments
// included; a line is read whole however long, and the rest of a long line is never read as a line of its
// own. A value given by name on such a line was once dropped or taken from the tail of a comment.
TEST(InstrumentFileTest, LinesAfterTheEleventhAreReadWholeAndAsUtf8) {
  const std::string eleven(11, '\n');
  const std::string degree = "\xC2\xB0";  // the degree sign in UTF-8
  // A comment of 300 bytes whose last 14, a piece of their own at 255 bytes, read "zero_error = 3".
  const std::string comment_tail = "# " + std::string(284, 'x') + "zero_error = 3\n";
  // A value whose comment puts a two-byte character across byte 255 of its line.
  std::string across = "zero_error = 0.05  # ";
  across += std::string(254 - across.size(), 'x') + degree + " and more\n";
  // The eleventh line longer than 255 bytes: its rest belongs to it.
  const std::string long_eleventh = std::string(10, '\n') + "0" + std::string(254, ' ') + "zero_error = 3\n";
  const struct {
    const char* name;
    std::string content;
    double zero_error;    // when read
    const char* refusal;  // part of the message; empty: read
  } cases[] = {
      {"a UTF-8 degree sign in a comment", eleven + "zero_error = 0.05  # 0.05" + degree + "\n", 0.05, ""},
      {"a Latin-1 degree sign after a value", eleven + "zero_error = 0.05  # 0.05\xB0\n", 0,
       "Line 12 of instr.txt holds bytes that are not UTF-8 text. Save the file as UTF-8"},
      {"a Latin-1 comment line", eleven + "# R\xF6hre: Cu\nzero_error = 0.05\n", 0,
       "Line 12 of instr.txt holds bytes that are not UTF-8 text."},
      {"a value line cut inside a character at 255 bytes", eleven + across, 0.05, ""},
      {"a long comment whose tail reads as a value", eleven + comment_tail, 0, ""},
      {"an eleventh line whose rest reads as a value", long_eleventh, 0, ""},
      {"a value line longer than 4096 bytes", eleven + "zero_error = 0.05 # " + std::string(5000, 'x') + "\n", 0,
       "Line 12 of instr.txt (\"zero_error = 0.05 # xxx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    dir.Write("instr.txt", c.content);
    Instrument params;
    try {
      ReadInstrumentFile(params, dir.File("instr.txt").c_str());
      EXPECT_EQ(c.refusal[0], '\0') << "read without a complaint";
      EXPECT_EQ(params.zero_error, c.zero_error);
    } catch (const Error& e) {
      EXPECT_NE(c.refusal[0], '\0') << e.what();
      if (c.refusal[0] != '\0') {
        std::string message = e.what();
        const std::size_t at = message.find(dir.File(""));
        if (at != std::string::npos) message.erase(at, dir.File("").size());
        EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
      }
    }
  }
}

// A line after the eleventh that nearly gives a value by name (another spelling, a synonym, ':' for '=',
// no '=') was ignored without a word. Each is warned of, naming the line and the name it resembles, and
// ignored; text that only begins with such a word stays a comment.
TEST(InstrumentFileTest, NearMissesOfAKnownNameAreWarnedOf) {
  const struct {
    const char* line;
    const char* warning;  // after "line 12 of PATH (\"LINE\") "; empty: none
  } cases[] = {
      {"zero-error = 0.05", "names \"zero-error\", which Tarnix does not know, so the line is ignored; did you "
                            "mean zero_error?"},
      {"zero error = 0.05", "names \"zero error\", which Tarnix does not know, so the line is ignored; did you "
                            "mean zero_error?"},
      {"Zero_Error = 0.05", "names \"Zero_Error\", which Tarnix does not know, so the line is ignored; did you "
                            "mean zero_error?"},
      {"zero_error: 0.05", "gives its value after ':', so the line is ignored; write it as zero_error = VALUE."},
      {"zero_error 0.05", "gives its value without '=', so the line is ignored; write it as zero_error = VALUE."},
      {"sample_displacement = 0.1", "names \"sample_displacement\", which Tarnix does not know, so the line is "
                                    "ignored; did you mean specimen_displacement?"},
      {"displacement = 0.1", "names \"displacement\", which Tarnix does not know, so the line is ignored; did "
                             "you mean specimen_displacement?"},
      {"zero_shift = 0.05", "names \"zero_shift\", which Tarnix does not know, so the line is ignored; did you "
                            "mean zero_error?"},
      {"soller = 2.5", "names \"soller\", which Tarnix does not know, so the line is ignored; did you mean "
                       "soller_incident or soller_diffracted?"},
      {"spectrum: Cu-4", "gives its value after ':', so the line is ignored; write it as spectrum = VALUE."},
      {"Zero error was measured on 3 May.", ""},
      {"Soller slits of 2.5 degrees on both sides", ""},
      {"Comment text: axial = 2.5", ""},
      {"displacement of the sample measured by hand", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WorkDir dir;
    dir.Write("instr.txt", std::string(11, '\n') + c.line + "\n");
    Instrument params;
    const InstrumentReading reading = ReadInstrumentFile(params, dir.File("instr.txt").c_str());
    EXPECT_EQ(params.zero_error, 0);
    EXPECT_EQ(params.specimen_displacement, 0);
    EXPECT_EQ(params.soller_incident, 0);
    EXPECT_TRUE(reading.spectrum.empty());
    if (c.warning[0] == '\0') {
      EXPECT_TRUE(reading.warnings.empty()) << reading.warnings[0];
      continue;
    }
    ASSERT_EQ(reading.warnings.size(), 1u);
    EXPECT_EQ(reading.warnings[0],
              "line 12 of " + dir.File("instr.txt") + " (\"" + c.line + "\") " + c.warning);
  }
}

}  // namespace
}  // namespace tarnix
