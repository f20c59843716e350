// Doubtful input: each finding is one "Warning: " line of the transcript, and the run still writes its
// result. Correct input gets no warning at all.
#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/run_tarnix.h"

namespace tarnix_test {
namespace {

std::vector<std::string> WarningLines(const std::string& transcript) {
  std::vector<std::string> warnings;
  for (const std::string& line : Lines(transcript)) {
    if (line.rfind("Warning: ", 0) == 0) warnings.push_back(line);
  }
  return warnings;
}

TEST(WarningsTest, EachDoubtfulFindingIsNamedAndTheRunGoesOn) {
  const std::string example_instr = SourceFile("examples/instr.txt");
  const std::string example_data = SourceFile("examples/data.txt");
  ASSERT_FALSE(example_data.empty());
  const std::string kNoInstr = "(none)";
  const std::string later_values =
      R"( The file holds one number per line in a fixed order; if the line is a comment, remove it, or )"
      R"(every later value lands on the wrong parameter\.)";
  const std::string negatives =
      R"(Warning: \d+ of the 5001 corrected values \([0-9.]+ %\) lie below zero by more than three standard )"
      R"(errors: the correction has amplified the counting noise\. Try --method filtered, or rebin the )"
      R"(pattern to a coarser step\.)";
  const std::string misfit =
      R"(Warning: the corrected pattern dips [0-9.e+]+ below zero at [0-9.]+ degrees 2-theta, \d+ % of the height )"
      R"(of the line at [0-9.]+ degrees: the signature of an instrument other than the one that measured the )"
      R"(pattern\. Check the tube's lines \(--anode, lines 1 to 4 of instr\.txt\) and the geometry .*)";
  // A file that ends early leaves the geometry's values built in, and says so.
  const std::string ends_early = R"(Warning: instr\.txt ends after line (4|5), so the built-in values are in use )"
                                 R"(for what it does not give: line (5|6), .*)";
  struct Case {
    const char* name;
    std::string instr;  // kNoInstr: no instr.txt
    std::string arguments;
    std::vector<std::string> warnings;  // regular expressions, in transcript order
  };
  const Case cases[] = {
      {"the bundled example with its preset, filtered", example_instr, "--method filtered", {}},
      {"the bundled example with its preset, classic", example_instr, "", {}},
      {"a comment line first moves every value one line down",
       "# Cu tube\n1.42e-4\n0.341\n0.002480\n2.4e-5\n",
       "",
       {R"(Warning: line 1 of instr\.txt \("# Cu tube"\) holds no number, so the K_alpha_1 relative width is 0\.)" +
            later_values,
        ends_early,
        R"(Warning: the fraction of K_alpha_2 intensity \(line 2 of instr\.txt\) is 0\.000142; real tubes have )"
        R"(0\.2 to 0\.6 \(about 0\.34 for the common anodes\), or 0 behind a K_alpha_1 monochromator\.)",
        R"(Warning: the K_alpha_2 shift \(line 3 of instr\.txt\) is 0\.341; real tubes have 0\.001 to 0\.01 )"
        R"(\(0\.00248 for Cu\)\.)",
        R"(Warning: the extra K_alpha_2 width \(line 4 of instr\.txt\) is 0\.00248; real tubes have 0 to 1e-3\.)"}},
      {"a line of words sets its parameter to 0",
       "1.42e-4\n0.341\n0.00248\n2.4e-5\naxial divergence 2.5 degrees\n",
       "",
       {R"(Warning: line 5 of instr\.txt \("axial divergence 2\.5 degrees"\) holds no number, so the axial )"
        R"(divergence angle is 0\.)" +
            later_values,
        ends_early}},
      {"no instr.txt: the defaults, with a K_alpha_2 fraction of 0.5",
       kNoInstr,
       "",
       {R"(Warning: no instr\.txt was found, so the built-in instrument parameters are in use, with a )"
        R"(K_alpha_2 fraction of 0\.5 where the common anodes have about 0\.34\. Name the tube with --anode Cu )"
        R"(\(or Cr, Fe, Co, Mo\), or copy its preset from )" TARNIX_SOURCE_DIR
        R"(/examples/anodes to instr\.txt and add the geometry\.)",
        negatives,
        // The built-in fraction and the missing K-alpha-1 width leave lobes beside the lines.
        misfit}},
      {"an anode but no instr.txt: the built-in geometry",
       kNoInstr,
       "--anode Cu",
       {R"(Warning: the geometry \(lines 5 to 11\) is the built-in one: .* Give your )"
        R"(instrument's with --instrument FILE\.)"}},
      {"geometry outside the range of real instruments",
       "1.42e-4\n0.341\n0.00248\n2.4e-5\n12\n6\n185\n5\n4\n100\n3.8\n",
       "",
       {R"(Warning: the axial divergence angle \(line 5 of instr\.txt\) is 12; real instruments have 0 to 10 )"
        R"(degrees\.)",
        R"(Warning: the equatorial angle \(line 6 of instr\.txt\) is 6; real instruments have 0 to 5 degrees\.)",
        R"(Warning: the source width \(line 8 of instr\.txt\) is 5, 2\.7 % of the goniometer radius; real )"
        R"(instruments stay within 2 %, so check the line and the unit\.)",
        R"(Warning: the receiving slit width \(line 9 of instr\.txt\) is 4, 2\.2 % .*)",
        R"(Warning: the sample width \(line 10 of instr\.txt\) is 100, 54\.1 % of the goniometer radius; real )"
        R"(samples stay within 50 %, so check the line and the unit\.)",
        R"(Warning: the penetration depth \(line 11 of instr\.txt\) is 3\.8, 2\.1 % .*)", negatives, misfit}},
      {"tube lines outside the range of real tubes",
       "2e-3\n0.7\n0.02\n2e-3\n",
       "",
       {ends_early,
        R"(Warning: the K_alpha_1 relative width \(line 1 of instr\.txt\) is 0\.002; real tubes have 0 to 1e-3 )"
        R"(\(1\.42e-4 for Cu\)\.)",
        R"(Warning: the fraction of K_alpha_2 intensity \(line 2 of instr\.txt\) is 0\.7; .*)",
        R"(Warning: the K_alpha_2 shift \(line 3 of instr\.txt\) is 0\.02; .*)",
        R"(Warning: the extra K_alpha_2 width \(line 4 of instr\.txt\) is 0\.002; .*)", negatives, misfit}},
      {"a K_alpha_1 monochromator: fraction and shift 0 are real", "1.42e-4\n0\n0\n0\n\n\n\n\n\n\n\n", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    if (c.instr != kNoInstr) dir.Write("instr.txt", c.instr);
    dir.Write("data.txt", example_data);
    const RunResult result = dir.Run("1\n", "", c.arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(dir.Exists("tarnix.txt"));
    const std::vector<std::string> warnings = WarningLines(result.err);
    ASSERT_EQ(warnings.size(), c.warnings.size()) << result.err;
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_TRUE(std::regex_match(warnings[i], std::regex(c.warnings[i]))) << warnings[i];
    }
  }
}

// The bundled example's data lines taken every `every` points: a coarser scan of the same pattern.
std::string EveryNthPoint(const std::string& data, std::size_t every) {
  std::string text;
  std::size_t k = 0;
  for (const std::string& line : Lines(data)) {
    const bool point = !line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) != 0);
    if (!point || k++ % every == 0) text += line + "\n";
  }
  return text;
}

std::size_t Count(const std::string& text, const std::regex& pattern) {
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

// Warnings only where they apply: each case names what must not be said, and what must be said exactly
// once (on the terminal and, for a PATTERN file, in its result's header).
TEST(WarningsTest, WarningsOnlyWhereTheyApply) {
  const std::string example_data = SourceFile("examples/data.txt");
  const std::string coarse = EveryNthPoint(example_data, 5);  // 0.1-degree steps
  const std::string full_instr = "1.42e-4\n0.341\n0.00248\n2.4e-5\n2.5\n1\n185\n0.04\n0.1\n20\n0\n";
  const std::string tube_only = "1.42e-4\n0.341\n0.00248\n2.4e-5\n";
  const std::string too_coarse = "is too coarse for the instrument's profile";
  const std::string no_instr = "no instr\\.txt";
  const std::string built_in = "built-in";
  struct Case {
    const char* name;
    std::string data;
    std::string instr_file;  // written as my-instr.txt when not empty
    std::string arguments;
    bool pattern_file;  // corrected as scan.xy into scan.tarnix.xye instead of data.txt
    std::vector<std::string> absent;
    std::vector<std::string> once;
  };
  const Case cases[] = {
      {"a coarse scan with every stage: the step is too coarse", coarse, "", "--anode Cu", false, {}, {too_coarse}},
      {"--stages kalpha on a coarse scan: no step warning, no geometry", coarse, "", "--stages kalpha --anode Cu",
       false, {too_coarse, built_in, "geometry", no_instr}, {}},
      {"--stages kalpha on a coarse PATTERN file", coarse, "", "--stages kalpha --anode Cu scan.xy", true,
       {too_coarse, built_in, "geometry", no_instr}, {}},
      {"-i with all eleven lines: no built-in values", example_data, full_instr, "-i my-instr.txt", false,
       {built_in, no_instr}, {}},
      {"-i with all eleven lines, a PATTERN file", example_data, full_instr, "-i my-instr.txt scan.xy", true,
       {built_in, no_instr}, {}},
      {"--anode Cu without instr.txt: the geometry, not a missing file", example_data, "", "--anode Cu", false,
       {no_instr}, {"the geometry \\(lines 5 to 11\\) is the built-in one"}},
      {"--anode Cu without instr.txt, a PATTERN file", example_data, "", "--anode Cu scan.xy", true, {no_instr},
       {"the geometry \\(lines 5 to 11\\) is the built-in one"}},
      {"a file that ends after line 4 leaves the geometry built in", example_data, tube_only, "-i my-instr.txt",
       false, {no_instr},
       {"my-instr\\.txt ends after line 4, so the built-in values are in use for what it does not give: line 5, "
        "axial divergence angle = 2\\.5; line 6"}},
      {"a file that ends after line 4, a PATTERN file", example_data, tube_only, "-i my-instr.txt scan.xy", true,
       {no_instr}, {"my-instr\\.txt ends after line 4, so the built-in values are in use"}},
      {"the same file with --stages kalpha: no geometry is used", example_data, tube_only,
       "-i my-instr.txt --stages kalpha", false, {built_in, no_instr}, {}},
      {"-i with an anode preset as shipped: lines 5 to 11 empty", example_data, tube_only + "\n\n\n\n\n\n\n",
       "-i my-instr.txt scan.xy", true, {no_instr, "ends after"},
       {"lines 5 to 11 of my-instr\\.txt are empty, so the geometry is the built-in one"}},
      {"the same preset with the axial geometry given by name", example_data,
       tube_only + "\n\n\n\n\n\n\nsoller_incident = 2.5\nsoller_diffracted = 2.5\nsample_length = 10\n",
       "-i my-instr.txt scan.xy", true, {"are empty"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    dir.Write(c.pattern_file ? "scan.xy" : "data.txt", c.pattern_file ? AsXyFile(c.data) : c.data);
    if (!c.instr_file.empty()) dir.Write("my-instr.txt", c.instr_file);
    const RunResult result = dir.Run("1\n", "", c.arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    std::string warnings;
    for (const std::string& line : WarningLines(result.err)) warnings += line + "\n";
    std::string header;
    if (c.pattern_file) {
      for (const std::string& line : Lines(dir.Read("scan.tarnix.xye"))) {
        if (line.rfind("# warning: ", 0) == 0) header += line + "\n";
      }
    }
    for (const std::string& absent : c.absent) {
      EXPECT_EQ(Count(warnings, std::regex(absent)), 0u) << absent << "\n" << warnings;
      EXPECT_EQ(Count(header, std::regex(absent)), 0u) << absent << "\n" << header;
    }
    for (const std::string& once : c.once) {
      EXPECT_EQ(Count(warnings, std::regex(once)), 1u) << once << "\n" << warnings;
      if (c.pattern_file) EXPECT_EQ(Count(header, std::regex(once)), 1u) << once << "\n" << header;
    }
  }
}

// --quiet keeps the warnings off the terminal, and only them: the transcript's other lines, the result, a
// PATTERN file's header (which still lists the warnings) and the errors stay as they are.
TEST(WarningsTest, QuietSilencesOnlyTheWarnings) {
  const std::string example_data = SourceFile("examples/data.txt");
  {
    SCOPED_TRACE("data.txt with the built-in instrument");
    WorkDir loud, quiet;
    for (const WorkDir* dir : {&loud, &quiet}) dir->Write("data.txt", example_data);
    const RunResult said = loud.Run("1\n", "", "");
    const RunResult silent = quiet.Run("1\n", "", "--quiet");
    ASSERT_EQ(said.status, 0);
    ASSERT_EQ(silent.status, 0);
    ASSERT_GE(WarningLines(said.err).size(), 2u) << said.err;
    std::string without;
    for (const std::string& line : Lines(said.err)) {
      if (line.rfind("Warning: ", 0) != 0) without += line + "\n";
    }
    EXPECT_EQ(silent.err, without);
    EXPECT_EQ(quiet.Read("tarnix.txt"), loud.Read("tarnix.txt"));
  }
  {
    SCOPED_TRACE("a PATTERN file: the header keeps the warnings");
    WorkDir dir;
    dir.Write("scan.xy", AsXyFile(example_data));
    const RunResult result = dir.Run("1\n", "", "-q scan.xy");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(WarningLines(result.err).empty()) << result.err;
    const std::string text = dir.Read("scan.tarnix.xye");
    EXPECT_NE(text.find("\n# warning: no instr.txt was found, so the built-in instrument parameters"),
              std::string::npos)
        << text.substr(0, 3000);
    EXPECT_NE(text.find("\n# line 2, fraction of K_alpha_2 intensity: 0.5 (built-in)\n"), std::string::npos)
        << text.substr(0, 3000);
  }
  {
    SCOPED_TRACE("errors still print");
    WorkDir dir;
    dir.Write("data.txt", example_data);
    const RunResult fatal = dir.Run("1\n", "", "--quiet -i missing.txt");
    EXPECT_EQ(fatal.status, 1);
    EXPECT_EQ(fatal.err, FatalReport("Could not read the instrument file missing.txt"));
    const RunResult usage = dir.Run("1\n", "", "--quiet --stages nope");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("tarnix: --stages: no stage is named \"nope\""), std::string::npos) << usage.err;
  }
}

}  // namespace
}  // namespace tarnix_test
