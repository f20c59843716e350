// The warnings about the result that only the instrument and the steps explain: lobes below zero beside
// the lines (an instrument that does not fit the pattern) and steps too coarse for the instrument's
// profile.
#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "misfit_cases.h"
#include "tarnix/tarnix.h"

namespace tarnix {
namespace {

// The lowest height (counts) from which the filtered method warns of the case's wrong instrument on all
// 50 realisations of tools/misfit_study.cpp: a Mo tube taken for Cu always (lobes of 60 to 75 % of the
// lines), the built-in geometry and a Co tube from 10^4 counts (lobes of 20 to 25 % and 8 to 28 %; at
// 10^3 counts the noise hides a third of them).
double ReliableFrom(const std::string& name) {
  if (name.find("Mo lines") != std::string::npos) return 1e3;
  return 1e4;
}

// A wrong anode and a wrong geometry fire where their lobes stand clear of the noise; the instrument that
// made the pattern never does, with either method.
TEST(MisfitCheckTest, FiresOnAWrongInstrumentAndOnlyThen) {
  for (const misfit_cases::Case& c : misfit_cases::Cases()) {
    for (const double height : {1e3, 1e4, 1e5}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << height << " counts");
      if (!c.wrong) {
        EXPECT_EQ(misfit_cases::Run(c, height, "filtered", 1, 3).warned, 0);
        EXPECT_EQ(misfit_cases::Run(c, height, "classic", 1, 3).warned, 0);
      } else if (height >= ReliableFrom(c.name)) {
        EXPECT_EQ(misfit_cases::Run(c, height, "filtered", 1, 3).warned, 3);
      }
    }
  }
}

// Angles from 20 degrees in `step`s to 120, a line at 55 degrees on a background.
Pattern Stepped(double step) {
  Pattern p;
  for (double a = 20; a <= 120 + 1e-9; a += step) {
    p.angle.push_back(a);
    p.intensity.push_back(std::round(200 + 5000 * std::exp(-std::pow((a - 55) / 0.1, 2))));
  }
  return p;
}

// The classic method's warning: the instrument passes more than half of the finest detail the steps show.
// The filtered method's: the Gaussian the steps force doubles a line as narrow as the instrument.
bool WarnsOfSteps(const Correction& c) {
  for (const std::string& warning : c.report.warnings) {
    if (warning.find("so the correction has next to nothing to restore") != std::string::npos) return true;
    if (warning.find("the narrowest the steps carry") != std::string::npos) return true;
  }
  return false;
}

// The Cu preset with the built-in geometry: a profile 0.039 degrees wide at 50 degrees, whose transform
// falls to one half at 6.4 cycles per degree, so that steps up to 0.078 degrees show what it blurs: the
// classic method warns from there. The filtered method leaves a Gaussian of at least 2.5 steps, which
// doubles a line 0.039 degrees wide from steps of some 0.027 degrees: it warns from there, where the steps
// cost the result its detail (a step of 0.05 degrees widened such lines by 30 to 50 % with the sharp gain,
// unwarned).
TEST(StepCheckTest, StepsTooCoarseForTheProfileAreWarnedOf) {
  const Instrument cu = Instrument::Preset("Cu");
  const struct {
    Method method;
    double step;
    bool warned;
  } cases[] = {{Method::kClassic, 0.01, false},  {Method::kClassic, 0.02, false},
               {Method::kClassic, 0.05, false},  {Method::kClassic, 0.1, true},
               {Method::kClassic, 20, true},     {Method::kFiltered, 0.01, false},
               {Method::kFiltered, 0.02, false}, {Method::kFiltered, 0.03, true},
               {Method::kFiltered, 0.05, true},  {Method::kFiltered, 0.1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(MethodName(c.method)) + " " + std::to_string(c.step));
    Pattern p = Stepped(c.step);
    if (c.step == 20) {
      p.angle = {30, 50, 70};
      p.intensity = {100, 200, 150};
    }
    CorrectionOptions options;
    options.method = c.method;
    EXPECT_EQ(WarnsOfSteps(Correct(p, cu, options)), c.warned);
  }
  CorrectionOptions classic;
  classic.method = Method::kClassic;
  const Correction coarse = Correct(Stepped(0.1), cu, classic);
  ASSERT_TRUE(WarnsOfSteps(coarse));
  for (const std::string& warning : coarse.report.warnings) {
    if (warning.find("next to nothing to restore") == std::string::npos) continue;
    EXPECT_NE(warning.find("A step of 0.078 degrees or finer"), std::string::npos) << warning;
  }
  const Correction filtered = Correct(Stepped(0.05), cu);
  ASSERT_TRUE(WarnsOfSteps(filtered));
  for (const std::string& warning : filtered.report.warnings) {
    if (warning.find("the narrowest the steps carry") == std::string::npos) continue;
    EXPECT_NE(warning.find("the pattern's step of 0.05 degrees"), std::string::npos) << warning;
    EXPECT_NE(warning.find("A step of 0.0072 degrees or finer would keep that to 10 %"), std::string::npos)
        << warning;
  }
}

}  // namespace
}  // namespace tarnix
