// The real tarnix executable, run in a temporary directory: transcript, result file, exit status.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "deconvolution/instrument_parameters.h"
#include "gtest/gtest.h"
#include "support/run_tarnix.h"

namespace tarnix_test {
namespace {

// No trailing newline, so n prompts concatenate to n copies of this text on stdout.
const char kPrompt[] = " Hit [1][Enter] to quit :";

// 5001 points from 20 to 120 degrees in steps of 0.02: a broad peak on a flat background.
std::string SmoothPattern() {
  // The first line is a text header, not data, so the result below still counts 5001 points.
  std::string text = "synthetic scan\n";
  char line[64];
  // i runs 0 to 5000 inclusive. The peak sits at 50 degrees, height 400 over 100, and the printed
  // values have three decimals and are not whole, which triggers the second warning.
  for (int i = 0; i <= 5000; ++i) {
    const double angle = 20 + 0.02 * i;
    std::snprintf(line, sizeof line, "%.2f %.3f\n", angle,
                  100 + 400 * std::exp(-std::pow((angle - 50) / 0.8, 2)));
    text += line;
  }
  return text;
}

// With no instr.txt, the run uses the built-in parameters and warns about it, and the transcript
// is checked line by line by regex.
TEST(EndToEndTest, DefaultTranscript) {
  WorkDir dir;
  dir.Write("data.txt", SmoothPattern());
  const RunResult result = dir.Run("1\n");
  EXPECT_EQ(result.status, 0);
  // A single prompt, since "1\n" quits at the first answer.
  EXPECT_EQ(result.out, kPrompt);
  // The same regex is used after each stage that runs, since the four values depend on the
  // computation.
  const std::string widths = R"(specific widths = \d+\.\d{6} \d+\.\d{6} \d+\.\d{6} \d+\.\d{6})";
  const std::vector<std::string> expected = {
      R"(Warning: no instr\.txt was found, so the built-in instrument parameters are in use, with a K_alpha_2 )"
      R"(fraction of 0\.5 .*)",
      // The noise-free pattern is not whole counts.
      R"(Warning: the intensities are not whole numbers \(point \d+, [0-9.]+ degrees: [0-9.]+\), but without an )"
      R"(error column their errors are taken as those of counts, .*)",
      R"(\*\*\* Deconvolution of Kalpha1, Kalpha2 & Higher-Axial-Divergence \*\*\*)",
      R"(K_alpha_1 relative width = 0\.000000)",
      R"(fraction of K_alpha_2 intensity = 0\.500000)",
      R"(axial divergence angle = 2\.500000)",
      R"(Step 1: 16384 points, including 268 zeropadding)",
      widths,
      R"(\*\*\* Deconvolution of Lower-Axial-Divergence \*\*\*)",
      R"(axial divergence angle = 2\.500000)",
      R"(Step 2: \d+ points, including \d+ zeropadding)",
      widths,
      R"(\*\*\* Deconvolution of Sample-Transparency \*\*\*)",
      R"(penetration depth / gonio\.radius = 0\.000000)",
      R"(\.\.\.skipped\.\.\.)",
      R"(\*\*\* Deconvolution of Flat-Specimen \*\*\*)",
      R"(equatorial angle = 1\.000000)",
      R"(sample width / gonio\.radius = 0\.108108)",
      R"(critical diffraction angle = 18\.581321)",
      R"(Step 4: \d+ points, including \d+ zeropadding)",
      widths,
      R"(\*\*\* Deconvolution of Source X-ray & Receiving Slit Width \*\*\*)",
      R"(source X-ray relative width = 0\.000000)",
      R"(receiving slit relative width = 0\.000000)",
      R"(\.\.\.skipped\.\.\.)",
      R"( \.\.\. Finished\. )",
  };
  // Both sides must have the same line count, so an extra or missing line fails before any
  // per-line match.
  const std::vector<std::string> lines = Lines(result.err);
  ASSERT_EQ(lines.size(), expected.size()) << result.err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // regex_match needs the whole line to match, and the failure message gives the 1-based line
    // number.
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << "line " << i + 1 << ": " << lines[i];
  }
  // Checked separately, since the line split may not show whether the last line ends with a
  // newline. The size ASSERT above guarantees err is not empty here.
  EXPECT_EQ(result.err.back(), '\n');
  // The result must have as many rows as the input has data points, with the header line excluded.
  const Columns columns = ParseResult(dir.Read("tarnix.txt"));
  EXPECT_EQ(columns.angle.size(), 5001u);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"data.txt", "tarnix.txt"}));
}

