// Doubtful input: each finding is one "Warning: " line of the transcript, and the run still writes its
// result. Correct input gets no warning at all.
#include <fstream>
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
        later_values}},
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
       {R"(Warning: no instr\.txt was found, so the geometry \(lines 5 to 11\) is the built-in one: .* Give your )"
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
       {R"(Warning: the K_alpha_1 relative width \(line 1 of instr\.txt\) is 0\.002; real tubes have 0 to 1e-3 )"
        R"(\(1\.42e-4 for Cu\)\.)",
        R"(Warning: the fraction of K_alpha_2 intensity \(line 2 of instr\.txt\) is 0\.7; .*)",
        R"(Warning: the K_alpha_2 shift \(line 3 of instr\.txt\) is 0\.02; .*)",
        R"(Warning: the extra K_alpha_2 width \(line 4 of instr\.txt\) is 0\.002; .*)", negatives, misfit}},
      {"a K_alpha_1 monochromator: fraction and shift 0 are real", "1.42e-4\n0\n0\n0\n", "", {}},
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

}  // namespace
}  // namespace tarnix_test
