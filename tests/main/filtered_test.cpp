// The filtered method against the forward model with seeded counting noise (tools/method_study.h), on
// fewer realisations than the README's numbers, with bounds widened to match; and the command line
// that chooses it.
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "method_study.h"
#include "support/run_tarnix.h"

namespace tarnix_test {
namespace {

TEST(FilteredMethodTest, CountingNoiseIsNotMultiplied) {
  struct Case {
    method_study::Case instrument;
    double rms;         // RMS of corrected - truth over the highest point, at most
    double position;    // the worst line's mean position error, degrees, at most
    double area;        // the worst line's mean relative area error, at most
    double noise_gain;  // background scatter after over before, at most
  };
  // Two seeds leave the mean line errors some three times as noisy as the README's ten: the bounds allow
  // for that (the sharper lines of the windowed gain keep more of the noise on their tops than a smoothed
  // line does, so the tops' positions scatter more from seed to seed; with all five stages the worst
  // line's mean is 0.013 degrees off, against the Gaussian-smoothed truth). The classic method misses the
  // positions by 0.01 to 0.17 degrees. Everything is measured against the truth convolved with the
  // Gaussian each correction states (method_study::Reference).
  const Case cases[] = {
      {method_study::AllFive(), 1e-2, 0.015, 0.12, 10},
      {method_study::DefaultStagesCu(), 8e-3, 0.012, 0.12, 6},
      {method_study::SingleStages()[0], 4e-3, 0.012, 0.12, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instrument.name);
    const method_study::Made m = method_study::Make(c.instrument, 1e4);
    const method_study::Scores filtered = method_study::MeanScores(c.instrument, m, "filtered", 2);
    const method_study::Scores classic = method_study::MeanScores(c.instrument, m, "classic", 2);
    EXPECT_LE(filtered.rms, c.rms);
    EXPECT_LT(filtered.rms, 0.5 * classic.rms);
    EXPECT_LE(filtered.position[0], c.position);
    EXPECT_LE(filtered.area[0], c.area);
    EXPECT_LE(filtered.noise_gain, c.noise_gain);
    EXPECT_LT(filtered.noise_gain, 0.5 * classic.noise_gain);
    // The first half degree, where the classic extension rings.
    EXPECT_LE(filtered.first_half_rms, 1e-2);
  }
}

// Without noise the filter leaves the narrowest Gaussian the steps carry: the result is the truth convolved
// with it, as accurately as the classic result is the truth.
TEST(FilteredMethodTest, NoiseFreePatternsKeepTheClassicAccuracy) {
  std::vector<method_study::Case> cases = method_study::SingleStages();
  cases.push_back(method_study::AllFive());
  for (const method_study::Case& c : cases) {
    SCOPED_TRACE(c.name);
    const method_study::Made m = method_study::Make(c, 1e4);
    const double classic =
        method_study::Score(m, m.clean, method_study::Correct(c, m.angle, m.clean, "classic")).rms;
    const double filtered =
        method_study::Score(m, m.clean, method_study::Correct(c, m.angle, m.clean, "filtered")).rms;
    EXPECT_LE(filtered, 1.2 * classic);
  }
}

// The error column against the scatter of the corrected values over noise realisations. With 30
// realisations the scatter itself is known to about 13 per cent. The column is the scatter for the gains
// each realisation chose; where the gains themselves change from realisation to realisation (beside a
// strong line, in a window of background whose cutoff the noise moves) the actual scatter is larger.
//
// With all five stages the bound on the noise a window may pass moves w beside strong lines from one
// realisation to the next, and there the scatter reaches twice the column and more at the 95th
// percentile (2.05 here, 2.9 over 100 realisations: the README's table); the median and the 5th
// percentile stay near 1.
TEST(FilteredMethodTest, ErrorColumnIsTheScatter) {
  struct Case {
    method_study::Case instrument;
    double p5;   // the 5th percentile of actual over printed, at least
    double p95;  // and the 95th, at most
  };
  for (const Case& c :
       {Case{method_study::DefaultStagesCu(), 0.75, 1.35}, Case{method_study::AllFive(), 0.7, 2.5},
        Case{method_study::SingleStages()[0], 0.7, 1.6}}) {
    SCOPED_TRACE(c.instrument.name);
    const method_study::Made m = method_study::Make(c.instrument, 1e4);
    const method_study::ErrorRatio r = method_study::ErrorColumnRatio(c.instrument, m, "filtered", 30);
    EXPECT_GE(r.median, 0.9);
    EXPECT_LE(r.median, 1.1);
    EXPECT_GE(r.p5, c.p5);
    EXPECT_LE(r.p95, c.p95);
  }
}

// Without an error column a count of 0 has the error 1, so that twenty of them do not take the weight
// of the whole pattern.
TEST(FilteredMethodTest, ZeroCountsKeepTheErrorsOfThePeak) {
  for (const char* method : {"classic", "filtered"}) {
    SCOPED_TRACE(method);
    EXPECT_GE(method_study::ZeroCountsErrorRatio(method), 0.5);
  }
}

std::string ExamplePattern() {
  std::string text;
  char line[64];
  for (int i = 0; i <= 1500; ++i) {
    const double a = 40 + 0.02 * i;
    // A line weak enough that the noise, not the steps, sets the resolution at it (a strong line gets the
    // narrowest Gaussian the steps carry, whatever the noise scale).
    const double counts = 200 + 300 * std::exp(-std::pow((a - 55) / 0.08, 2));
    // A fixed, deterministic scatter of about sqrt(counts).
    std::snprintf(line, sizeof line, "%.2f %.0f\n", a, counts + std::sqrt(counts) * std::sin(i * 12.9898));
    text += line;
  }
  return text;
}

TEST(FilteredMethodTest, TranscriptAndReproducibleResult) {
  WorkDir dir;
  dir.Write("instr.txt", "1.42e-4\n0.341\n0.00248\n2.4e-5\n");
  dir.Write("data.txt", ExamplePattern());
  const RunResult first = dir.Run("1\n", "", "--method filtered");
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string result = dir.Read("tarnix.txt");
  // Each stage that runs reports its filter after its widths.
  const std::vector<std::string> lines = Lines(first.err);
  int filters = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("noise level = ", 0) != 0) continue;
    ++filters;
    EXPECT_TRUE(std::regex_match(
        lines[i], std::regex(R"(noise level = \d+\.\d{6}, resolution = \d+\.\d{6} \d+\.\d{6} \d+\.\d{6})")))
        << lines[i];
    ASSERT_GE(i, 2u);
    EXPECT_EQ(lines[i - 1].rfind("specific widths = ", 0), 0u);
    EXPECT_EQ(lines[i - 2].rfind("Step ", 0), 0u);
  }
  EXPECT_EQ(filters, 3);  // stages 1, 2 and 4
  // The same input gives the same file.
  ASSERT_EQ(dir.Run("1\n", "", "--method filtered").status, 0);
  EXPECT_EQ(dir.Read("tarnix.txt"), result);
  // A larger noise scale smooths more: the filter's resolution widens.
  const RunResult smooth = dir.Run("1\n", "", "--method filtered --noise-scale 10");
  ASSERT_EQ(smooth.status, 0);
  EXPECT_NE(dir.Read("tarnix.txt"), result);
}

