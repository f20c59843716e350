// Input that no stage can correct meaningfully: every case must end with exit status 1, the three-line
// report naming the point or parameter, and no new tarnix.txt (an earlier one stays as it was).
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/run_tarnix.h"

namespace tarnix_test {
namespace {

// n points from 30 degrees in steps of 0.02, with their lines changed by `edit` (line index -> text).
std::string Pattern(int n, std::vector<std::pair<int, std::string>> edits = {}) {
  // Builds each line in a 64-byte buffer, applies the edits to the finished lines and joins them,
  // so an edit index must lie below n.
  std::vector<std::string> lines;
  char line[64];
  for (int i = 0; i < n; ++i) {
    // Angles print with two decimals, so i = 1 gives 30.02, and intensities stay between 50 and
    // 150: i = 1 gives 100 + 50·sin(0.3) ≈ 114.8, printed as "30.02 114.8".
    std::snprintf(line, sizeof line, "%.2f %.1f\n", 30 + 0.02 * i, 100 + 50 * std::sin(0.3 * i));
    lines.push_back(line);
  }
  // Indices are zero-based, so edit {2, ...} replaces data point 3, which is the number the
  // expected reports name. Each replacement is a whole line, angle included.
  for (const auto& [index, text] : edits) lines[index] = text + "\n";
  std::string text;
  for (const std::string& l : lines) text += l;
  return text;
}

// Several cases share this sentence as the whole report; the comma and semicolon cases append a
// hint to it.
const std::string kNoDataLine =
    "data.txt holds no data line. A data line holds the angle 2-theta in degrees, the intensity and "
    "optionally its standard error, as numbers separated by blanks or tabs, for example \"20.00  153  "
    "12.4\".";

// Each case runs in a fresh directory that already holds an earlier tarnix.txt. The run must exit
// with 1 and print nothing on stdout. The last three stderr lines must be the report, and the
// directory must hold only the files the case wrote.
TEST(BadInputTest, RefusedWithAMessageAndNoResult) {
  struct Case {
    const char* name;
    std::string instr;  // empty: no instr.txt (the defaults)
    std::string data;
    std::string message;  // the report's middle line; a regular expression when `pattern` is set
    // When set, std::regex_match must match the whole middle line, for reports whose numbers
    // cannot be fixed in advance.
    bool pattern = false;
  };
  // The first three intensities are finite when read but lie near the largest double (about
  // 1.8e308). The expected report is a non-finite value that stage 1 produced, and its regex
  // leaves open which value, which sign and which point.
  const std::string huge = Pattern(50, {{0, "30 1e306"}, {1, "30.02 1e306"}, {2, "30.04 1e306"}});
  // The binary case passes an explicit length so the embedded NUL bytes stay in the string, which
  // the const char* constructor would stop at. Its literal is split after the first escape so the
  // letters that follow are not read as more hex digits of it. In "angles out of order", index 2
  // gets 29.99, below point 2's 30.02. In "negative sample width", the ratio -0.161443 matches 1
  // degree in radians (0.0174533) over -20/185. Here 185 is the radius implied by the default
  // transcript's 0.108108 = 20/185.
  const Case cases[] = {
      {"empty data file", "", "", kNoDataLine},
      {"one point", "", "30 100\n", "Stage 1 needs at least 3 data points; data.txt holds 1."},
      {"two points", "", "30 100\n31 100\n", "Stage 1 needs at least 3 data points; data.txt holds 2."},
      {"binary garbage", "",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\xff\xfe\n\x01\x02\x03\n\0\0\0\n",
                   22),
       kNoDataLine},
      {"comma-separated data", "", "2theta,counts\n20.00,153\n20.02, 160\n20.04 ,171\n",
       kNoDataLine + " 3 lines, the first of them line 2, hold numbers with commas or semicolons, which are "
                     "not separators here: replace them by blanks, and write decimals with a point."},
      {"semicolon-separated data with decimal commas", "", "20,00;153\n",
       kNoDataLine + " 1 line, the first of them line 1, hold numbers with commas or semicolons, which are "
                     "not separators here: replace them by blanks, and write decimals with a point."},
      {"an XRDML file renamed to data.txt", "",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xrdMeasurements>\n94 148\n148 94\n",
       "data.txt is an XML file (a diffractometer's scan?), not columns of numbers. Give it to Tarnix by its "
       "own name, as in \"tarnix scan.xrdml\", to read it as the diffractometer wrote it."},
      {"instr.txt line with a decimal comma", "1,42e-4\n0.341\n", Pattern(20),
       "Line 1 of instr.txt (\"1,42e-4\") writes its number with a decimal comma, which reads as 1. Write it "
       "with a decimal point: 1.42e-4"},
      {"instr.txt line that names its parameter", "1.42e-4\n0.341\n\n\naxial = 2.5\n", Pattern(20),
       "Line 5 of instr.txt (\"axial = 2.5\") names its parameter. The file holds one number per line, in a "
       "fixed order and without names (line 5 is the axial divergence angle): write 2.5 on it."},
      {"K_alpha_2 fraction of 1", "\n1\n", Pattern(20),
       "The fraction of K_alpha_2 intensity (line 2 of instr.txt) is 1; a fraction lies from 0 up to, not "
       "including, 1 (about 0.34 for the common anodes). Correct line 2."},
      {"negative K_alpha_2 fraction", "\n-0.34\n", Pattern(20),
       "The fraction of K_alpha_2 intensity (line 2 of instr.txt) is -0.34; a fraction lies from 0 up to, "
       "not "
       "including, 1 (about 0.34 for the common anodes). Correct line 2."},
      {"negative line width", "\n\n\n-6e-5\n", Pattern(20),
       "The extra K_alpha_2 width (line 4 of instr.txt) is -6e-05; a line width cannot be negative. Correct "
       "line 4."},
      {"angle not a number", "", Pattern(20, {{2, "nan 100"}}),
       "Data point 3 has an angle that is not a finite number (nan)."},
      {"infinite angle", "", Pattern(20, {{19, "inf 100"}}),
       "Data point 20 has an angle that is not a finite number (inf)."},
      {"negative angle", "", Pattern(20, {{0, "-5 100"}}),
       "Data point 1 lies at -5 degrees 2-theta; the angles must lie strictly between 0 and 180 degrees."},
      {"angle of 180 degrees", "", Pattern(20, {{19, "180 100"}}),
       "Data point 20 lies at 180 degrees 2-theta; the angles must lie strictly between 0 and 180 degrees."},
      {"angles out of order", "", Pattern(20, {{2, "29.99 100"}}),
       "Data point 3 (29.99 degrees 2-theta) does not lie above data point 2 (30.02 degrees); the angles "
       "must "
       "increase strictly."},
      {"repeated angle", "", Pattern(20, {{2, "30.02 100"}}),
       "Data point 3 (30.02 degrees 2-theta) does not lie above data point 2 (30.02 degrees); the angles "
       "must "
       "increase strictly."},
      {"infinite intensity", "", Pattern(20, {{1, "30.02 inf"}}),
       "Data point 2 (30.02 degrees 2-theta) has an intensity that is not a finite number (inf)."},
      {"error not a number", "", Pattern(20, {{1, "30.02 100 nan"}}),
       "Data point 2 (30.02 degrees 2-theta) has a standard error that is not a finite number (nan)."},
      {"goniometer radius 0 with slits", "0\n0\n\n\n0\n0\n0\n0.04\n0.2\n", Pattern(20),
       "Stage 5 cannot run: the source X-ray relative width (lines 8 and 7 of instr.txt) is not a finite "
       "number "
       "(inf)."},
      {"goniometer radius 0 with transparency", "0\n0\n\n\n0\n0\n0\n\n\n\n0.3\n", Pattern(20),
       "Stage 3 cannot run: the penetration depth / gonio.radius (lines 11 and 7 of instr.txt) is not a "
       "finite "
       "number (inf)."},
      {"negative sample width", "0\n0\n\n\n0\n\n\n\n\n-20\n", Pattern(20),
       "Stage 4 cannot run: the equatorial angle (line 6 of instr.txt) and the sample width (line 10) must "
       "both "
       "be positive; their ratio comes out as -0.161443."},
      {"infinite axial divergence", "\n\n\n\ninf\n", Pattern(20),
       "The axial divergence angle (line 5 of instr.txt) is not a finite number (inf). Correct line 5."},
      // Not a number is neither above nor below 0: it used to switch stages 3 to 5 off without a word.
      {"goniometer radius not a number", "\n\n\n\n\n\nnan\n", Pattern(20),
       "The goniometer radius (line 7 of instr.txt) is not a finite number (nan). Correct line 7."},
      {"infinite goniometer radius", "\n\n\n\n\n\ninf\n", Pattern(20),
       "The goniometer radius (line 7 of instr.txt) is not a finite number (inf). Correct line 7."},
      {"sample width not a number", "\n\n\n\n\n\n\n\n\nnan\n", Pattern(20),
       "The sample width (line 10 of instr.txt) is not a finite number (nan). Correct line 10."},
      {"spectral stage with nothing to extend by", "0\n0.5\n0\n0\n0\n0\n", Pattern(20),
       "Stage 1 cannot run: its extension width beyond the last point is 0, too small to extend the pattern. "
       "With "
       "a K_alpha_2 shift of 0 (line 3 of instr.txt) the K_alpha_1 width and the extra K_alpha_2 width "
       "(lines 1 "
       "and 4) must not add up to 0."},
      {"extension width lost to rounding", "1e-300\n0\n0\n0\n0\n0\n", Pattern(20),
       "Stage 1 cannot run: its extension width beyond the last point is 3.2e-299, too small to extend the "
       "pattern. With a K_alpha_2 shift of 0 (line 3 of instr.txt) the K_alpha_1 width and the extra "
       "K_alpha_2 "
       "width (lines 1 and 4) must not add up to 0."},
      {"penetration depth beyond any grid", "\n\n\n\n\n\n\n\n\n\n1e300\n", Pattern(20),
       R"(Stage 3 would need a grid of \d\.\d+e\+\d+ points, more than the 4194304 allowed: .*)", true},
      {"two angles a billionth of a degree apart", "", Pattern(20, {{1, "30.000000001 100"}}),
       R"(Stage 1 would need a grid of [0-9.e+]+ points, more than the 4194304 allowed: the smallest spacing of the )"
       R"(data on its scale is [0-9.e+-]+, between data points 1 and 2 \(30 and 30\.000000001 degrees 2-theta\), )"
       R"(and the pattern is extended by 0\.02672 beyond its last point\. Rebinned to a step of [0-9.e+-]+ )"
       R"(degrees 2-theta or more, the pattern fits\. If its step is what it should be, check instr\.txt: a value )"
       R"(on the wrong line \(below a comment line, say\) can stretch a stage's grid\.)",
       true},
      {"angles the spectral scale rounds together", "", "179.7 1\n179.8 1\n179.9 1\n179.900000000001 1\n",
       "Stage 1 cannot separate data points 3 and 4 (179.9 and 179.900000000001 degrees 2-theta): its scale "
       "maps "
       "them to the same value. Remove one of them or space them further apart."},
      {"a given error of 0", "", Pattern(20, {{4, "30.08 0 0"}}),
       "Data point 5 (30.08 degrees 2-theta) has the standard error 0; an error must be positive. Give "
       "the point its error (1 for a count of 0), or leave the third column out to take the square root "
       "of the counts."},
      {"a negative given error", "", Pattern(20, {{7, "30.14 100 -3"}}),
       "Data point 8 (30.14 degrees 2-theta) has the standard error -3; an error must be positive. Give "
       "the point its error (1 for a count of 0), or leave the third column out to take the square root "
       "of the counts."},
      {"a zero error that moves a point below 0 degrees", "\n\n\n\n2.5\n\n\n\n\n\n\nzero_error = 40\n", Pattern(20),
       "Data point 1 lies at 30 degrees 2-theta; the zero error (40 degrees) and the specimen displacement (0) "
       "move it to -10 degrees, outside 0 to 180 degrees. Check the zero error and the displacement, or "
       "correct a range that leaves the point out."},
      {"a Latin-1 degree sign after a value given by name", "\n\n\n\n2.5\n\n\n\n\n\n\nzero_error = 0.05 # 0.05\xB0\n",
       Pattern(20),
       "Line 12 of instr.txt holds bytes that are not UTF-8 text. Save the file as UTF-8: text in another "
       "encoding (a Latin-1 degree sign) is refused on every line, comments included."},
      {"intensities that overflow the transform", "", huge,
       R"(Stage 1 produced (an intensity|a standard error) that is not a finite number \(-?(inf|nan)\) at )"
       R"(data point \d+ \([0-9.]+ degrees 2-theta\)(, whose standard error was \S+ before the correction)?; )"
       R"(no result was written\.)",
       true},
  };
  // The cases share one test, so one failing case does not stop the others.
  for (const Case& c : cases) {
    // Labels every failure below with the case's name.
    SCOPED_TRACE(c.name);
    // A fresh directory per case keeps files of one case from affecting the next.
    WorkDir dir;
    // An empty instr string writes no file, so the run uses the built-in parameters.
    if (!c.instr.empty()) dir.Write("instr.txt", c.instr);
    dir.Write("data.txt", c.data);
    // Written before the run so the check below can show that a refused run leaves it byte for
    // byte as it was.
    dir.Write("tarnix.txt", "an earlier result\n");
    // "1\n" answers the quit prompt; a refused run must end before it asks.
    const RunResult result = dir.Run("1\n");
    EXPECT_EQ(result.status, 1);
    // No prompt on stdout: the error ends the run before the quit loop.
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> lines = Lines(result.err);
    // ASSERT, not EXPECT, because indexing n - 3 below needs at least three lines. Earlier lines,
    // such as warnings, are allowed; only the last three are checked.
    ASSERT_GE(lines.size(), 3u) << result.err;
    const std::size_t n = lines.size();
    EXPECT_EQ(lines[n - 3], "Tarnix run-time error...");
    if (c.pattern) {
      // The line is streamed on failure so the actual report shows next to the pattern.
      EXPECT_TRUE(std::regex_match(lines[n - 2], std::regex(c.message))) << lines[n - 2];
    } else {
      EXPECT_EQ(lines[n - 2], c.message);
    }
    EXPECT_EQ(lines[n - 1], "...now exiting to system...");
    // The earlier result must survive unchanged, so no partial or empty file replaced it.
    EXPECT_EQ(dir.Read("tarnix.txt"), "an earlier result\n");
    std::vector<std::string> files = {"data.txt", "tarnix.txt"};
    // The expected list is in alphabetical order, so instr.txt goes between data.txt and
    // tarnix.txt.
    if (!c.instr.empty()) files.insert(files.begin() + 1, "instr.txt");
    // Compares the whole listing, so any temporary or output file the refused run left fails the
    // case.
    EXPECT_EQ(dir.List(), files);  // nothing left behind
  }
}

// Here no earlier tarnix.txt exists, so the check is that none appears.
TEST(BadInputTest, DirectoryInPlaceOfTheDataFile) {
  WorkDir dir;
  // The path data.txt exists but is a directory, which opening alone would not reject.
  std::filesystem::create_directory(dir.File("data.txt"));
  const RunResult result = dir.Run("1\n");
  EXPECT_EQ(result.status, 1);
  // The whole stderr must equal the report, so no warning or transcript line may come before it.
  EXPECT_EQ(
      result.err,
      FatalReport("Could not read the source data file data.txt: it is a directory, not a regular file."));
  EXPECT_FALSE(dir.Exists("tarnix.txt"));
}

// Only a regular file is read: a named pipe nobody writes to once made the run wait for ever, and a link
// to /dev/zero made it read for ever. Each is refused at once, with the file's name and what it is.
TEST(BadInputTest, FilesThatAreNotRegularFilesAreRefusedAtOnce) {
  // In each case at most one of fifo and zero is set; nullptr means that kind of file is not made.
  struct Case {
    const char* name;
    const char* fifo;  // made a named pipe
    const char* zero;  // made a link to /dev/zero
    const char* arguments;
    std::string err;
  };
  // With data.txt named as an argument, the expected error is the single line with the "tarnix:"
  // prefix, not the three-line report.
  const Case cases[] = {
      {"instr.txt a named pipe", "instr.txt", nullptr, "",
       FatalReport(
           "Could not read the instrument file instr.txt: it is a named pipe (FIFO), not a regular file.")},
      {"-i a named pipe", "pipe.txt", nullptr, "-i pipe.txt",
       FatalReport(
           "Could not read the instrument file pipe.txt: it is a named pipe (FIFO), not a regular file.")},
      {"-i a named pipe for a PATTERN file", "pipe.txt", nullptr, "-i pipe.txt data.txt",
       "tarnix: Could not read the instrument file pipe.txt: it is a named pipe (FIFO), not a regular "
       "file.\n"},
      {"data.txt a link to /dev/zero", nullptr, "data.txt", "",
       FatalReport("Could not read the source data file data.txt: it is a device, not a regular file.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    // The /dev/zero case makes data.txt itself the link, so no regular data.txt is written there.
    if (c.zero == nullptr) dir.Write("data.txt", Pattern(20));
    // ASSERT ends the case at once if the pipe cannot be made, rather than running without it.
    if (c.fifo != nullptr) ASSERT_EQ(mkfifo(dir.File(c.fifo).c_str(), 0644), 0);
    // The link's target is an absolute path, so it resolves the same wherever the work directory
    // lies.
    if (c.zero != nullptr) std::filesystem::create_symlink("/dev/zero", dir.File(c.zero));
    // A run that waits or reads for ever is stopped, and fails the case with timeout's status 124.
    const RunResult result = dir.Run("1\n", "timeout 30", c.arguments);
    // Status 1, not timeout's 124, proves the file was refused before any blocking read.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    // No result may appear, since the refusal comes before any stage runs.
    EXPECT_FALSE(dir.Exists("tarnix.txt"));
  }
}

// An instrument file of NUL bytes is no instrument file; read by the line rule it gave the built-in values
// without a word. It is refused with what it holds instead. An empty file, or one of empty lines however
// many, keeps every built-in value, as no file does: the classic run of such a directory gives the result
// of the directory without the file.
TEST(BadInputTest, InstrumentFilesOfNulBytesAreRefusedAndBlankOnesKeepTheDefaults) {
  // refused selects the branch below: a refused case expects the NUL-byte report, and any other
  // case expects the result of a run without an instrument file.
  const struct {
    const char* name;
    std::string content;
    const char* arguments;
    std::string file;
    bool refused;
  } cases[] = {
      {"instr.txt of NUL bytes", std::string(300, '\0'), "", "instr.txt", true},
      {"-i FILE of NUL bytes", std::string(300, '\0'), "-i zeros.txt", "zeros.txt", true},
      {"an empty instr.txt", "", "", "instr.txt", false},
      {"instr.txt of eleven empty lines", std::string(11, '\n'), "", "instr.txt", false},
      {"instr.txt of three empty CR LF lines", "\r\n\r\n\r\n", "", "instr.txt", false},
      {"instr.txt of forty empty lines", std::string(40, '\n'), "", "instr.txt", false},
      {"-i FILE of one empty line with an anode", "\n", "--anode Cu -i one.txt", "one.txt", false},
  };
  // The results without an instrument file, with and without the anode's lines.
  WorkDir without;
  // The baseline directory has no instrument file at all, to compare the blank-file cases against.
  without.Write("data.txt", Pattern(20));
  // Index 0 holds the result without an anode option, index 1 the result with "--anode Cu".
  std::string built_in[2];
  for (int anode = 0; anode < 2; ++anode) {
    const RunResult run = without.Run("1\n", "", anode == 1 ? "--anode Cu" : "");
    // ASSERT because every non-refused case compares against these results.
    ASSERT_EQ(run.status, 0) << run.err;
    built_in[anode] = without.Read("tarnix.txt");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    // c.file is instr.txt or the name given with -i, so the file lands where the arguments look
    // for it.
    dir.Write(c.file, c.content);
    dir.Write("data.txt", Pattern(20));
    const RunResult result = dir.Run("1\n", "", c.arguments);
    if (c.refused) {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err,
                FatalReport("The instrument file " + c.file +
                            " holds NUL bytes and no number. An instrument file holds the eleven instrument "
                            "parameters, one number per line in a fixed order (line 1 is the K_alpha_1 "
                            "relative width); without an instrument file the built-in values are used."));
      EXPECT_FALSE(dir.Exists("tarnix.txt"));
      // A refused case has no result to compare.
      continue;
    }
    EXPECT_EQ(result.status, 0) << result.err;
    // The bool from find converts to 0 or 1, so only the case whose arguments contain "--anode"
    // compares against built_in[1].
    EXPECT_EQ(dir.Read("tarnix.txt"), built_in[std::string(c.arguments).find("--anode") != std::string::npos]);
  }
}

}  // namespace
}  // namespace tarnix_test
