// The instrument a scan's file states, the stages and the range chosen on the command line, the counting
// model, the instrument file held to its format, the output formats, the batch's summary and progress, and
// the picture's scale and zoom.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/run_tarnix.h"
#include "support/scan_files.h"

namespace tarnix_test {
namespace {

// 1501 counts from 40 degrees in steps of 0.02: two lines on a background, with a fixed scatter.
EvenScan Counts() {
  EvenScan scan{40.0, 0.02, {}};
  for (int i = 0; i <= 1500; ++i) {
    const double a = 40 + 0.02 * i;
    const double counts =
        200 + 5000 * std::exp(-std::pow((a - 55) / 0.12, 2)) + 2000 * std::exp(-std::pow((a - 62) / 0.15, 2));
    scan.counts.push_back(std::round(counts + std::sqrt(counts) * std::sin(i * 12.9898)));
  }
  return scan;
}

// Lines "angle value" of the scan's points from `low` to `high` degrees, the value divided by `per`.
std::string XyText(const EvenScan& scan, double low = 0, double high = 180, double per = 1) {
  std::string text;
  char line[96];
  for (std::size_t i = 0; i < scan.counts.size(); ++i) {
    const double a = scan.start + scan.step * static_cast<double>(i);
    if (a < low - 1e-9 || a > high + 1e-9) continue;
    std::snprintf(line, sizeof line, per == 1 ? "%.2f %.0f\n" : "%.2f %.6f\n", a, scan.counts[i] / per);
    text += line;
  }
  return text;
}

// The '#' lines of a result without their "# ", and its other lines.
struct Result {
  std::vector<std::string> header;
  std::string body;
};

Result Split(const std::string& text) {
  Result result;
  for (const std::string& line : Lines(text)) {
    if (line.rfind("# ", 0) == 0) {
      result.header.push_back(line.substr(2));
    } else {
      result.body += line + "\n";
    }
  }
  return result;
}

std::string HeaderLine(const Result& result, const std::string& start) {
  for (const std::string& line : result.header) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "";
}

bool HasLine(const std::string& text, const std::string& pattern) {
  for (const std::string& line : Lines(text)) {
    if (std::regex_match(line, std::regex(pattern))) return true;
  }
  return false;
}

// A scan's file states its tube and geometry: the values fill the lines nothing else gave, and the
// header says where each value came from.
TEST(OptionsAndOutputTest, TheScansOwnInstrumentFillsWhatNothingElseGave) {
  WorkDir dir;
  XrdmlOptions geometry;
  geometry.geometry = true;
  dir.Write("tube.xrdml", XrdmlText({Counts()}, geometry));
  dir.Write("ranges.raw", BrukerRaw3Bytes({Counts()}, {1.540598, 1.544426, 0.5}));
  const RunResult result = dir.Run("", "", "tube.xrdml ranges.raw");
  ASSERT_EQ(result.status, 0) << result.err;
  // Both files give the tube, so nothing warns of the built-in tube lines.
  EXPECT_EQ(result.err.find("built-in instrument parameters are in use"), std::string::npos) << result.err;
  const Result xrdml = Split(dir.Read("tube.tarnix.xye"));
  EXPECT_EQ(
      HeaderLine(xrdml, "line 1,"),
      "line 1, K_alpha_1 relative width: 0.000142 (the Cu preset, for the file's K-alpha-1 of 1.5406 A)");
  // The files' K-alpha-2 ratio of 0.5 is the vendors' convention, not a measurement: the Cu tube's
  // fraction stands, and the run says so once.
  EXPECT_EQ(HeaderLine(xrdml, "line 2,"),
            "line 2, fraction of K_alpha_2 intensity: 0.341 (the Cu preset, for the file's K-alpha-1 of 1.5406 A)");
  EXPECT_TRUE(HasLine(result.err, R"(Warning: a scan's file states the K-alpha-2/K-alpha-1 intensity ratio 0\.5, )"
                                  R"(a conventional value rather than a measurement: .*)"))
      << result.err;
  EXPECT_EQ(HeaderLine(xrdml, "line 3,").rfind("line 3, K_alpha_2 shift: 0.00248", 0), 0u);
  EXPECT_NEAR(std::stod(HeaderLine(xrdml, "line 3,").substr(25)), 1.5444260 / 1.5405980 - 1, 1e-15);
  EXPECT_EQ(HeaderLine(xrdml, "line 5,"),
            "line 5, axial divergence angle: 2.291831180523293 (the file's Soller slits)");
  EXPECT_EQ(HeaderLine(xrdml, "line 6,"), "line 6, equatorial angle: 0.5 (the file's fixed divergence slit)");
  EXPECT_EQ(HeaderLine(xrdml, "line 7,"),
            "line 7, goniometer radius: 240 (the file's goniometer radius, mm)");
  EXPECT_EQ(HeaderLine(xrdml, "line 9,"),
            "line 9, receiving slit width: 0.1 (the file's receiving slit, mm)");
  EXPECT_EQ(HeaderLine(xrdml, "line 10,"), "line 10, sample width: 20 (built-in)");
  // xylib gives a RAW file's wavelengths to six digits.
  const Result raw = Split(dir.Read("ranges.tarnix.xye"));
  EXPECT_EQ(HeaderLine(raw, "line 2,"),
            "line 2, fraction of K_alpha_2 intensity: 0.341 (the Cu preset, for the file's K-alpha-1 of 1.5406 A)");
  EXPECT_NEAR(std::stod(HeaderLine(raw, "line 3,").substr(25)), 1.54443 / 1.5406 - 1, 1e-15);
  EXPECT_EQ(HeaderLine(raw, "line 5,"), "line 5, axial divergence angle: 2.5 (built-in)");

  // --anode overrides the file's values and says where they disagree; another tube is named as such.
  const RunResult cu = dir.Run("", "", "--anode Cu tube.xrdml");
  ASSERT_EQ(cu.status, 0) << cu.err;
  EXPECT_TRUE(HasLine(cu.err,
                      R"(Warning: a scan's file states the K-alpha-2/K-alpha-1 intensity ratio 0\.5, a conventional )"
                      R"(value rather than a measurement: the K-alpha-2 fraction 0\.341 of --anode Cu is kept\.)"))
      << cu.err;
  EXPECT_EQ(HeaderLine(Split(dir.Read("tube.tarnix.xye")), "line 2,"),
            "line 2, fraction of K_alpha_2 intensity: 0.341 (--anode Cu)");
  const RunResult mo = dir.Run("", "", "--anode Mo tube.xrdml");
  EXPECT_TRUE(HasLine(
      mo.err, R"(Warning: a scan was measured with a K-alpha-1 wavelength of 1\.5406 A )"
              R"(\(a Cu tube\), but --anode Mo gives the lines of Mo \(0\.709317 A\), which are used for every scan\.)"))
      << mo.err;
}

// --stages kalpha on the bundled example is the instrument file whose other stages' lines are 0.
TEST(OptionsAndOutputTest, StagesKalphaIsAnInstrumentFileWithTheOtherLinesAtZero) {
  WorkDir chosen;
  chosen.Write("data.txt", SourceFile("examples/data.txt"));
  chosen.Write("instr.txt", SourceFile("examples/instr.txt"));
  WorkDir zeros;
  zeros.Write("data.txt", SourceFile("examples/data.txt"));
  // The Cu preset's lines, axial and equatorial divergence 0, the radius and the sample width kept, no
  // slits and no penetration.
  std::string instr;
  const std::vector<std::string> preset = Lines(SourceFile("examples/instr.txt"));
  for (int i = 0; i < 4; ++i) instr += preset[static_cast<std::size_t>(i)] + "\n";
  instr += "0\n0\n185\n0\n0\n20\n0\n";
  zeros.Write("instr.txt", instr);
  for (const char* method : {"classic", "filtered"}) {
    SCOPED_TRACE(method);
    ASSERT_EQ(chosen.Run("1\n", "", std::string("--stages kalpha --method ") + method).status, 0);
    ASSERT_EQ(zeros.Run("1\n", "", std::string("--method ") + method).status, 0);
    EXPECT_EQ(chosen.Read("tarnix.txt"), zeros.Read("tarnix.txt"));
  }
}

// --stages kalpha2 removes the K-alpha-2 line and keeps the K-alpha-1 width: it is --stages kalpha with an
// instrument whose line 1 is 0, and not --stages kalpha itself.
TEST(OptionsAndOutputTest, StagesKalpha2KeepsTheKalpha1Width) {
  const std::vector<std::string> preset = Lines(SourceFile("examples/instr.txt"));
  std::string instr;
  std::string no_width = "0\n";
  for (int i = 0; i < 4; ++i) instr += preset[static_cast<std::size_t>(i)] + "\n";
  for (int i = 1; i < 4; ++i) no_width += preset[static_cast<std::size_t>(i)] + "\n";
  const std::string geometry = "2.5\n1\n185\n0.04\n0.1\n20\n0\n";
  WorkDir kalpha2, without_width, kalpha;
  kalpha2.Write("instr.txt", instr + geometry);
  without_width.Write("instr.txt", no_width + geometry);
  kalpha.Write("instr.txt", instr + geometry);
  for (const WorkDir* dir : {&kalpha2, &without_width, &kalpha}) dir->Write("data.txt", SourceFile("examples/data.txt"));
  for (const char* method : {"classic", "filtered"}) {
    SCOPED_TRACE(method);
    const RunResult only = kalpha2.Run("1\n", "", std::string("--stages kalpha2 --method ") + method);
    ASSERT_EQ(only.status, 0) << only.err;
    ASSERT_EQ(without_width.Run("1\n", "", std::string("--stages kalpha --method ") + method).status, 0);
    ASSERT_EQ(kalpha.Run("1\n", "", std::string("--stages kalpha --method ") + method).status, 0);
    EXPECT_EQ(kalpha2.Read("tarnix.txt"), without_width.Read("tarnix.txt"));
    EXPECT_NE(kalpha2.Read("tarnix.txt"), kalpha.Read("tarnix.txt"));
    EXPECT_NE(only.err.find("fraction of K_alpha_2 intensity = 0.341000"), std::string::npos) << only.err;
  }
  // The header says which of the tube's lines were left in the pattern.
  WorkDir files;
  files.Write("instr.txt", instr + geometry);
  files.Write("scan.xy", AsXyFile(SourceFile("examples/data.txt")));
  ASSERT_EQ(files.Run("", "", "--stages kalpha2 scan.xy").status, 0);
  const std::string header = files.Read("scan.tarnix.xye").substr(0, 4000);
  EXPECT_NE(header.find("# line 1, K_alpha_1 relative width: 0.000142 (instr.txt; not corrected: --stages)\n"),
            std::string::npos)
      << header;
  EXPECT_NE(header.find("# line 2, fraction of K_alpha_2 intensity: 0.341 (instr.txt)\n"), std::string::npos)
      << header;
}

// Built-in values are warned of only where a chosen stage uses them: the geometry (lines 5 to 11) not for
// --stages kalpha, the tube's lines not for the geometry's stages alone.
TEST(OptionsAndOutputTest, BuiltInValuesAreWarnedOfOnlyWhereAStageUsesThem) {
  const std::string geometry = "Warning: the geometry (lines 5 to 11) is the built-in one";
  const std::string tube = "Warning: no instr.txt was found, so the built-in instrument parameters are in use";
  struct Case {
    const char* arguments;
    bool geometry_warned, tube_warned;
  };
  const Case cases[] = {
      {"--anode Cu", true, false},
      {"--anode Cu --stages kalpha", false, false},
      {"--stages axial,flat", true, false},
      {"--stages kalpha", false, true},
      {"", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    for (const bool pattern_file : {false, true}) {
      WorkDir dir;
      dir.Write("data.txt", SourceFile("examples/data.txt"));
      std::string xy;
      int line_number = 0;
      for (const std::string& line : Lines(SourceFile("examples/data.txt"))) {
        xy += (++line_number <= 2 ? "# " : "") + line + "\n";
      }
      dir.Write("scan.xy", xy);
      const RunResult r =
          dir.Run("1\n", "", std::string(c.arguments) + (pattern_file ? " " + dir.File("scan.xy") : ""));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find(geometry) != std::string::npos, c.geometry_warned) << r.err;
      EXPECT_EQ(r.err.find(tube) != std::string::npos, c.tube_warned) << r.err;
    }
  }
}

// --range corrects the points inside it as a file cut to it.
TEST(OptionsAndOutputTest, ARangeIsTheFileCutToIt) {
  WorkDir dir;
  dir.Write("whole.xy", XyText(Counts()));
  dir.Write("cut.xy", XyText(Counts(), 50, 65));
  ASSERT_EQ(dir.Run("", "", "--anode Cu --range 50:65 whole.xy cut.xy").status, 0);
  const Result whole = Split(dir.Read("whole.tarnix.xye"));
  const Result cut = Split(dir.Read("cut.tarnix.xye"));
  EXPECT_EQ(Lines(whole.body).size(), 751u);
  EXPECT_EQ(whole.body, cut.body);
}

// Errors of counts, of counts per second with their counting time, or the file's own; intensities that
// cannot be counts are warned of.
TEST(OptionsAndOutputTest, TheCountingModelIsChosenAndSaid) {
  // No stage runs, so the errors come out as they went in.
  const std::string no_stage = "0\n0\n0\n0\n0\n0\n185\n0\n0\n0\n0\n";
  XrdmlOptions rate;
  rate.count_unit = "cps";
  rate.counting_time = 10;
  struct Case {
    const char* name;
    const char* file;
    std::string content;
    std::string arguments;
    const char* model;  // the header's line
    double t;           // the counting time the errors are of; 0: counts, -1: the file's column
    bool warned;        // of intensities that are not whole numbers
  };
  const Case cases[] = {
      {"counts", "counts.xy", XyText(Counts()), "", "input errors: sqrt(I), the intensities taken as counts",
       0, false},
      {"counts per second, no counting time", "rate.xy", XyText(Counts(), 0, 180, 60), "",
       "input errors: sqrt(I), the intensities taken as counts", 0, true},
      {"counts per second counted 60 s", "rate.xy", XyText(Counts(), 0, 180, 60), "--counting-time 60",
       "input errors: sqrt(I t) / t of counts per second, t = 60 s per point (--counting-time)", 60, false},
      {"an error column", "errors.xye", "40 3.5 1.25\n40.02 4.5 1.5\n40.04 5.5 1.75\n", "",
       "input errors: the file's error column", -1, false},
      {"an XRDML file of counts per second and its counting time", "rate.xrdml", XrdmlText({Counts()}, rate),
       "",
       "input errors: sqrt(I t) / t of counts per second, t = 10 s per point, as the file states "
       "(intensities "
       "in cps)",
       10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    dir.Write("instr.txt", no_stage);
    dir.Write(c.file, c.content);
    const RunResult result = dir.Run("", "", "--method classic " + c.arguments + " " + c.file);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(HasLine(result.err, R"(Warning: .*: the intensities are not whole numbers \(point 1, .*)"),
              c.warned)
        << result.err;
    const std::string stem = std::string(c.file).substr(0, std::string(c.file).find('.'));
    const Result out = Split(dir.Read(stem + ".tarnix.xye"));
    EXPECT_EQ(HeaderLine(out, "input errors:"), c.model);
    for (const std::string& line : Lines(out.body)) {
      double angle, intensity, sigma;
      ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf", &angle, &intensity, &sigma), 3) << line;
      if (c.t < 0) continue;
      const double expected = c.t == 0 ? std::sqrt(intensity) : std::sqrt(intensity * c.t) / c.t;
      ASSERT_NEAR(sigma, expected, 1e-12 * expected) << line;
    }
  }
}

// An instrument file named with -i (and any for PATTERN files) is held to its format: a line without a
// number is refused, naming it; a bare data.txt run with instr.txt keeps the warning.
TEST(OptionsAndOutputTest, AnInstrumentFileLineWithoutANumberIsRefused) {
  WorkDir dir;
  dir.Write("scan.xy", XyText(Counts()));
  dir.Write("data.txt", XyText(Counts()));
  const std::string commented = "# my diffractometer\n1.42e-4\n0.341\n0.00248\n2.4e-5\n2.5\n1\n185\n";
  dir.Write("my-instr.txt", commented);
  const std::string refusal =
      "Line 1 of my-instr.txt (\"# my diffractometer\") holds no number. The file holds one number per line, "
      "in "
      "a fixed order (line 1 is the K_alpha_1 relative width): if the line is a comment, remove it; leave it "
      "empty to keep the built-in value.";
  const RunResult pattern = dir.Run("", "", "-i my-instr.txt scan.xy");
  EXPECT_EQ(pattern.status, 1);
  EXPECT_EQ(pattern.err, "tarnix: " + refusal + "\n");
  const RunResult data = dir.Run("1\n", "", "-i my-instr.txt");
  EXPECT_EQ(data.status, 1);
  EXPECT_EQ(data.err, FatalReport(refusal));
  // The bare run warns, then meets what the shifted lines do: a source "width" of 185 radii stretches the
  // slits' stage beyond any grid the points need, and the refusal points at the file.
  dir.Write("instr.txt", commented);
  const RunResult bare = dir.Run("1\n", "", "");
  EXPECT_TRUE(
      HasLine(bare.err, R"(Warning: line 1 of instr\.txt \("# my diffractometer"\) holds no number, .*)"));
  EXPECT_EQ(bare.status, 1);
  EXPECT_TRUE(HasLine(bare.err, R"(Stage 5 would need a grid of .* check instr\.txt: a value on the wrong line .*)"))
      << bare.err;
}

// Every output format reads back to the same numbers (GSAS's angles in centidegrees).
TEST(OptionsAndOutputTest, EachOutputFormatReadsBack) {
  WorkDir dir;
  dir.Write("scan.xy", XyText(Counts()));
  ASSERT_EQ(dir.Run("", "", "--anode Cu scan.xy").status, 0);
  std::vector<std::vector<double>> reference;
  for (const std::string& line : Lines(Split(dir.Read("scan.tarnix.xye")).body)) {
    std::vector<double> row(3);
    std::istringstream(line) >> row[0] >> row[1] >> row[2];
    reference.push_back(row);
  }
  ASSERT_EQ(reference.size(), 1501u);

  ASSERT_EQ(dir.Run("", "", "--anode Cu --output-format csv scan.xy").status, 0);
  const std::vector<std::string> csv = Lines(dir.Read("scan.tarnix.csv"));
  std::size_t at = 0;
  while (at < csv.size() && csv[at][0] == '#') ++at;
  ASSERT_LT(at, csv.size());
  // The filtered method states each point's resolution in a fourth column.
  EXPECT_EQ(csv[at++], "2theta,intensity,sigma,resolution");
  ASSERT_EQ(csv.size() - at, reference.size());
  for (std::size_t i = 0; i < reference.size(); ++i, ++at) {
    std::vector<double> row(3);
    ASSERT_EQ(std::sscanf(csv[at].c_str(), "%lf,%lf,%lf", &row[0], &row[1], &row[2]), 3) << csv[at];
    EXPECT_EQ(row, reference[i]) << i;
  }

  // GSAS's layout: a title line, comment lines, the BANK line, then "x y e" with x in centidegrees.
  ASSERT_EQ(dir.Run("", "", "--anode Cu --output-format GSAS scan.xy").status, 0);
  const std::vector<std::string> gsas = Lines(dir.Read("scan.tarnix.fxye"));
  EXPECT_EQ(gsas[0].rfind("Tarnix ", 0), 0u);
  at = 1;
  while (at < gsas.size() && gsas[at][0] == '#') ++at;
  ASSERT_LT(at, gsas.size());
  EXPECT_EQ(gsas[at++], "BANK 1 1501 1501 CONS 4000.00 2.0000 0 0 FXYE");
  ASSERT_EQ(gsas.size() - at, reference.size());
  for (std::size_t i = 0; i < reference.size(); ++i, ++at) {
    std::vector<double> row(3);
    std::istringstream(gsas[at]) >> row[0] >> row[1] >> row[2];
    EXPECT_NEAR(row[0] / 100, reference[i][0], 1e-13 * reference[i][0]) << i;
    EXPECT_EQ(row[1], reference[i][1]) << i;
    EXPECT_EQ(row[2], reference[i][2]) << i;
  }
}

// --format takes its name in any case, like --anode.
TEST(OptionsAndOutputTest, FormatNamesInAnyCase) {
  WorkDir dir;
  dir.Write("scan.dat", XrdmlText({Counts()}));
  dir.Write("other.dat", BrukerRaw3Bytes({Counts()}));
  EXPECT_EQ(dir.Run("", "", "--anode cu --format XRDML scan.dat").status, 0);
  EXPECT_EQ(dir.Run("", "", "--anode CU --format Bruker_RAW other.dat").status, 0);
  EXPECT_TRUE(dir.Exists("scan.tarnix.xye"));
  EXPECT_TRUE(dir.Exists("other.tarnix.xye"));
}

// A batch ends with a line that counts its files; progress is shown on a terminal only.
TEST(OptionsAndOutputTest, ABatchEndsWithItsSummaryAndShowsProgressOnATerminal) {
  WorkDir dir;
  std::string files;
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "s" + std::to_string(i) + ".xy";
    dir.Write(name, i == 3 ? "no numbers here\n" : XyText(Counts()));
    files += " " + name;
  }
  const RunResult piped = dir.Run("", "", "--anode Cu" + files);
  EXPECT_EQ(piped.status, 1);
  const std::vector<std::string> lines = Lines(piped.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(5 files: 4 corrected, 1 failed, \d+\.\d s)")))
      << piped.err;
  EXPECT_EQ(piped.err.find('\r'), std::string::npos);
  // The same batch with a terminal for its standard error: script runs it on a pseudo-terminal and copies
  // what the terminal shows.
  const std::string command = "cd '" + dir.path() + "' && script -qec \"'" TARNIX_EXECUTABLE "' --anode Cu" +
                              files + "\" /dev/null >terminal.txt </dev/null";
  std::system(command.c_str());
  const std::string shown = dir.Read("terminal.txt");
  EXPECT_NE(shown.find("\rtarnix: 2 of 5 files done"), std::string::npos) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex(R"(\r5 files: 4 corrected, 1 failed, \d+\.\d s\r?\n$)")))
      << shown;
}

// The picture's intensity axis and the line its lower panel shows can be chosen.
TEST(OptionsAndOutputTest, PictureScaleAndZoom) {
  WorkDir dir;
  dir.Write("scan.xy", XyText(Counts()));
  std::vector<std::string> pictures;
  for (const char* options :
       {"", "--plot-scale sqrt", "--plot-scale LOG", "--plot-zoom 62", "--plot-zoom 55"}) {
    SCOPED_TRACE(options);
    const RunResult result = dir.Run("", "", std::string("--anode Cu --plot ") + options + " scan.xy");
    ASSERT_EQ(result.status, 0) << result.err;
    pictures.push_back(dir.Read("scan.tarnix.png"));
    EXPECT_EQ(pictures.back().compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  }
  EXPECT_NE(pictures[1], pictures[0]);
  EXPECT_NE(pictures[2], pictures[0]);
  EXPECT_NE(pictures[3], pictures[0]);
  // The strongest line is at 55 degrees: zooming on it draws the default picture's lower panel.
  EXPECT_NE(pictures[4], pictures[3]);
}

}  // namespace
}  // namespace tarnix_test