TEST(EndToEndTest, EveryStageSkippedWritesThePatternAsRead) {
  WorkDir dir;
  dir.Write("instr.txt", "0\n0\n0\n0\n0\n0\n185\n0\n0\n0\n0\n");
  dir.Write("data.txt",
            "header line\r\n"
            "10.5 100\r\n"
            "11 -4 7.25\r\n"
            "0 5 5\r\n"
            "11.5 2.25 -1\n"
            "12.123456 1234567.891\n"
            "12.5 9 0");
  // stderr holds the whole transcript; the exact text is compared below.
  const RunResult result = dir.Run("1\n");
  EXPECT_EQ(result.status, 0);
  // 0 / 0 gives the critical angle no value; the C library prints it as nan or -nan.
  const std::string transcript = std::regex_replace(
      result.err, std::regex("critical diffraction angle = -nan"), "critical diffraction angle = nan");
  // Exact text, with no regex, because no stage computes anything.
  EXPECT_EQ(transcript,
            "*** Deconvolution of Kalpha1, Kalpha2 & Higher-Axial-Divergence ***\n"
            "K_alpha_1 relative width = 0.000000\n"
            "fraction of K_alpha_2 intensity = 0.000000\n"
            "axial divergence angle = 0.000000\n"
            "...skipped...\n"
            "*** Deconvolution of Lower-Axial-Divergence ***\n"
            "axial divergence angle = 0.000000\n"
            "...skipped...\n"
            "*** Deconvolution of Sample-Transparency ***\n"
            "penetration depth / gonio.radius = 0.000000\n"
            "...skipped...\n"
            "*** Deconvolution of Flat-Specimen ***\n"
            "equatorial angle = 0.000000\n"
            "sample width / gonio.radius = 0.000000\n"
            "critical diffraction angle = nan\n"
            "...skipped...\n"
            "*** Deconvolution of Source X-ray & Receiving Slit Width ***\n"
            "source X-ray relative width = 0.000000\n"
            "receiving slit relative width = 0.000000\n"
            "...skipped...\n"
            " ... Finished. \n");
  // sigma is sqrt|I| where the line has no third number; the third number is kept as it is.
  EXPECT_EQ(dir.Read("tarnix.txt"),
            "   10.5000   100.0000    10.0000\n"
            "   11.0000    -4.0000     7.2500\n"
            "   11.5000     2.2500    -1.0000\n"
            "   12.1235 1234567.8910  1111.1111\n"
            "   12.5000     9.0000     0.0000\n");
}