TEST(CommandLineTest, ClassicByDefaultHelpAndUsageErrors) {
  WorkDir dir;
  dir.Write("data.txt", ExamplePattern());
  const RunResult plain = dir.Run("1\n");
  ASSERT_EQ(plain.status, 0);
  const std::string result = dir.Read("tarnix.txt");
  const RunResult classic = dir.Run("1\n", "", "--method classic");
  EXPECT_EQ(classic.err, plain.err);
  EXPECT_EQ(dir.Read("tarnix.txt"), result);

  const RunResult help = dir.Run("", "", "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--method"), std::string::npos);
  for (const char* option :
       {"--noise-scale", "--instrument", "--anode", "--output-dir", "--format", "--plot", "--jobs",
        "--version", "PATTERN", "Examples:", "--stages", "kalpha", "transparency", "--range",
        "--counting-time", "--output-format", "--plot-scale", "--plot-zoom", "--lines", "--lines-at",
        "--wavelength", "--scherrer", "--size-strain voigt|double-voigt", "Exit status:"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // Each choice once: the type name lists them, and nothing repeats them.
  EXPECT_EQ(help.out.find("{classic,filtered}"), std::string::npos);
  EXPECT_NE(help.out.find("--method classic|filtered "), std::string::npos);

  struct Case {
    const char* arguments;
    const char* reason;
  };
  const Case cases[] = {
      {"--bogus", "tarnix: The following argument was not expected: --bogus"},
      {"--method median", "tarnix: --method: median not in {classic,filtered}"},
      {"--noise-scale -1", "tarnix: --noise-scale: must be a positive number, not -1"},
      {"--noise-scale 0", "tarnix: --noise-scale: must be a positive number, not 0"},
      {"scan.xy -o", "tarnix: --output-dir: 1 required DIR missing"},
      {"--format nosuch scan.xy", "tarnix: --format: no format is named nosuch"},
      {"-j 0 scan.xy", "tarnix: --jobs: must be a whole number of 1 or more, not 0"},
      {"--anode W", "tarnix: --anode: W not in {Cr,Fe,Co,Cu,Mo}"},
      {"-o results",
       "tarnix: --output-dir applies to PATTERN files; without them data.txt is corrected into "
       "tarnix.txt"},
      {"--counting-time 0", "tarnix: --counting-time: must be a positive number of seconds, not 0"},
      {"--stages kalpha,nope",
       "tarnix: --stages: no stage is named \"nope\"; the stages are kalpha, kalpha2, axial, "
       "transparency, flat, slits (or all)"},
      {"--range 5", "tarnix: --range: give the angles as LO:HI with LO below HI, in degrees 2-theta, not 5"},
      {"--lines-at ''", "tarnix: --lines-at: give angles in degrees 2-theta separated by commas, not "},
      {"--lines-at ,", "tarnix: --lines-at: give angles in degrees 2-theta separated by commas, not ,"},
      {"--range 60:40",
       "tarnix: --range: give the angles as LO:HI with LO below HI, in degrees 2-theta, not 60:40"},
      {"--plot-zoom 50", "tarnix: --plot-zoom applies to the picture of --plot"},
      {"--plot-zoom-width 0.3", "tarnix: --plot-zoom-width applies to the picture of --plot"},
      {"--plot --plot-zoom-width 0", "tarnix: --plot-zoom-width: must be a positive width in degrees, not 0"},
      {"--output-format xyz scan.xy", "tarnix: --output-format: xyz not in {xye,csv,gsas}"},
      {"--output-format csv",
       "tarnix: --output-format applies to PATTERN files; without them data.txt is corrected into "
       "tarnix.txt"},
  };
  // No PATTERN and no data.txt: the run's fatal error, as when data.txt cannot be opened.
  WorkDir empty;
  for (const char* arguments : {"", "--method filtered"}) {
    SCOPED_TRACE(std::string("empty directory: ") + arguments);
    const RunResult r = empty.Run("", "", arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, FatalReport("Could not open the source data file ?"));
    EXPECT_EQ(r.out, "");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    dir.Write("tarnix.txt", "an earlier result\n");
    const RunResult r = dir.Run("", "", c.arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(c.reason) + "\nRun 'tarnix --help' for the options.\n");
    EXPECT_EQ(dir.Read("tarnix.txt"), "an earlier result\n");
  }
}

}  // namespace
}  // namespace tarnix_test
