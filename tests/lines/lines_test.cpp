// The lines of corrected patterns: the Voigt profile, the line table (found, grouped, fitted, flagged),
// size and strain, and --lines run through the real tarnix.
#include <gsl/gsl_integration.h>

#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "datafiles/lines_file.h"
#include "gtest/gtest.h"
#include "lines/group_fit.h"
#include "lines/voigt.h"
#include "support/run_tarnix.h"
#include "tarnix/tarnix.h"
#include "voigt_profile.h"

namespace tarnix_test {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = kPi / 180;
constexpr double kCuKalpha1 = 1.54051;  // Angstrom

// The Voigt profile as the convolution integral of a Gaussian and a Lorentzian, by GSL's adaptive
// quadrature: the reference for tarnix::Voigt. In phi = atan(t / gamma) the Lorentzian's mass element is
// dphi / pi, so the integral has no tails; the breaks are where the Gaussian's centre and its 8-sigma
// ends fall.
double QuadratureVoigt(double x, double gaussian, double lorentzian) {
  struct Args {
    double x, s, h;
  } args{x, gaussian / (2 * std::sqrt(2 * std::log(2.0))), lorentzian / 2};
  gsl_function f{[](double phi, void* p) {
                   const Args& a = *static_cast<Args*>(p);
                   const double u = (a.x - a.h * std::tan(phi)) / a.s;
                   return std::exp(-0.5 * u * u) / (a.s * std::sqrt(2 * kPi)) / kPi;
                 },
                 &args};
  double breaks[5] = {-kPi / 2, std::atan((x - 8 * args.s) / args.h), std::atan(x / args.h),
                      std::atan((x + 8 * args.s) / args.h), kPi / 2};
  gsl_integration_workspace* work = gsl_integration_workspace_alloc(4000);
  double result = 0, error = 0;
  gsl_integration_qagp(&f, breaks, 5, 0.0, 1e-12, 4000, work, &result, &error);
  gsl_integration_workspace_free(work);
  return result;
}

TEST(VoigtTest, MatchesTheConvolutionIntegral) {
  const double shapes[][2] = {{1.0, 0.05}, {1.0, 0.5}, {1.0, 1.0}, {0.3, 1.0}, {0.05, 1.0}};
  for (const auto& shape : shapes) {
    const double top = QuadratureVoigt(0, shape[0], shape[1]);
    for (double x : {0.0, 0.2, 0.7, 1.5, 4.0, 20.0}) {
      SCOPED_TRACE("G " + std::to_string(shape[0]) + " L " + std::to_string(shape[1]) + " x " + std::to_string(x));
      // The quadrature's own tolerance is 1e-12 relative; libcerf's w(z) about 1e-13.
      EXPECT_NEAR(tarnix::Voigt(x, shape[0], shape[1]), QuadratureVoigt(x, shape[0], shape[1]), 1e-9 * top);
    }
    // The FWHM: half the height at half of it.
    const double fwhm = tarnix::VoigtFwhm(shape[0], shape[1]);
    EXPECT_NEAR(QuadratureVoigt(fwhm / 2, shape[0], shape[1]), top / 2, 1e-8 * top);
  }
}

// The fits' Jacobian: the derivatives against central differences of the quadrature, which shares no
// code with w'(z), for Lorentzian widths above and below 0 and points from the top to the far tail.
TEST(VoigtTest, DerivativesMatchDifferencesOfTheIntegral) {
  const double shapes[][2] = {{1.0, 0.05}, {1.0, 0.7}, {0.2, 1.0}};
  for (const auto& shape : shapes) {
    const double g = shape[0], l = shape[1], h = 1e-4;
    for (double x : {0.0, 0.3, -0.9, 2.5, 12.0}) {
      SCOPED_TRACE("G " + std::to_string(g) + " L " + std::to_string(l) + " x " + std::to_string(x));
      const tarnix::VoigtValue v = tarnix::VoigtAndDerivatives(x, g, l);
      // Central differences err by h^2 times the third derivative, far below this.
      const double tolerance = 1e-6 * QuadratureVoigt(0, g, l) / g;
      EXPECT_NEAR(v.value, QuadratureVoigt(x, g, l), 1e-9 * QuadratureVoigt(0, g, l));
      EXPECT_NEAR(v.d_position, (QuadratureVoigt(x - h, g, l) - QuadratureVoigt(x + h, g, l)) / (2 * h), tolerance);
      EXPECT_NEAR(v.d_gaussian, (QuadratureVoigt(x, g + h, l) - QuadratureVoigt(x, g - h, l)) / (2 * h), tolerance);
      EXPECT_NEAR(v.d_lorentzian, (QuadratureVoigt(x, g, l + h) - QuadratureVoigt(x, g, l - h)) / (2 * h), tolerance);
    }
  }
  // Below 0 the Lorentzian continues w analytically; the quadrature does not, so w' is checked against
  // differences of the function itself.
  const double g = 1.0, l = -0.3, h = 1e-5;
  for (double x : {0.0, 0.4, 1.7}) {
    SCOPED_TRACE("L below 0, x " + std::to_string(x));
    const tarnix::VoigtValue v = tarnix::VoigtAndDerivatives(x, g, l);
    EXPECT_NEAR(v.d_lorentzian, (tarnix::Voigt(x, g, l + h) - tarnix::Voigt(x, g, l - h)) / (2 * h), 1e-7);
    EXPECT_NEAR(v.d_gaussian, (tarnix::Voigt(x, g + h, l) - tarnix::Voigt(x, g - h, l)) / (2 * h), 1e-7);
  }
}

// A corrected pattern made of exact Voigt lines: each line's own Gaussian width grown in quadrature by the
// stated resolution, on a straight background, with the errors of counts, and counting noise when `seed`
// is not 0.
struct TrueLine {
  double position, area, sample_gaussian, lorentzian;
};
tarnix::Correction Pattern(const std::vector<TrueLine>& lines, double resolution, unsigned seed = 0,
                           double first = 20, double last = 140, double step = 0.01, double background = 200) {
  tarnix::Correction c;
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal;
  for (double a = first; a <= last + 1e-9; a += step) {
    double y = background * (1 + 0.002 * (a - first));
    for (const TrueLine& l : lines) {
      y += l.area * voigt_profile::Voigt(a - l.position, std::hypot(l.sample_gaussian, resolution), l.lorentzian);
    }
    c.angle.push_back(a);
    c.sigma.push_back(std::sqrt(y));
    c.intensity.push_back(seed == 0 ? y : y + std::sqrt(y) * normal(random));
    c.resolution.push_back(resolution);
  }
  return c;
}

TEST(FitLinesTest, TableOfPatterns) {
  const std::vector<TrueLine> three = {{30, 100, 0.04, 0.05}, {60, 60, 0.06, 0.07}, {100, 40, 0.09, 0.1}};
  struct Case {
    const char* name;
    std::vector<TrueLine> lines;
    unsigned seed;
    std::vector<double> positions;  // given; empty: found
    std::vector<unsigned> flags;    // of each line of the table; its size is the table's
    double tolerance;               // on widths and areas, relative (noise-free); 0: within 4 stated errors
    const char* warning;            // a warning the table must hold, or ""
  };
  const Case cases[] = {
      {"isolated lines, exact", three, 0, {}, {0, 0, 0}, 2e-3, ""},
      // Counts of a few thousand at the tops: a weak line's Gaussian and Lorentzian parts trade against each
      // other beyond what a test can hold to its errors.
      {"isolated lines, counts", {{30, 1000, 0.04, 0.05}, {60, 600, 0.06, 0.07}, {100, 400, 0.09, 0.1}}, 7, {},
       {0, 0, 0}, 0, ""},
      {"an overlapping pair", {{50, 80, 0.04, 0.05}, {50.18, 50, 0.04, 0.05}}, 0, {}, {0, 0}, 5e-3, ""},
      {"a pair too close to tell apart", {{50, 80, 0.04, 0.05}}, 0, {50, 50.01}, {tarnix::kLineOverlap,
                                                                                     tarnix::kLineOverlap},
       -1, ""},
      {"a line at the end of the range", {{139.95, 80, 0.04, 0.05}}, 0, {}, {tarnix::kLineAtEnd}, -1, ""},
      {"a flat pattern", {}, 3, {}, {}, -1, "No lines were found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarnix::LineOptions options;
    options.positions = c.positions;
    const tarnix::LineTable table = tarnix::FitLines(Pattern(c.lines, 0.05, c.seed), options);
    ASSERT_EQ(table.lines.size(), c.flags.size());
    bool warned = std::string(c.warning).empty();
    for (const std::string& w : table.warnings) warned = warned || w.find(c.warning) != std::string::npos;
    EXPECT_TRUE(warned) << c.warning;
    for (std::size_t k = 0; k < table.lines.size(); ++k) {
      const tarnix::Line& l = table.lines[k];
      EXPECT_EQ(l.flags, c.flags[k]) << l.note;
      EXPECT_EQ(l.flags == 0, l.note.empty() || l.note == "Lorentzian part consistent with zero") << l.note;
      if (c.tolerance < 0) continue;
      const TrueLine& t = c.lines[k];
      const auto close = [&](double fitted, double error, double truth, double scale) {
        return c.tolerance > 0 ? std::fabs(fitted - truth) <= c.tolerance * scale
                               : std::fabs(fitted - truth) <= 4 * error;
      };
      EXPECT_TRUE(close(l.position, l.position_error, t.position, 0.05)) << l.position;
      EXPECT_TRUE(close(l.area, l.area_error, t.area, t.area)) << l.area;
      EXPECT_TRUE(close(l.lorentzian_fwhm, l.lorentzian_fwhm_error, t.lorentzian, t.lorentzian)) << l.lorentzian_fwhm;
      EXPECT_TRUE(close(l.sample_gaussian_fwhm, l.sample_gaussian_fwhm_error, t.sample_gaussian, t.sample_gaussian))
          << l.sample_gaussian_fwhm;
      EXPECT_DOUBLE_EQ(l.resolution, 0.05);
    }
  }
}

TEST(FitLinesTest, ALineNarrowerThanTheResolutionIsFlagged) {
  // A Gaussian line half as wide as the Gaussian the correction says it left: no line of the sample can
  // come out of the correction so narrow.
  tarnix::Correction c = Pattern({}, 0.1);
  for (std::size_t i = 0; i < c.angle.size(); ++i) {
    c.intensity[i] += 5000 * voigt_profile::Voigt(c.angle[i] - 45, 0.05, 0);
    c.sigma[i] = std::sqrt(c.intensity[i]);
  }
  const tarnix::LineTable table = tarnix::FitLines(c);
  ASSERT_EQ(table.lines.size(), 1u);
  EXPECT_EQ(table.lines[0].flags, tarnix::kLineNarrow);
  EXPECT_NE(table.lines[0].note.find("narrower than the 0.1 degrees the correction left"), std::string::npos)
      << table.lines[0].note;
  tarnix::SizeStrainOptions options;
  options.wavelength = kCuKalpha1;
  try {
    tarnix::SizeAndStrain(table.lines, options);
    ADD_FAILURE() << "one flagged line gave a size";
  } catch (const tarnix::Error& e) {
    EXPECT_STREQ(e.what(),
                 "Too few lines for a Williamson–Hall analysis: 0 of 1 are fit for it, and it needs at least 2.");
  }
}

// The lines of a cubic powder (a = 5.411 Angstrom, Fm-3m) of crystallite size `size` nm and microstrain
// `strain`, by the integral breadths beta_L = lambda / (D cos theta) and beta_G = 4 e tan theta (radians).
std::vector<TrueLine> Powder(double size, double strain) {
  std::vector<TrueLine> lines;
  for (int sum : {3, 4, 8, 11, 12, 16, 19, 20, 24, 27}) {
    const double theta = std::asin(kCuKalpha1 * std::sqrt(static_cast<double>(sum)) / (2 * 5.411));
    const double beta_l = kCuKalpha1 / 10 / (size * std::cos(theta));
    const double beta_g = 4 * strain * std::tan(theta);
    lines.push_back({2 * theta / kDegree, 500, beta_g / tarnix::kGaussianBreadthPerFwhm / kDegree,
                     beta_l / tarnix::kLorentzianBreadthPerFwhm / kDegree});
  }
  return lines;
}

// What the table says of a line and of itself, each from a small pattern that shows it.
TEST(FitLinesTest, FlagsNotesAndAccount) {
  // A sharpened Gaussian (its Lorentzian part well below 0): no line of a sample, flagged narrow with its
  // width in the note. The continued Voigt with L = -0.3 G is such a top.
  {
    tarnix::Correction c = Pattern({}, 0.05);
    for (std::size_t i = 0; i < c.angle.size(); ++i) {
      c.intensity[i] += 2e5 * tarnix::Voigt(c.angle[i] - 45, 0.12, -0.036);
      c.sigma[i] = std::sqrt(c.intensity[i]);
    }
    tarnix::LineOptions options;
    options.positions = {45};
    const tarnix::LineTable table = tarnix::FitLines(c, options);
    ASSERT_EQ(table.lines.size(), 1u);
    EXPECT_EQ(table.lines[0].flags, tarnix::kLineNarrow);
    EXPECT_NE(table.lines[0].note.find("its Lorentzian part is -0.03"), std::string::npos) << table.lines[0].note;
    EXPECT_EQ(table.account, "1 of 1 positions fitted; 1 flagged");
  }
  // A Gaussian line with counting noise: over seeds its Lorentzian width scatters about 0; those below 0
  // by less than two errors stay unflagged, say so, and are kept as fitted (not clipped at 0).
  {
    int negative = 0;
    for (unsigned seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      const tarnix::LineTable table = tarnix::FitLines(Pattern({{45, 300, 0.08, 0.0}}, 0.05, seed));
      ASSERT_EQ(table.lines.size(), 1u);
      const tarnix::Line& l = table.lines[0];
      EXPECT_GT(l.lorentzian_fwhm + 2 * l.lorentzian_fwhm_error, 0);
      EXPECT_EQ(l.flags, 0u) << l.note;
      EXPECT_EQ(l.note, l.lorentzian_fwhm < 0 ? "Lorentzian part consistent with zero" : "");
      negative += l.lorentzian_fwhm < 0 ? 1 : 0;
      // Its own Gaussian width is never 0 +- 0.
      EXPECT_GT(l.sample_gaussian_fwhm_error, 0);
    }
    EXPECT_GT(negative, 0) << "no seed gave a Lorentzian width below 0: the case shows nothing";
  }
  // Eight lines whose widths follow one trend, and a pair 0.08 degrees apart (FWHM 0.1) that the search
  // takes for one wider top: that top is flagged as a multiplet, the others not.
  {
    std::vector<TrueLine> lines;
    for (double at : {30.0, 40.0, 50.0, 60.0, 80.0, 90.0, 100.0, 110.0}) lines.push_back({at, 400, 0.06, 0.04});
    lines.push_back({70.0, 300, 0.06, 0.04});
    lines.push_back({70.08, 300, 0.06, 0.04});
    const tarnix::LineTable table = tarnix::FitLines(Pattern(lines, 0.05));
    ASSERT_EQ(table.lines.size(), 9u);
    for (const tarnix::Line& l : table.lines) {
      SCOPED_TRACE(std::to_string(l.position));
      if (std::fabs(l.position - 70.04) < 0.03) {
        EXPECT_TRUE(l.flags & tarnix::kLineMultiplet) << l.note;
        EXPECT_NE(l.note.find("an unresolved multiplet"), std::string::npos) << l.note;
      } else {
        EXPECT_EQ(l.flags, 0u) << l.note;
      }
    }
    EXPECT_EQ(table.account, "9 lines fitted of 9 tops found; 1 flagged");
  }
}

// A group whose stretch holds no point, or fewer than its parameters (a line squeezed between the tops of
// its neighbours at the end of a short pattern), is no fit: it comes back unconverged and empty, where it
// once read the first of no samples.
TEST(FitLinesTest, AGroupWithTooFewPointsIsNoFit) {
  for (std::size_t points : {0, 1, 6}) {
    SCOPED_TRACE(std::to_string(points) + " points");
    tarnix::GroupSamples samples;
    for (std::size_t i = 0; i < points; ++i) {
      samples.angle.push_back(7 + 0.005 * static_cast<double>(i));
      samples.intensity.push_back(100);
      samples.sigma.push_back(10);
    }
    const tarnix::GroupFitResult fit = tarnix::FitGroup(samples, {{7.01, 1, 0.02, 0.01}}, 1e-4);
    EXPECT_FALSE(fit.converged);
    EXPECT_TRUE(fit.lines.empty());
  }
}

TEST(FitLinesTest, ProgressAndInterruption) {
  const tarnix::Correction c = Pattern(Powder(50, 1e-3), 0.05, 5);
  tarnix::LineOptions options;
  std::size_t calls = 0, last_done = 0, total = 0;
  options.progress = [&](std::size_t done, std::size_t of) {
    EXPECT_EQ(done, last_done + 1);
    last_done = done;
    total = of;
    ++calls;
  };
  const tarnix::LineTable table = tarnix::FitLines(c, options);
  EXPECT_EQ(table.lines.size(), 10u);
  EXPECT_EQ(last_done, total);
  EXPECT_EQ(calls, total);
  // Groups of one line (ten, and a top or two of the noise), each fitted alone and then with its
  // neighbours' tails.
  EXPECT_GE(total, 2 * 10u);
  EXPECT_EQ(total % 2, 0u);
  // Asked between fits, an interruption ends the fit with its own error.
  int asked = 0;
  options.progress = nullptr;
  options.interrupted = [&asked] { return ++asked > 3; };
  try {
    tarnix::FitLines(c, options);
    ADD_FAILURE() << "the fit ran on";
  } catch (const tarnix::Error& e) {
    EXPECT_STREQ(e.what(), "The line fit was interrupted.");
  }
}

TEST(SizeStrainTest, ExactLinesGiveTheirSizeAndStrain) {
  tarnix::SizeStrainOptions options;
  options.wavelength = kCuKalpha1;
  for (const auto& [size, strain] : std::vector<std::pair<double, double>>{{50, 1e-3}, {20, 3e-3}}) {
    SCOPED_TRACE(std::to_string(size) + " nm");
    const tarnix::LineTable table = tarnix::FitLines(Pattern(Powder(size, strain), 0.05));
    const tarnix::SizeStrain r = tarnix::SizeAndStrain(table.lines, options);
    EXPECT_EQ(r.lines_used, 10);
    ASSERT_TRUE(r.size_determined && r.strain_determined) << r.Summary();
    EXPECT_NEAR(r.size / size, 1, 0.005);
    EXPECT_NEAR(r.strain / strain, 1, 0.005);
    // The plain analysis adds breadths that do not add: it errs, and says it is for comparison.
    EXPECT_GT(std::fabs(r.plain_size / size - 1), 0.05);
    EXPECT_NE(tarnix::PlainSummary(r).find("for comparison only"), std::string::npos);
  }
  // Counted lines without a Lorentzian part: the size is only bounded, and the summary says so.
  const tarnix::LineTable table = tarnix::FitLines(Pattern(Powder(1e9, 1e-3), 0.05, 11));
  const tarnix::SizeStrain r = tarnix::SizeAndStrain(table.lines, options);
  EXPECT_FALSE(r.size_determined);
  EXPECT_TRUE(std::regex_search(r.Summary(), std::regex(R"(^size > \d+ nm, strain = [0-9.]+e-[34] ± )"))) << r.Summary();
  EXPECT_NEAR(r.strain, 1e-3, 3 * r.strain_error);
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_NE(r.warnings[0].find("too large to broaden these lines"), std::string::npos);
}

TEST(SizeStrainTest, SummaryForm) {
  tarnix::SizeStrain r;
  r.size_determined = r.strain_determined = true;
  r.size = 48.53;
  r.size_error = 2.31;
  r.strain = 1.1e-3;
  r.strain_error = 0.052e-3;
  r.lines_used = 14;
  r.lines_total = 15;
  EXPECT_EQ(r.Summary(), "size = 48.5 ± 2.3 nm, strain = 1.100e-3 ± 0.052e-3 (Voigt Williamson–Hall, 14 of 15 lines)");
  r.strain_determined = false;
  r.strain_bound = 2.04e-4;
  EXPECT_EQ(r.Summary(), "size = 48.5 ± 2.3 nm, strain < 2.0e-4 (Voigt Williamson–Hall, 14 of 15 lines)");
}

TEST(SizeStrainTest, RefusesWhatItCannotDo) {
  const tarnix::LineTable table = tarnix::FitLines(Pattern(Powder(50, 1e-3), 0.05));
  for (const auto& [wavelength, scherrer, message] : std::vector<std::tuple<double, double, std::string>>{
           {0.0, 1.0, "Size and strain need the wavelength of K-alpha-1 in Angstrom (above 0)."},
           {kCuKalpha1, -1.0, "The Scherrer constant must be above 0."}}) {
    tarnix::SizeStrainOptions options;
    options.wavelength = wavelength;
    options.scherrer = scherrer;
    try {
      tarnix::SizeAndStrain(table.lines, options);
      ADD_FAILURE() << message;
    } catch (const tarnix::Error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

// --lines through the real program.
TEST(LinesCommandTest, DataTxtRunWritesTheTableAndPrintsSizeAndStrain) {
  WorkDir dir;
  dir.Write("data.txt", SourceFile("examples/data.txt"));
  dir.Write("instr.txt", SourceFile("examples/instr.txt"));
  const RunResult run = dir.Run("1\n", "", "--method filtered --lines");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(dir.Read("tarnix.lines.csv"));
  ASSERT_GT(lines.size(), 8u);
  EXPECT_EQ(lines[0].rfind("# Lines of data.txt fitted by Tarnix", 0), 0u);
  std::string columns;
  for (const std::string& c : tarnix::LineColumns()) columns += (columns.empty() ? "" : ",") + c;
  std::size_t header = 0;
  while (header < lines.size() && lines[header][0] == '#') ++header;
  EXPECT_EQ(lines[header], columns);
  EXPECT_GE(lines.size() - header - 1, 8u);  // the example's nine lines, one perhaps flagged
  EXPECT_TRUE(std::regex_search(
      run.err, std::regex("\nsize = [0-9.]+ ± [0-9.]+ nm, strain = [0-9.]+e-?[0-9]+ ± [0-9.]+e-?[0-9]+ "
                          "\\(Voigt Williamson–Hall, [0-9]+ of [0-9]+ lines\\)\n")))
      << run.err;
}

TEST(LinesCommandTest, UsageErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"--wavelength 1.54", "--wavelength applies to the size and strain of --lines"},
      {"--scherrer 0.9", "--scherrer applies to the size and strain of --lines"},
      {"--size-strain double-voigt", "--size-strain applies to the size and strain of --lines"},
      {"--lines --size-strain triple", "--size-strain: triple not in {voigt,double-voigt}"},
      {"--lines-at 28.4,abc", "--lines-at: give angles in degrees 2-theta separated by commas"},
      {"--lines-at 28.4,190", "--lines-at: give angles between 0 and 180 degrees 2-theta"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments);
    WorkDir dir;
    dir.Write("data.txt", SourceFile("examples/data.txt"));
    const RunResult run = dir.Run("1\n", "", arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_FALSE(dir.Exists("tarnix.txt"));
  }
}

TEST(LinesCommandTest, WithoutTheTubeNoLinesAreFitted) {
  // Corrected with the built-in tube's lines, a pattern's lines are not the sample's: the run says so at
  // once and fits none, instead of fitting the ghosts and dips such a correction leaves.
  WorkDir dir;
  std::string xy;
  int line_number = 0;
  for (const std::string& line : Lines(SourceFile("examples/data.txt"))) {
    if (++line_number > 2) xy += line + "\n";
  }
  dir.Write("si.xy", xy);
  const RunResult run = dir.Run("", "", "--lines " + dir.File("si.xy"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("no lines: the pattern was corrected with the built-in tube's lines"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("size ="), std::string::npos) << run.err;
}

TEST(LinesCommandTest, APatternFileGetsItsLinesFileAndNamedSummary) {
  WorkDir dir;
  std::string xy;
  // data.txt's two title lines become comments.
  int line_number = 0;
  for (const std::string& line : Lines(SourceFile("examples/data.txt"))) {
    xy += (++line_number <= 2 ? "# " : "") + line + "\n";
  }
  dir.Write("si.xy", xy);
  const RunResult run = dir.Run("", "", "--lines-at 28.44,47.30,56.12,69.13,76.38 --anode Cu " + dir.File("si.xy"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(dir.Exists("si.tarnix.lines.csv"));
  EXPECT_TRUE(std::regex_search(run.err, std::regex(": size = [0-9.]+ ± [0-9.]+ nm, .*\\(Voigt Williamson–Hall, [0-9]+ of 5 lines\\)")))
      << run.err;
}

}  // namespace
}  // namespace tarnix_test