// An instrument file that gives the axial geometry: the two axial stages echo the angles derived from it and
// say so, and the result file's header records the geometry and the moments, with line 5 marked unused.
TEST(EndToEndTest, AxialGeometryIsEchoedAndRecorded) {
  // The eleven numbered lines come first, and the geometry lines by name follow them.
  WorkDir dir;
  dir.Write("data.txt", SmoothPattern());
  const std::string geometry =
      "soller_incident = 2.5\nsoller_diffracted = 2.5\nsource_length = 12\nsample_length = 15\n"
      "receiving_slit_length = 12\n";
  dir.Write("instr.txt", "1.42e-4\n0.341\n0.00248\n2.4e-5\n2.5\n1\n217.5\n0\n0\n20\n0\n" + geometry);
  // The preset's fields are set to the file's values so the expected angles are computed
  // in-process rather than written as constants.
  tarnix::Instrument in = tarnix::Instrument::Preset("Cu");
  in.gonio_radius = 217.5;
  in.soller_incident = in.soller_diffracted = 2.5;
  in.source_length = in.receiving_slit_length = 12;
  in.sample_length = 15;
  const tarnix::InstrumentParameters p(in);
  // 128 bytes hold each echo line with its number printed by %f.
  char higher[128];
  char lower[128];
  std::snprintf(higher, sizeof higher,
                "axial divergence angle = %f (tan(theta) part, from the axial geometry)\n", p.axial_higher);
  std::snprintf(lower, sizeof lower,
                "axial divergence angle = %f (cot(theta) part, from the axial geometry)\n", p.axial_lower);

  // The transcript of the classic run on data.txt, then a result file with its header.
  const RunResult result = dir.Run("1\n");
  ASSERT_EQ(result.status, 0) << result.err;
  // One contiguous search, so the derived angle must follow right after the fraction line in stage
  // 1's echo.
  EXPECT_NE(result.err.find(std::string("Higher-Axial-Divergence ***\nK_alpha_1 relative width = 0.000142\n"
                                        "fraction of K_alpha_2 intensity = 0.341000\n") +
                            higher),
            std::string::npos)
      << result.err;
  // The cot(theta) angle must directly follow stage 2's heading.
  EXPECT_NE(result.err.find(std::string("*** Deconvolution of Lower-Axial-Divergence ***\n") + lower),
            std::string::npos)
      << result.err;
  // A second run with -i and a named data file writes data.tarnix.xye, whose header carries the
  // recorded geometry.
  ASSERT_EQ(dir.Run("", "", "-i instr.txt --method classic data.txt").status, 0);
  const std::string header = dir.Read("data.tarnix.xye");
  // The printed prefix is capped at 2000 characters to keep the failure output short.
  EXPECT_NE(header.find("# line 5, axial divergence angle: 2.5 (instr.txt; not used: the axial geometry "
                        "replaces it)\n"),
            std::string::npos)
      << header.substr(0, 2000);
  // The four captures are the two angles and the two mean squares, in that order.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      header, m,
      std::regex(
          R"(# axial geometry: soller_incident 2\.5, soller_diffracted 2\.5, source_length 12, )"
          R"(sample_length 15, receiving_slit_length 12; axial divergence angle (\S+) degrees for the )"
          R"(tan\(theta\) part \(stage 1\) and (\S+) degrees for the cot\(theta\) part \(stage 2\), from )"
          R"(the mean squares (\S+) and (\S+) rad\^2 )")))
      << header.substr(0, 2000);
  // Printed with six decimals, the moments with six digits.
  EXPECT_NEAR(std::stod(m[1]), p.axial_higher, 5e-7);
  // Six decimals give a rounding error of at most 5e-7.
  EXPECT_NEAR(std::stod(m[2]), p.axial_lower, 5e-7);
  // Six significant digits give a relative rounding error of at most 5e-6.
  EXPECT_NEAR(std::stod(m[3]), p.axial_moment_sum, 5e-6 * p.axial_moment_sum);
  EXPECT_NEAR(std::stod(m[4]), p.axial_moment_difference, 5e-6 * p.axial_moment_difference);
  // The tan(theta) angle must be the smaller of the two for this geometry.
  EXPECT_LT(p.axial_higher, p.axial_lower);
}

// Without data.txt (none, or a dangling link) and without PATTERN files the run ends with its fatal
// error, three lines and exit status 1, and leaves an earlier result alone; the usage is for --help and
// bad options.
TEST(EndToEndTest, MissingDataFileIsTheFatalErrorAndLeavesTheResultAlone) {
  // An empty directory has neither data.txt nor any argument.
  WorkDir dir;
  const RunResult result = dir.Run("1\n");
  EXPECT_EQ(result.status, 1);
  // The whole stderr is the report, with no warning about instr.txt before it.
  EXPECT_EQ(result.err, FatalReport("Could not open the source data file ?"));
  // No prompt, since the fatal error ends the run first.
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(dir.Exists("tarnix.txt"));

  // A second run with an earlier result present shows the failure does not touch it.
  dir.Write("tarnix.txt", "an earlier result\n");
  EXPECT_EQ(dir.Run("1\n").status, 1);
  EXPECT_EQ(dir.Read("tarnix.txt"), "an earlier result\n");

  // A dangling link named data.txt is there, but cannot be opened.
  std::filesystem::create_symlink(dir.File("nowhere.txt"), dir.File("data.txt"));
  // The link exists as a directory entry but opens nothing, and it gives the same report as no
  // file.
  const RunResult dangling = dir.Run("1\n");
  EXPECT_EQ(dangling.status, 1);
  EXPECT_EQ(dangling.err, FatalReport("Could not open the source data file ?"));
  EXPECT_EQ(dir.Read("tarnix.txt"), "an earlier result\n");
}

