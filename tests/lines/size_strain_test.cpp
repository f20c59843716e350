// Size and strain from hand-made line tables whose breadths follow known size and strain parts: the
// double-Voigt against its truth, the Voigt model beside it, the bounds' rule, the refusals, and the
// model's option through the real tarnix (its usage errors are in lines_test.cpp's table).
#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lines/voigt.h"
#include "support/run_tarnix.h"
#include "tarnix/tarnix.h"
#include "voigt_profile.h"

namespace tarnix_test {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = kPi / 180;
constexpr double kCuKalpha1 = 1.54051;  // Angstrom
constexpr double kLambdaNm = kCuKalpha1 / 10;

// Breadths in reciprocal units (nm^-1) against s = 2 sin(theta) / lambda: the size's Lorentzian and
// Gaussian parts, and the strains e_L and e_G, whose breadths are 2 e s.
struct Truth {
  double size_lorentz = 0, size_gauss = 0, strain_lorentz = 0, strain_gauss = 0;
};

// The lines of a fluorite-like cubic powder (a = 5.411 Angstrom) with the widths `t` gives, a resolution of
// `resolution` degrees and errors of `lorentz_error` and `gauss_error` degrees on the Lorentzian and the
// Gaussian FWHM (with `relative`, those fractions of the true Lorentzian FWHM plus the resolution and of
// the true Gaussian FWHM, as a fit's errors grow with the width); with `random`, the widths drawn about
// the truth with those errors (within three of them, as the line table flags the rest).
std::vector<tarnix::Line> Table(const Truth& t, double resolution, double lorentz_error, double gauss_error,
                                std::mt19937_64* random = nullptr, bool relative = false) {
  std::normal_distribution<double> standard;
  const auto normal = [&standard](std::mt19937_64& r) {
    for (;;) {
      const double z = standard(r);
      if (std::fabs(z) < 3) return z;
    }
  };
  std::vector<tarnix::Line> lines;
  for (int sum : {3, 4, 8, 11, 12, 16, 19, 20, 24, 27, 32, 35}) {
    const double sine = kLambdaNm * 10 * std::sqrt(static_cast<double>(sum)) / (2 * 5.411);
    const double theta = std::asin(sine), s = 2 * sine / kLambdaNm;
    const double to_degrees = kLambdaNm / std::cos(theta) / kDegree;  // reciprocal breadth -> degrees 2-theta
    const double lorentz = (t.size_lorentz + 2 * t.strain_lorentz * s) * to_degrees;
    const double gauss = std::hypot(t.size_gauss, 2 * t.strain_gauss * s) * to_degrees;
    tarnix::Line l;
    l.position = 2 * theta / kDegree;
    l.lorentzian_fwhm = lorentz / tarnix::kLorentzianBreadthPerFwhm;
    l.sample_gaussian_fwhm = gauss / tarnix::kGaussianBreadthPerFwhm;
    l.resolution = resolution;
    l.gaussian_fwhm = std::hypot(l.sample_gaussian_fwhm, resolution);
    l.lorentzian_fwhm_error = relative ? lorentz_error * (l.lorentzian_fwhm + resolution) : lorentz_error;
    l.gaussian_fwhm_error = relative ? gauss_error * l.gaussian_fwhm : gauss_error;
    l.sample_gaussian_fwhm_error = l.gaussian_fwhm_error;
    if (random != nullptr) {
      l.lorentzian_fwhm += l.lorentzian_fwhm_error * normal(*random);
      l.gaussian_fwhm += l.gaussian_fwhm_error * normal(*random);
      l.sample_gaussian_fwhm = std::sqrt(std::max(l.gaussian_fwhm * l.gaussian_fwhm - resolution * resolution, 0.0));
    }
    l.integral_breadth = l.fwhm = l.lorentzian_fwhm + l.gaussian_fwhm;
    l.integral_breadth_error = l.fwhm_error = std::hypot(lorentz_error, gauss_error);
    lines.push_back(l);
  }
  return lines;
}

tarnix::SizeStrain Analyse(const std::vector<tarnix::Line>& lines, tarnix::SizeStrainModel model,
                           tarnix::FrontEnd front_end = tarnix::FrontEnd::kCommandLine) {
  tarnix::SizeStrainOptions options;
  options.wavelength = kCuKalpha1;
  options.model = model;
  options.front_end = front_end;
  return tarnix::SizeAndStrain(lines, options);
}

// The integral breadth of a Voigt from its parts' integral breadths, as 1 / the height of the unit-area
// profile from the reference implementation (independent of tarnix::VoigtBreadth).
double ReferenceBreadth(double gauss, double lorentz) {
  if (gauss == 0) return lorentz;
  return 1 / voigt_profile::Voigt(0, gauss / tarnix::kGaussianBreadthPerFwhm, lorentz / tarnix::kLorentzianBreadthPerFwhm);
}

bool Mentions(const std::vector<std::string>& warnings, const std::string& text) {
  for (const std::string& w : warnings) {
    if (w.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(DoubleVoigtTest, ExactBreadthsGiveTheirSizesAndStrainParts) {
  struct Case {
    const char* name;
    Truth truth;
  };
  const Case cases[] = {
      // 100 nm of Lorentzian size (D_V = 100, D_A = 50 nm), Gaussian and Lorentzian strain.
      {"Lorentzian size, both strains", {1 / 100.0, 0, 1e-3, 5e-4}},
      // Both size parts: D_A = 40 nm and a Gaussian size part as broad as a 60 nm one.
      {"both size parts, Gaussian strain", {1 / 80.0, 1 / 60.0, 0, 8e-4}},
      {"Gaussian size, Lorentzian strain", {0, 1 / 30.0, 2e-3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Truth& t = c.truth;
    // Errors of 1e-6 degrees: the squares' correction for the fits' variance is 1e-12 square degrees, far
    // below the tolerances.
    const tarnix::SizeStrain r = Analyse(Table(t, 0.05, 1e-6, 1e-6), tarnix::SizeStrainModel::kDoubleVoigt);
    EXPECT_EQ(r.model, tarnix::SizeStrainModel::kDoubleVoigt);
    EXPECT_EQ(r.lines_used, 12);
    ASSERT_TRUE(r.size_determined) << r.Summary();
    EXPECT_NEAR(r.size, 1 / ReferenceBreadth(t.size_gauss, t.size_lorentz), 1e-4 * r.size);
    EXPECT_EQ(r.area_size_determined, t.size_lorentz > 0) << r.Summary();
    if (t.size_lorentz > 0) EXPECT_NEAR(r.area_size, 1 / (2 * t.size_lorentz), 1e-4 * r.area_size);
    EXPECT_EQ(r.strain_gaussian_determined, t.strain_gauss > 0) << r.Summary();
    EXPECT_NEAR(r.strain_gaussian, t.strain_gauss, 1e-4 * t.strain_gauss + 1e-7);
    EXPECT_EQ(r.strain_lorentzian_determined, t.strain_lorentz > 0) << r.Summary();
    EXPECT_NEAR(r.strain_lorentzian, t.strain_lorentz, 1e-4 * t.strain_lorentz + 1e-7);
    ASSERT_TRUE(r.strain_determined);
    EXPECT_NEAR(r.strain, ReferenceBreadth(t.strain_gauss, t.strain_lorentz), 1e-4 * r.strain);
    EXPECT_NE(r.Summary().find("(double-Voigt, 12 of 12 lines)"), std::string::npos) << r.Summary();
    EXPECT_EQ(r.Summary().find("nan"), std::string::npos) << r.Summary();
  }
}

TEST(DoubleVoigtTest, AGaussianStrainGivesTheSameStrainInBothModels) {
  // Lorentzian size, Gaussian strain: what the Voigt model assumes. Both models give one size and one
  // strain, the double-Voigt's Lorentzian strain and Gaussian size near 0.
  std::mt19937_64 random(5);
  const std::vector<tarnix::Line> lines = Table({1 / 50.0, 0, 0, 1e-3}, 0.05, 1e-4, 1e-4, &random);
  const tarnix::SizeStrain voigt = Analyse(lines, tarnix::SizeStrainModel::kVoigt);
  const tarnix::SizeStrain dv = Analyse(lines, tarnix::SizeStrainModel::kDoubleVoigt);
  ASSERT_TRUE(voigt.size_determined && voigt.strain_determined && dv.size_determined &&
              dv.strain_gaussian_determined) << voigt.Summary() << "\n" << dv.Summary();
  EXPECT_EQ(voigt.strain_gaussian, voigt.strain);
  EXPECT_FALSE(voigt.strain_lorentzian_determined || voigt.area_size_determined);
  // The models fit different lines to the same breadths; they agree within their errors.
  EXPECT_NEAR(dv.strain_gaussian, voigt.strain, 2 * dv.strain_gaussian_error);
  EXPECT_NEAR(voigt.strain, 1e-3, 3 * voigt.strain_error);
  EXPECT_NEAR(dv.size, voigt.size, 2 * dv.size_error);
  EXPECT_LT(dv.strain_lorentzian, 3 * dv.strain_lorentzian_error + dv.strain_lorentzian_bound);
  EXPECT_FALSE(Mentions(voigt.warnings, "double-voigt")) << voigt.warnings.size();
}

TEST(DoubleVoigtTest, TheVoigtModelNamesTheDoubleVoigtWhenItsResidualsCallForIt) {
  struct Case {
    const char* name;
    Truth truth;
    tarnix::FrontEnd front_end;
    const char* cause;
    const char* option;
  };
  const Case cases[] = {
      {"Lorentzian strain", {1 / 100.0, 0, 1e-3, 5e-4}, tarnix::FrontEnd::kCommandLine,
       "a Lorentzian strain read as size is the likely cause", "(--size-strain double-voigt)"},
      {"Lorentzian strain, Python", {1 / 100.0, 0, 1e-3, 5e-4}, tarnix::FrontEnd::kPython,
       "a Lorentzian strain read as size is the likely cause", "(model=\"double-voigt\")"},
      {"Gaussian size", {1 / 100.0, 1 / 80.0, 0, 5e-4}, tarnix::FrontEnd::kCommandLine,
       "a Gaussian part of the size broadening read as strain is the likely cause", "(--size-strain double-voigt)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(3);
    const tarnix::SizeStrain r =
        Analyse(Table(c.truth, 0.05, 1e-3, 1e-3, &random), tarnix::SizeStrainModel::kVoigt, c.front_end);
    ASSERT_TRUE(Mentions(r.warnings, c.cause)) << (r.warnings.empty() ? "" : r.warnings[0]);
    EXPECT_TRUE(Mentions(r.warnings, c.option));
  }
}

// A bound must lie beyond the truth in 19 of 20 cases: over many noisy tables near the limit of detection,
// count the bounds on the wrong side of the truth.
TEST(DoubleVoigtTest, BoundsLieBelowTheTruthInFewerThanOneCaseInTwenty) {
  struct Case {
    const char* name;
    tarnix::SizeStrainModel model;
    Truth truth;
    double relative_error;  // of every width, where the truth is about two errors of its estimate
  };
  // With weights from each line's measured Gaussian width, the first case's strain was bounded in 338 of
  // the 400 tables and the bound lay below the truth in 77.
  const Case cases[] = {
      {"Voigt, Gaussian strain", tarnix::SizeStrainModel::kVoigt, {1 / 100.0, 0, 0, 1.5e-4}, 0.2},
      {"Voigt, size", tarnix::SizeStrainModel::kVoigt, {1 / 2000.0, 0, 0, 5e-4}, 0.1},
      {"double-Voigt, Gaussian strain", tarnix::SizeStrainModel::kDoubleVoigt, {1 / 100.0, 0, 1e-3, 5e-4}, 0.3},
      {"double-Voigt, Lorentzian strain", tarnix::SizeStrainModel::kDoubleVoigt, {1 / 100.0, 0, 1e-3, 5e-4}, 0.2},
  };
  const int kTables = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(17);
    int bounds = 0, below = 0;
    for (int k = 0; k < kTables; ++k) {
      const tarnix::SizeStrain r =
          Analyse(Table(c.truth, 0.05, c.relative_error, c.relative_error, &random, true), c.model);
      bool bounded = false, under = false;
      if (std::string(c.name).find("size") != std::string::npos) {
        bounded = !r.size_determined;
        under = bounded && r.size_bound > 1 / c.truth.size_lorentz;
      } else if (std::string(c.name).find("Lorentzian") != std::string::npos) {
        bounded = !r.strain_lorentzian_determined;
        under = bounded && r.strain_lorentzian_bound < c.truth.strain_lorentz;
      } else {
        bounded = !r.strain_gaussian_determined;
        under = bounded && r.strain_gaussian_bound < c.truth.strain_gauss;
      }
      bounds += bounded;
      below += under;
    }
    // The cases are set where bounds are common, or the count says nothing.
    EXPECT_GT(bounds, kTables / 10);
    // 5 % of 400 is 20, with a binomial spread of 4.4: 30 is two spreads above.
    EXPECT_LE(below, 30) << bounds << " bounds";
  }
}

TEST(DoubleVoigtTest, SummaryForm) {
  tarnix::SizeStrain r;
  r.model = tarnix::SizeStrainModel::kDoubleVoigt;
  r.size_determined = r.area_size_determined = r.strain_determined = r.strain_gaussian_determined = true;
  r.size = 98.2;
  r.size_error = 4.1;
  r.area_size = 49.46;
  r.area_size_error = 1.23;
  r.strain = 1.21e-3;
  r.strain_error = 0.04e-3;
  r.strain_gaussian = 5.1e-4;
  r.strain_gaussian_error = 0.4e-4;
  r.strain_lorentzian_bound = 3.04e-4;
  r.lines_used = 14;
  r.lines_total = 15;
  EXPECT_EQ(r.Summary(),
            "size = 98.2 ± 4.1 nm, area-weighted 49.5 ± 1.2 nm, strain = 1.210e-3 ± 0.040e-3: Gaussian 5.10e-4 ± "
            "0.40e-4, Lorentzian < 3.0e-4 (double-Voigt, 14 of 15 lines)");
}

TEST(DoubleVoigtTest, RefusesLinesWhoseWidthsCannotBe) {
  struct Case {
    const char* name;
    void (*spoil)(tarnix::Line*);
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {"NaN Lorentzian", [](tarnix::Line* l) { l->lorentzian_fwhm = NAN; }, "its Lorentzian FWHM is nan"},
      {"infinite Gaussian error", [](tarnix::Line* l) { l->gaussian_fwhm_error = INFINITY; },
       "its Gaussian FWHM's error is inf"},
      {"negative error", [](tarnix::Line* l) { l->lorentzian_fwhm_error = -1e-3; },
       "its Lorentzian FWHM's error is negative"},
      {"negative Gaussian", [](tarnix::Line* l) { l->gaussian_fwhm = -0.06; }, "its Gaussian FWHM is negative"},
      {"NaN resolution", [](tarnix::Line* l) { l->resolution = NAN; }, "its resolution is nan"},
      {"Lorentzian 5 errors below 0", [](tarnix::Line* l) { l->lorentzian_fwhm = -5 * l->lorentzian_fwhm_error; },
       "lies more than 3 of its errors"},
      {"Lorentzian 1.5 errors below 0", [](tarnix::Line* l) { l->lorentzian_fwhm = -1.5 * l->lorentzian_fwhm_error; },
       ""},
      {"a flagged line's NaN is left out",
       [](tarnix::Line* l) {
         l->lorentzian_fwhm = NAN;
         l->flags = tarnix::kLinePoorFit;
         l->note = "poor fit";
       },
       ""},
  };
  for (tarnix::SizeStrainModel model : {tarnix::SizeStrainModel::kVoigt, tarnix::SizeStrainModel::kDoubleVoigt}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<tarnix::Line> lines = Table({1 / 100.0, 0, 1e-3, 5e-4}, 0.05, 1e-3, 1e-3);
      c.spoil(&lines[3]);
      const std::string named = "The line at " + std::to_string(lines[3].position).substr(0, 7);
      try {
        const tarnix::SizeStrain r = Analyse(lines, model);
        EXPECT_STREQ(c.message, "") << r.Summary();
        EXPECT_EQ(r.Summary().find("nan"), std::string::npos) << r.Summary();
      } catch (const tarnix::Error& e) {
        EXPECT_NE(std::string(c.message), "") << e.what();
        EXPECT_EQ(std::string(e.what()).rfind(named, 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
    }
  }
  // The double-Voigt fits two straight lines: two lines are too few.
  const std::vector<tarnix::Line> all = Table({1 / 100.0, 0, 1e-3, 5e-4}, 0.05, 1e-3, 1e-3);
  try {
    Analyse({all[0], all[5]}, tarnix::SizeStrainModel::kDoubleVoigt);
    ADD_FAILURE() << "two lines gave a double-Voigt";
  } catch (const tarnix::Error& e) {
    EXPECT_STREQ(e.what(), "Too few lines for a double-Voigt analysis: 2 of 2 are fit for it, and it needs at least 3.");
  }
}

TEST(DoubleVoigtCommandTest, TheModelIsChosenOnTheCommandLine) {
  WorkDir dir;
  dir.Write("data.txt", SourceFile("examples/data.txt"));
  dir.Write("instr.txt", SourceFile("examples/instr.txt"));
  const RunResult run = dir.Run("1\n", "", "--method filtered --lines --size-strain double-voigt");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::regex_search(run.err, std::regex("\nsize [=>] [^\n]*, area-weighted [^\n]*, strain [=<] [^\n]*: "
                                                    "Gaussian [^\n]*, Lorentzian [^\n]* \\(double-Voigt, [0-9]+ of "
                                                    "[0-9]+ lines\\)\n")))
      << run.err;
  EXPECT_NE(dir.Read("tarnix.lines.csv").find("(double-Voigt, "), std::string::npos);
}

}  // namespace
}  // namespace tarnix_test
