// The emission spectrum end to end: named in the instrument file or with --spectrum, stated in a result's
// header, and the doublet as two components giving the doublet's own results.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/run_tarnix.h"

namespace tarnix_test {
namespace {

std::vector<std::string> HeaderLines(const std::string& text) {
  std::vector<std::string> header;
  for (const std::string& line : Lines(text)) {
    if (line.rfind("# ", 0) == 0) header.push_back(line.substr(2));
  }
  return header;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

// The bundled example's eleven instrument lines and a spectrum line after them.
std::string InstrumentWith(const std::string& spectrum_line) {
  std::string text;
  const std::vector<std::string> lines = Lines(SourceFile("examples/instr.txt"));
  for (std::size_t i = 0; i < 11; ++i) text += lines[i] + "\n";
  return text + spectrum_line + "\n";
}

TEST(SpectrumTest, ThePresetNamedInTheInstrumentFileIsStatedInTheHeader) {
  WorkDir dir;
  dir.Write("scan.xy", SourceFile("examples/data.txt"));
  dir.Write("instr.txt", InstrumentWith("spectrum = Cu-4   # Hoelzer's four Lorentzians"));
  const RunResult result = dir.Run("", "", "-i instr.txt scan.xy");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> header = HeaderLines(dir.Read("scan.tarnix.xye"));
  EXPECT_TRUE(HasLine(header, "instrument: instr.txt, emission spectrum Cu-4"))
      << dir.Read("scan.tarnix.xye");
  EXPECT_TRUE(
      HasLine(header,
              "spectrum: Cu-4: 4 components (Hoelzer et al., Phys. Rev. A 56, 4554 (1997), Table II), "
              "corrected to the strongest, at 1.5405903 Angstrom (line 12 of instr.txt)"))
      << dir.Read("scan.tarnix.xye");
  EXPECT_TRUE(
      HasLine(header,
              "line 1, K_alpha_1 relative width: 0.000142 (instr.txt; not used: the emission spectrum "
              "takes its place)"))
      << dir.Read("scan.tarnix.xye");

  // The command line's spectrum overrides the file's.
  const RunResult co = dir.Run("", "", "-i instr.txt --spectrum co-7 scan.xy");
  ASSERT_EQ(co.status, 0) << co.err;
  const std::vector<std::string> co_header = HeaderLines(dir.Read("scan.tarnix.xye"));
  EXPECT_TRUE(
      HasLine(co_header,
              "spectrum: Co-7: 7 components (Hoelzer et al., Phys. Rev. A 56, 4554 (1997), Table II), "
              "corrected to the strongest, at 1.7889841 Angstrom (--spectrum)"))
      << dir.Read("scan.tarnix.xye");

  // Without a spectrum the header has no such line.
  dir.Write("plain.txt", InstrumentWith(""));
  ASSERT_EQ(dir.Run("", "", "-i plain.txt scan.xy").status, 0);
  for (const std::string& line : HeaderLines(dir.Read("scan.tarnix.xye")))
    EXPECT_EQ(line.find("spectrum"), std::string::npos) << line;
}

// Line 3 is the shift on ln sin(theta), so K-alpha-2 lies at exp(0.00248) times K-alpha-1's wavelength;
// the widths are full widths, K-alpha-2's the sum of lines 1 and 4.
TEST(SpectrumTest, TheDoubletAsTwoComponentsGivesTheDoubletsResultsByteForByte) {
  char doublet[512];
  std::snprintf(doublet, sizeof doublet, "1 %.17g %.17g\n%.17g %.17g %.17g\n", 1 - 0.341, 2 * 1.42e-4,
                std::exp(0.00248), 0.341, 2 * (1.42e-4 + 2.4e-5) * std::exp(0.00248));
  for (const char* method : {"classic", "filtered"}) {
    SCOPED_TRACE(method);
    WorkDir lines;
    lines.Write("data.txt", SourceFile("examples/data.txt"));
    lines.Write("instr.txt", SourceFile("examples/instr.txt"));
    const RunResult want = lines.Run("1\n", "", std::string("--method ") + method);
    ASSERT_EQ(want.status, 0) << want.err;
    WorkDir spectrum;
    spectrum.Write("data.txt", SourceFile("examples/data.txt"));
    spectrum.Write("instr.txt", InstrumentWith("spectrum = doublet.txt"));
    spectrum.Write("doublet.txt", std::string("# the doublet of examples/instr.txt\n") + doublet);
    const RunResult got = spectrum.Run("1\n", "", std::string("--method ") + method);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(spectrum.Read("tarnix.txt"), lines.Read("tarnix.txt"));
    // The transcript says which spectrum stood in for lines 1 to 4, and is otherwise the same.
    const std::string note = "emission spectrum doublet.txt of 2 components in place of lines 1-4";
    std::string transcript;
    for (const std::string& line : Lines(got.err)) {
      if (line != note) transcript += line + "\n";
    }
    EXPECT_NE(got.err.find(note + "\n"), std::string::npos) << got.err;
    EXPECT_EQ(transcript, want.err);
  }
}

TEST(SpectrumTest, AnImpossibleSpectrumEndsTheRunWithoutAResult) {
  WorkDir dir;
  dir.Write("data.txt", SourceFile("examples/data.txt"));
  dir.Write("instr.txt", InstrumentWith("spectrum = bad.txt"));
  dir.Write("bad.txt", "1.5406 0.6 0.0004\n1.5444 -0.3 0.0005\n");
  const RunResult result = dir.Run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.err,
      FatalReport("Component 2 of the emission spectrum bad.txt has the weight -0.3; a weight cannot be "
                  "negative."));
  EXPECT_FALSE(dir.Exists("tarnix.txt"));
}

}  // namespace
}  // namespace tarnix_test