TEST(EndToEndTest, QuitLoop) {
  struct Case {
    const char* name;
    std::string input;
    int prompts;
  };
  // Only a line beginning with 1 quits. In "2\n 1\n\n12\n" the second line starts with a blank and
  // the third is empty, so "12" on the fourth quits after 4 prompts. A 255-character line is one
  // piece, and the "1" that follows starts the next piece, so 2 prompts.
  const Case cases[] = {
      {"a lone 1", "1\n", 1},
      {"12 begins with 1", "12\n", 1},
      {"2, blank then 1, empty line, then 12", "2\n 1\n\n12\n", 4},
      {"end of input at once", "", 1},
      {"end of input after other lines", "2\nx\n", 3},
      {"a long line is tested in pieces of 255", std::string(255, 'x') + "1\n", 2},
  };
  WorkDir dir;
  // Every stage is skipped, so each run is fast and only the quit loop varies.
  dir.Write("instr.txt", "0\n0\n0\n0\n0\n0\n185\n0\n0\n0\n0\n");
  // Two points are allowed here because no stage runs.
  dir.Write("data.txt", "20 1\n21 2\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = dir.Run(c.input);
    EXPECT_EQ(result.status, 0);
    std::string expected;
    // Builds the expected stdout as c.prompts copies of the prompt.
    for (int i = 0; i < c.prompts; ++i) expected += kPrompt;
    EXPECT_EQ(result.out, expected);
  }
}

// The result replaces tarnix.txt only once it is completely written; every failure to write it is fatal
// and leaves an existing tarnix.txt as it was, with no temporary file behind.
TEST(EndToEndTest, FailuresToWriteTheResult) {
  // prepare alters the directory before the run; shell_prefix goes before the command.
  struct Case {
    const char* name;
    std::function<void(const WorkDir&)> prepare;
    std::string shell_prefix;
    std::string message;
    bool ordinary_user = false;  // run as an ordinary user, whom file permissions bind
  };
  // The first case removes write permission on the directory and runs as an ordinary user, whom
  // permissions bind unlike the superuser. The second ignores SIGXFSZ so a write over the limit of
  // 2 blocks fails rather than killing the process.
  const Case cases[] = {
      {"temporary file cannot be created (a directory without write permission)",
       [](const WorkDir& d) {
         std::filesystem::permissions(d.path(),
                                      std::filesystem::perms::owner_write |
                                          std::filesystem::perms::group_write |
                                          std::filesystem::perms::others_write,
                                      std::filesystem::perm_options::remove);
       },
       "", "Could not open the destination data file", true},
      {"disk full (file size limit, signal ignored)", [](const WorkDir&) {}, "trap '' XFSZ; ulimit -f 2;",
       "Could not write the destination data file completely (is the disk full?); tarnix.txt was not "
       "changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    dir.Write("instr.txt", "0\n0\n0\n0\n0\n0\n185\n0\n0\n0\n0\n");
    std::string data;
    // std::to_string prints six decimals, so each line is well over ten bytes, and the result
    // exceeds the file size limit.
    for (int i = 0; i < 200; ++i) data += std::to_string(10 + 0.1 * i) + " 1000\n";  // 6.6 kB of result
    dir.Write("data.txt", data);
    dir.Write("tarnix.txt", "an earlier result\n");
    c.prepare(dir);
    // The ordinary-user case uses its own prefix in place of shell_prefix.
    const RunResult result = dir.Run("1\n", c.ordinary_user ? AsOrdinaryUser(dir) : c.shell_prefix);
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_GE(lines.size(), 3u);
    // Compares the tail of stderr, since transcript lines precede the report.
    EXPECT_EQ(result.err.substr(result.err.size() - FatalReport(c.message).size()), FatalReport(c.message));
    EXPECT_EQ(dir.Read("tarnix.txt"), "an earlier result\n");
    // The full listing proves no temporary file was left behind.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"data.txt", "instr.txt", "tarnix.txt"}));
  }
}

// A non-empty directory named tarnix.txt cannot be replaced by a rename, so the finished result
// cannot take its place.
TEST(EndToEndTest, ResultThatCannotReplaceTheOldOneIsRemoved) {
  WorkDir dir;
  dir.Write("instr.txt", "0\n0\n0\n0\n0\n0\n185\n0\n0\n0\n0\n");
  dir.Write("data.txt", "20 1\n21 2\n");
  // The subdirectory keeps the directory non-empty.
  std::filesystem::create_directories(dir.File("tarnix.txt/inside"));  // a directory is in the way
  const RunResult result = dir.Run("1\n");
  EXPECT_EQ(result.status, 1);
  // find rather than equality, since the transcript precedes the report.
  EXPECT_NE(result.err.find(
                FatalReport("Could not replace the destination data file tarnix.txt; it was not changed")),
            std::string::npos);
  // The listing shows the completed temporary result was removed.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"data.txt", "instr.txt", "tarnix.txt"}));
  // The obstructing directory and its contents survive the failed run.
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("tarnix.txt/inside")));
}

}  // namespace
}  // namespace tarnix_test
