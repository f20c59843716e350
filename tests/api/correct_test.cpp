// The library's one call, tarnix::Correct, as a program that links Tarnix::core uses it: what it takes,
// what it hands back, and what it refuses.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "datafiles/instrument_file.h"
#include "datafiles/pattern_files.h"
#include "gtest/gtest.h"
#include "support/run_tarnix.h"
#include "tarnix/tarnix.h"

namespace tarnix {
namespace {

std::string SourcePath(const std::string& relative) {
  return std::string(TARNIX_SOURCE_DIR) + "/" + relative;
}

// The bundled example and its instrument, as the data.txt run reads them.
struct Example {
  Pattern pattern;
  Instrument instrument;
};

const Example& BundledExample() {
  static const Example example = [] {
    Example e;
    ReadSourceData(e.pattern, SourcePath("examples/data.txt").c_str());
    ReadInstrumentFile(e.instrument, SourcePath("examples/instr.txt").c_str());
    return e;
  }();
  return example;
}

CorrectionOptions Options(Method method) {
  CorrectionOptions options;
  options.method = method;
  return options;
}

TEST(CorrectTest, ReportHoldsTheTranscriptAndTheStages) {
  const Example& e = BundledExample();
  std::vector<std::string> streamed;
  CorrectionOptions options = Options(Method::kFiltered);
  options.on_line = [&streamed](const std::string& line) { streamed.push_back(line); };
  const Correction c = Correct(e.pattern, e.instrument, options);
  ASSERT_EQ(c.angle, e.pattern.angle);
  ASSERT_EQ(c.intensity.size(), c.angle.size());
  ASSERT_EQ(c.sigma.size(), c.angle.size());
  // The lines handed out as they came are the report's.
  EXPECT_EQ(streamed, c.report.lines);
  EXPECT_EQ(c.report.lines.front(), "*** Deconvolution of Kalpha1, Kalpha2 & Higher-Axial-Divergence ***");
  EXPECT_TRUE(c.report.warnings.empty());
  // Stages 1, 2 and 4 run with the Cu preset; their figures are those the transcript prints.
  ASSERT_EQ(c.report.stages.size(), 5u);
  const bool ran[5] = {true, true, false, true, false};
  for (int s = 0; s < 5; ++s) {
    SCOPED_TRACE(s + 1);
    const StageReport& stage = c.report.stages[static_cast<std::size_t>(s)];
    EXPECT_EQ(stage.number, s + 1);
    EXPECT_EQ(stage.ran, ran[s]);
    if (!stage.ran) continue;
    char step[96];
    std::snprintf(step, sizeof step, "Step %d: %u points, including %u zeropadding", s + 1, stage.grid_length,
                  stage.padding);
    EXPECT_NE(std::find(c.report.lines.begin(), c.report.lines.end(), step), c.report.lines.end()) << step;
    EXPECT_GT(stage.noise_level, 0.5);
    EXPECT_GT(stage.resolution[1], 0.0);
  }
}

// Each warning keeps its code and category beside its sentence, the same in both places, and its advice
// names options as the front end does; the texts of the command line's front end are those of its
// transcript.
TEST(CorrectTest, WarningsCarryTheirKindsAndTheFrontEndsWords) {
  // One line on a flat background of intensities that are not counts: the classic method amplifies the
  // noise it assumes.
  Pattern pattern;
  for (int i = 0; i < 1000; ++i) {
    const double angle = 40 + 0.01 * i;
    pattern.angle.push_back(angle);
    pattern.intensity.push_back(10.5 + 1e4 * std::exp(-std::pow((angle - 45) / 0.08, 2)));
  }
  const Instrument cu = Instrument::Preset("Cu");
  struct Case {
    FrontEnd front_end;
    const char* counting_time;
    const char* noise_advice;
  };
  const Case cases[] = {
      {FrontEnd::kCommandLine, "(--counting-time SECONDS)", "Try --method filtered, or rebin"},
      {FrontEnd::kPython, "(counting_time=SECONDS)", "Try method=\"filtered\", or rebin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counting_time);
    CorrectionOptions options = Options(Method::kClassic);
    options.front_end = c.front_end;
    const Report report = Correct(pattern, cu, options).report;
    ASSERT_EQ(report.warning_kinds.size(), report.warnings.size());
    ASSERT_GE(report.warnings.size(), 2u);  // and the misfit the amplified noise leaves
    for (std::size_t k = 0; k < report.warnings.size(); ++k) {
      EXPECT_EQ(report.warning_kinds[k].text, report.warnings[k]);
      EXPECT_NE(std::find(report.lines.begin(), report.lines.end(), "Warning: " + report.warnings[k]),
                report.lines.end());
    }
    EXPECT_EQ(report.warning_kinds[0].code, "not_counts");
    EXPECT_EQ(report.warning_kinds[0].category, WarningCategory::kInput);
    EXPECT_NE(report.warnings[0].find(c.counting_time), std::string::npos) << report.warnings[0];
    EXPECT_EQ(report.warning_kinds[1].code, "negative_values");
    EXPECT_EQ(std::string(WarningCategoryName(report.warning_kinds[1].category)), "result");
    EXPECT_NE(report.warnings[1].find(c.noise_advice), std::string::npos) << report.warnings[1];
    EXPECT_TRUE(report.misfit_checked);
  }
  // No stage ran: no misfit was computed.
  CorrectionOptions none = Options(Method::kClassic);
  none.aberrations = 0;
  EXPECT_FALSE(Correct(pattern, cu, none).report.misfit_checked);
}

TEST(CorrectTest, ADescendingScanComesBackInItsOwnOrder) {
  const Example& e = BundledExample();
  Pattern reversed = e.pattern;
  for (std::vector<double>* column : {&reversed.angle, &reversed.intensity, &reversed.sigma})
    std::reverse(column->begin(), column->end());
  for (Method method : {Method::kClassic, Method::kFiltered}) {
    SCOPED_TRACE(MethodName(method));
    const Correction up = Correct(e.pattern, e.instrument, Options(method));
    Correction down = Correct(reversed, e.instrument, Options(method));
    EXPECT_EQ(down.angle, reversed.angle);
    std::reverse(down.intensity.begin(), down.intensity.end());
    std::reverse(down.sigma.begin(), down.sigma.end());
    EXPECT_EQ(down.intensity, up.intensity);
    EXPECT_EQ(down.sigma, up.sigma);
  }
}

// Choosing what to correct is the same as an instrument without the rest.
TEST(CorrectTest, AberrationsNotChosenAreThoseOfAnInstrumentWithoutThem) {
  const Example& e = BundledExample();
  CorrectionOptions options = Options(Method::kClassic);
  options.aberrations = kKalpha;
  Instrument without = e.instrument;
  without.axial_divergence = 0;
  without.equatorial_angle = 0;
  const Correction chosen = Correct(e.pattern, e.instrument, options);
  const Correction zeroed = Correct(e.pattern, without, Options(Method::kClassic));
  EXPECT_EQ(chosen.intensity, zeroed.intensity);
  EXPECT_EQ(chosen.sigma, zeroed.sigma);
  EXPECT_TRUE(chosen.report.stages[0].ran);
  EXPECT_FALSE(chosen.report.stages[1].ran);
  EXPECT_FALSE(chosen.report.stages[3].ran);
}

TEST(CorrectTest, ARangeCorrectsOnlyThePointsInside) {
  const Example& e = BundledExample();
  CorrectionOptions options = Options(Method::kClassic);
  options.range = AngleRange{40.0, 60.0};
  const Correction c = Correct(e.pattern, e.instrument, options);
  ASSERT_FALSE(c.angle.empty());
  EXPECT_EQ(c.angle.front(), 40.0);
  EXPECT_EQ(c.angle.back(), 60.0);
  EXPECT_EQ(c.angle.size(), 1001u);
}

TEST(CorrectTest, InputThatCannotBeCorrectedIsRefusedWithAReason) {
  const Example& e = BundledExample();
  struct Case {
    const char* name;
    Pattern pattern;
    Instrument instrument;
    CorrectionOptions options;
    std::string message;
  };
  Pattern short_intensities = e.pattern;
  short_intensities.intensity.pop_back();
  Pattern some_errors = e.pattern;
  some_errors.sigma.resize(10);
  Instrument impossible = e.instrument;
  impossible.kalpha2_fraction = 1.0;
  CorrectionOptions empty_range;
  empty_range.range = AngleRange{150, 160};
  CorrectionOptions no_noise;
  no_noise.noise_scale = 0;
  Pattern two{{20, 21}, {5, 6}, {}};
  const Case cases[] = {
      {"lengths",
       short_intensities,
       e.instrument,
       {},
       "The pattern has 5001 angles but 5000 intensities; each point needs both."},
      {"errors",
       some_errors,
       e.instrument,
       {},
       "The pattern has 5001 points but 10 standard errors; give one per point, or none."},
      {"instrument",
       e.pattern,
       impossible,
       {},
       "The fraction of K_alpha_2 intensity (line 2 of instr.txt) is 1; a fraction lies from 0 up to, not "
       "including, 1 (about 0.34 for the common anodes). Correct line 2."},
      {"range", e.pattern, e.instrument, empty_range,
       "No point of data.txt lies between 150 and 160 degrees 2-theta."},
      {"noise scale", e.pattern, e.instrument, no_noise, "The noise scale must be a positive number, not 0."},
      {"two points", two, e.instrument, {}, "Stage 1 needs at least 3 data points; data.txt holds 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Correct(c.pattern, c.instrument, c.options);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// Errors whose weights 1/s^2 overflow or vanish: each method either corrects the pattern or refuses it,
// naming the first point at fault and the value it was given; no result ever holds a number that is not
// finite. The filtered method once handed back every error as nan, and the classic one blamed a
// "standard error 0" that no point had been given.
TEST(CorrectTest, ErrorsBeyondTheWeightsRangeAreRefusedNamingThePointAndItsValue) {
  // 200 points from 30 degrees, 100 counts at the first.
  Pattern base;
  for (int i = 0; i < 200; ++i) {
    base.angle.push_back(30 + 0.02 * i);
    base.intensity.push_back(std::round(100 + 50 * std::sin(0.3 * i)));
  }
  const auto with_errors = [&base](double sigma) {
    Pattern p = base;
    p.sigma.assign(p.angle.size(), sigma);
    return p;
  };
  Pattern one_huge_count = base;
  one_huge_count.intensity[5] = 1e10;
  struct Case {
    const char* name;
    Pattern pattern;
    Method method;
    double counting_time;
    const char* message;  // a regular expression
  };
  const char* const kFarFromOne =
      R"(The standard errors of data\.txt lie around %s \(their median\), beyond what the weights 1/error\^2 of )"
      R"(the correction carry without losing digits \(1e-130 to 1e\+130\)\. Give the intensities and their )"
      R"(errors in a unit that brings the errors nearer to 1\.)";
  char huge[512], tiny[512];
  std::snprintf(huge, sizeof huge, kFarFromOne, R"(1e\+200)");
  std::snprintf(tiny, sizeof tiny, kFarFromOne, "1e-200");
  const Case cases[] = {
      {"classic, errors of 1e200", with_errors(1e200), Method::kClassic, 0, huge},
      {"classic, errors of 1e-200", with_errors(1e-200), Method::kClassic, 0, tiny},
      {"filtered, errors of 1e200", with_errors(1e200), Method::kFiltered, 0, huge},
      {"filtered, errors of 1e-200", with_errors(1e-200), Method::kFiltered, 0, tiny},
      {"classic, counting time 1e308", base, Method::kClassic, 1e308,
       R"(The counting time of 1e\+308 s gives data point 1 \(30 degrees 2-theta, intensity 100\) the )"
       R"(standard error inf, which no correction can use\. Give the counting time per point in seconds\.)"},
      {"filtered, counting time 1e-320", base, Method::kFiltered, 1e-320,
       R"(The counting time of 9\.99989e-321 s gives data point 1 \(30 degrees 2-theta, intensity 100\) )"
       R"(the standard error 1\.00001e\+161, which no correction can use\. .*)"},
      {"filtered, counting time 1e300 and one count of 1e10", one_huge_count, Method::kFiltered, 1e300,
       R"(The counting time of 1e\+300 s gives data point 6 \(30\.1 degrees 2-theta, intensity 1e\+10\) )"
       R"(the standard error inf, which no correction can use\. .*)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CorrectionOptions options = Options(c.method);
    options.counting_time = c.counting_time;
    try {
      const Correction result = Correct(c.pattern, Instrument(), options);
      ADD_FAILURE() << "no error; first error " << result.sigma.front();
    } catch (const Error& error) {
      EXPECT_TRUE(std::regex_match(error.what(), std::regex(c.message))) << error.what();
    }
  }
}

// A pattern with an error column, intensities and errors multiplied by 10^k, comes back multiplied by 10^k
// to the last digits, or is refused for errors beyond 1e+-130 (where 10^150 gave errors 7 times too large
// and 10^-160 errors that are not numbers).
TEST(CorrectTest, ScaledPatternsGiveScaledResultsOrARefusal) {
  Pattern base;
  for (int i = 0; i < 300; ++i) {
    const double angle = 30 + 0.02 * i;
    base.angle.push_back(angle);
    base.intensity.push_back(std::round(100 + 1000 * std::exp(-0.5 * std::pow((angle - 33) / 0.05, 2))));
    base.sigma.push_back(std::sqrt(base.intensity.back()));
  }
  const Instrument cu = Instrument::Preset("Cu");
  for (Method method : {Method::kClassic, Method::kFiltered}) {
    const Correction reference = Correct(base, cu, Options(method));
    for (int k : {-150, -100, -50, 50, 100, 150}) {
      SCOPED_TRACE(std::string(MethodName(method)) + ", 10^" + std::to_string(k));
      const double factor = std::pow(10.0, k);
      Pattern scaled = base;
      for (double& y : scaled.intensity) y *= factor;
      for (double& s : scaled.sigma) s *= factor;
      if (std::abs(k) > 130) {
        EXPECT_THROW(Correct(scaled, cu, Options(method)), Error);
        continue;
      }
      const Correction result = Correct(scaled, cu, Options(method));
      ASSERT_EQ(result.intensity.size(), reference.intensity.size());
      const double top = *std::max_element(reference.intensity.begin(), reference.intensity.end());
      for (std::size_t i = 0; i < result.intensity.size(); ++i) {
        // Rounding in the scaled arithmetic: a few units of the last digit of the largest values.
        ASSERT_NEAR(result.intensity[i] / factor, reference.intensity[i], 1e-12 * top) << i;
        ASSERT_NEAR(result.sigma[i] / factor, reference.sigma[i], 1e-12 * reference.sigma[i]) << i;
      }
    }
  }
}

// The example's strongest line, 10^5 counts sampled every 0.02 degrees, stands above the noise right up
// to the data's Nyquist frequency. Above it a stage's finer grid holds only the resampling's images of
// the line, which once passed for signal: the line's window then chose a gain that notched the K-alpha
// doublet's frequencies, and the line came out with ghosts 0.07 degrees either side, lobes to -6 of its
// errors, and a top 22 % low.
TEST(CorrectTest, FilteredKeepsTheExamplesStrongestLineWithoutRinging) {
  const Example& e = BundledExample();
  const Correction classic = Correct(e.pattern, e.instrument, Options(Method::kClassic));
  const Correction filtered = Correct(e.pattern, e.instrument, Options(Method::kFiltered));
  const auto top = std::max_element(classic.intensity.begin(), classic.intensity.end());
  const std::size_t at = static_cast<std::size_t>(top - classic.intensity.begin());
  EXPECT_NEAR(classic.angle[at], 28.44, 0.03);
  // The filtered line is the line smoothed by the Gaussian the correction states: the classic result
  // smoothed by it point by point (weights of the Gaussian at the points, normalised) is what it should be.
  const double sigma = filtered.resolution[at] / (2 * std::sqrt(2 * std::log(2.0)));
  double sum = 0, weights = 0;
  for (std::size_t i = 0; i < classic.angle.size(); ++i) {
    const double t = (classic.angle[i] - classic.angle[at]) / sigma;
    if (std::fabs(t) > 6) continue;
    sum += std::exp(-0.5 * t * t) * classic.intensity[i];
    weights += std::exp(-0.5 * t * t);
  }
  EXPECT_NEAR(filtered.intensity[at] / (sum / weights), 1.0, 0.03);
  for (std::size_t i = 0; i < filtered.angle.size(); ++i) {
    SCOPED_TRACE(filtered.angle[i]);
    EXPECT_GT(filtered.intensity[i], -3 * filtered.sigma[i]);
  }
}

// The stated response: the unit-area Gaussian of the resolution at the angle, straight between the points;
// the classic method states none. Scans that end anywhere up to 170 degrees get finite values, errors and
// resolutions at every point (a scan ending at 140.0 once got a resolution of -nan at its last point; the
// profile study's ends section runs one to 179.9 degrees, whose grid takes 10 s and 1.2 GB).
TEST(CorrectTest, TheFilteredMethodStatesItsResponse) {
  const Example& e = BundledExample();
  const Correction filtered = Correct(e.pattern, e.instrument, Options(Method::kFiltered));
  const std::size_t i = filtered.angle.size() / 2;
  EXPECT_DOUBLE_EQ(filtered.ResolutionAt(filtered.angle[i]), filtered.resolution[i]);
  const double between = 0.5 * (filtered.angle[i] + filtered.angle[i + 1]);
  EXPECT_NEAR(filtered.ResolutionAt(between), 0.5 * (filtered.resolution[i] + filtered.resolution[i + 1]),
              1e-12);
  const double w = filtered.resolution[i];
  std::vector<double> offsets;
  for (int k = -400; k <= 400; ++k) offsets.push_back(k * w / 100);
  const std::vector<double> g = filtered.Response(filtered.angle[i], offsets);
  double area = 0;
  for (double v : g) area += v * w / 100;
  EXPECT_NEAR(area, 1.0, 1e-6);
  EXPECT_NEAR(filtered.Response(filtered.angle[i], {0.5 * w})[0] / g[400], 0.5, 1e-12);  // FWHM w
  const Correction classic = Correct(e.pattern, e.instrument, Options(Method::kClassic));
  EXPECT_THROW(classic.ResolutionAt(40), Error);

  for (double last : {120.0, 140.0, 150.0, 170.0}) {
    SCOPED_TRACE(last);
    Pattern p;
    for (int k = 0;; ++k) {
      const double a = 20 + 0.02 * k;
      if (a > last + 1e-9) break;
      p.angle.push_back(a);
      const double line = 3000 * std::exp(-std::pow((a - 60) / 0.1, 2)) +
                          800 * std::exp(-std::pow((a - last + 0.5) / 0.3, 2));
      p.intensity.push_back(std::round(200 + line + std::sqrt(200 + line) * std::sin(k * 12.9898)));
    }
    const Correction c = Correct(p, Instrument::Preset("Cu"), Options(Method::kFiltered));
    for (std::size_t k = 0; k < c.angle.size(); ++k) {
      ASSERT_TRUE(std::isfinite(c.intensity[k]) && std::isfinite(c.sigma[k]) &&
                  std::isfinite(c.resolution[k]))
          << c.angle[k];
    }
  }
}

// One absurd count (a detector glitch, a corrupted line) beside a line on a background of 200 counts: the
// filtered method's error column stays finite and positive beside it, and its gains (the stated resolution)
// are those it chooses for a spike of 10^26 however large the spike is. A running sum across the spike once
// made the errors after it infinite, and noise powers beyond a float's range once made the gains follow the
// spike.
TEST(CorrectTest, FilteredErrorsAndGainsSurviveAHugeCount) {
  Instrument slits;
  slits.kalpha1_width = slits.kalpha2_fraction = slits.axial_divergence = slits.equatorial_angle = 0;
  slits.source_width = 0.04;
  slits.receiving_slit_width = 0.2;
  slits.penetration_depth = 0.37;
  std::vector<double> reference;
  for (const double spike : {2e26, 2e35, 2e60}) {
    SCOPED_TRACE(spike);
    Pattern pattern;
    for (int i = 0; i < 40; ++i) {
      pattern.angle.push_back(60 + 0.01 * i);
      const double line = 5000 * std::exp(-std::pow((0.01 * i - 0.27) / 0.03, 2));
      pattern.intensity.push_back(i == 7 ? spike : std::round(200 + line));
    }
    const Correction c = Correct(pattern, slits, Options(Method::kFiltered));
    for (std::size_t i = 0; i < c.angle.size(); ++i) {
      SCOPED_TRACE(c.angle[i]);
      EXPECT_TRUE(std::isfinite(c.intensity[i]));
      EXPECT_TRUE(std::isfinite(c.sigma[i]) && c.sigma[i] > 0);
    }
    if (reference.empty()) reference = c.resolution;
    EXPECT_EQ(c.resolution, reference);
  }
}

}  // namespace
}  // namespace tarnix

namespace tarnix {
namespace {

// The plan knows every stage's grid before the correction runs: the lengths the stages then lay.
TEST(PlanCorrectionTest, PredictsEveryStagesGrid) {
  const Example& e = BundledExample();
  Instrument all_five = e.instrument;
  all_five.source_width = 0.04;
  all_five.receiving_slit_width = 0.2;
  all_five.penetration_depth = 0.05;
  Instrument no_spectral = e.instrument;
  no_spectral.kalpha1_width = 0;
  no_spectral.kalpha2_fraction = 0;
  const struct {
    const char* name;
    Instrument instrument;
    Method method;
  } cases[] = {
      {"bundled example, classic", e.instrument, Method::kClassic},
      {"bundled example, filtered", e.instrument, Method::kFiltered},
      {"all five stages, filtered", all_five, Method::kFiltered},
      {"without the spectral lines", no_spectral, Method::kClassic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CorrectionPlan plan = PlanCorrection(e.pattern, c.instrument, Options(c.method));
    const Correction done = Correct(e.pattern, c.instrument, Options(c.method));
    for (int s = 0; s < 5; ++s)
      EXPECT_EQ(plan.grid_length[s], done.report.stages[static_cast<std::size_t>(s)].grid_length) << s + 1;
    EXPECT_GT(plan.peak_bytes, 8u * 4u * *std::max_element(plan.grid_length, plan.grid_length + 5));
  }
}

// A grid beyond the limit in a late stage is refused before the first stage has run.
TEST(PlanCorrectionTest, AGridBeyondTheLimitIsRefusedBeforeAnyStage) {
  const Example& e = BundledExample();
  Instrument deep = e.instrument;
  deep.penetration_depth = 1e7;  // stage 3 extends the pattern by 20 * 1e7 / 185 on its scale
  std::vector<std::string> lines;
  CorrectionOptions options = Options(Method::kClassic);
  options.on_line = [&lines](const std::string& line) { lines.push_back(line); };
  try {
    Correct(e.pattern, deep, options);
    ADD_FAILURE() << "no refusal";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Stage 3 would need a grid of ", 0), 0u) << error.what();
  }
  EXPECT_EQ(lines, std::vector<std::string>()) << "a stage ran first";
  EXPECT_EQ(PlanCorrection(e.pattern, deep, options).grid_length[0], 16384u);
}

}  // namespace
}  // namespace tarnix

namespace tarnix {
namespace {

// An evenly stepped pattern of one line on a background, counts without noise.
Pattern EvenPattern(double low, double high, std::size_t n) {
  Pattern p;
  for (std::size_t i = 0; i < n; ++i) {
    const double angle = low + (high - low) * static_cast<double>(i) / static_cast<double>(n - 1);
    p.angle.push_back(angle);
    p.intensity.push_back(std::round(100 + 1000 * std::exp(-std::pow((angle - 60) / 0.3, 2))));
  }
  return p;
}

// Near 180 degrees the spectral scale crowds a scan's last steps, near 0 the axial scale its first ones:
// the points whose steps alone would make a grid longer than 2^22 points are left out with a warning, and
// the rest is corrected exactly as a scan of its own. A scan to 179 degrees needs no such cut.
TEST(PlanCorrectionTest, TheCrowdedEndsNear0And180AreLeftOut) {
  const Instrument cu = Instrument::Preset("Cu");
  const struct {
    const char* name;
    double low, high;
    std::size_t points;
    Method method;
    bool cut_low, cut_high;
  } cases[] = {
      {"8000 points from 20 to 179.98 degrees, classic", 20, 179.98, 8000, Method::kClassic, false, true},
      {"the same, filtered", 20, 179.98, 8000, Method::kFiltered, false, true},
      {"10000 points from 0.01 to 100 degrees", 0.01, 100, 10000, Method::kClassic, true, false},
      {"8000 points from 20 to 179 degrees", 20, 179, 8000, Method::kClassic, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pattern pattern = EvenPattern(c.low, c.high, c.points);
    const CorrectionPlan plan = PlanCorrection(pattern, cu, Options(c.method));
    const Correction done = Correct(pattern, cu, Options(c.method));
    for (int s = 0; s < 5; ++s) {
      const std::uint32_t length = done.report.stages[static_cast<std::size_t>(s)].grid_length;
      EXPECT_LE(length, 1u << 22) << s + 1;
      EXPECT_EQ(plan.grid_length[s], length) << s + 1;
    }
    ASSERT_FALSE(done.angle.empty());
    const auto first = std::find(pattern.angle.begin(), pattern.angle.end(), done.angle.front());
    ASSERT_NE(first, pattern.angle.end());
    const std::size_t from = static_cast<std::size_t>(first - pattern.angle.begin());
    const std::size_t to = from + done.angle.size();
    ASSERT_LE(to, pattern.angle.size());
    EXPECT_EQ(done.angle, std::vector<double>(pattern.angle.begin() + from, pattern.angle.begin() + to));
    EXPECT_EQ(from > 0, c.cut_low);
    EXPECT_EQ(to < pattern.angle.size(), c.cut_high);
    const bool warned =
        std::any_of(done.report.warnings.begin(), done.report.warnings.end(),
                    [](const std::string& w) { return w.find("left out") != std::string::npos; });
    EXPECT_EQ(warned, c.cut_low || c.cut_high);
    if (!warned) continue;
    // Few points go: only the last (or first) few tenths of a degree.
    EXPECT_LT(pattern.angle.size() - done.angle.size(), 50u);
    char named[64];
    std::snprintf(named, sizeof named, "the %zu points from %.10g to %.10g degrees 2-theta are left out",
                  pattern.angle.size() - done.angle.size(),
                  c.cut_low ? pattern.angle.front() : pattern.angle[to],
                  c.cut_low ? pattern.angle[from - 1] : pattern.angle.back());
    EXPECT_NE(done.report.warnings.front().find(named), std::string::npos) << done.report.warnings.front();
    Pattern rest;
    rest.angle = done.angle;
    rest.intensity.assign(pattern.intensity.begin() + from, pattern.intensity.begin() + to);
    const Correction alone = Correct(rest, cu, Options(c.method));
    EXPECT_EQ(done.intensity, alone.intensity);
    EXPECT_EQ(done.sigma, alone.sigma);
  }
}

}  // namespace
}  // namespace tarnix

namespace tarnix {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif

// The peak resident memory of the program correcting `file` by `method`, in bytes; 0 when the run failed.
// A small Python process starts the program and reads its children's peak: a child started from this
// test's process directly would inherit the test's own peak (the kernel keeps a process's peak across
// exec), and the test has run large corrections before.
std::uint64_t MeasuredPeak(const std::string& file, const char* method) {
  const std::string command =
      "python3 -c 'import resource, subprocess, sys; "
      "subprocess.run(sys.argv[1:], stderr=subprocess.DEVNULL, check=True); "
      "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' '" TARNIX_EXECUTABLE
      "' --anode Cu --method " +
      std::string(method) + " -o '" + file + ".out' '" + file + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  unsigned long long kib = 0;
  const bool read = std::fscanf(pipe, "%llu", &kib) == 1;
  const int status = pclose(pipe);
  return read && status == 0 ? kib * 1024 : 0;
}

// The -j budget claims PlanCorrection's estimate for each file: it must be near what a run takes, for a
// pattern whose grid dominates (8000 points to 178 degrees, 2^20 grid points) and for one whose points
// weigh in (10^5 points to 160 degrees), by either method.
TEST(PlanCorrectionTest, PeakMemoryIsEstimatedWithinAQuarter) {
  if (kInstrumented) GTEST_SKIP() << "a sanitizer's shadow memory is no run's own";
  const Instrument cu = Instrument::Preset("Cu");
  const struct {
    const char* name;
    double high;
    std::size_t points;
  } sizes[] = {{"8000 points to 178 degrees", 178, 8000}, {"10^5 points to 160 degrees", 160, 100000}};
  tarnix_test::WorkDir dir;
  for (const auto& size : sizes) {
    const Pattern pattern = EvenPattern(20, size.high, size.points);
    std::string text;
    for (std::size_t i = 0; i < pattern.angle.size(); ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "%.6f %.0f\n", pattern.angle[i], pattern.intensity[i]);
      text += line;
    }
    dir.Write("scan.xy", text);
    for (Method method : {Method::kClassic, Method::kFiltered}) {
      SCOPED_TRACE(std::string(size.name) + ", " + MethodName(method));
      const double estimate = static_cast<double>(PlanCorrection(pattern, cu, Options(method)).peak_bytes);
      const double measured = static_cast<double>(MeasuredPeak(dir.File("scan.xy"), MethodName(method)));
      ASSERT_GT(measured, 0.0) << "the run failed";
      EXPECT_LT(std::fabs(estimate - measured), 0.25 * measured) << estimate << " estimated, " << measured;
    }
  }
}

}  // namespace
}  // namespace tarnix
