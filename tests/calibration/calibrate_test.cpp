// The instrument calibrated from a standard: the reflections of the standards' cells, and the values a
// calibration recovers from LaB6-like scans made by the independent forward model with counting noise.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "forward_model.h"
#include "datafiles/instrument_file.h"
#include "gtest/gtest.h"
#include "support/run_tarnix.h"
#include "tarnix/tarnix.h"

namespace tarnix {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kCuKalpha1 = 1.540593;  // Angstrom
constexpr double kSize = 2000;           // nm

TEST(StandardTest, TheCellsGiveTheirAllowedReflections) {
  // The first spacings, as h^2 + k^2 + l^2: silicon (diamond) has 3, 8, 11, 16, 19, 24, 27 (no 4, 12);
  // ceria (F) 3, 4, 8, 11, 12; LaB6 (P) every sum but 7.
  const struct {
    const char* name;
    double a;
    std::vector<int> sums;
  } cases[] = {{"Si", 5.43123, {3, 8, 11, 16, 19, 24, 27}},
               {"CeO2", 5.411651, {3, 4, 8, 11, 12, 16}},
               {"LaB6", 4.1568260, {1, 2, 3, 4, 5, 6, 8, 9}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Standard s = Standard::Named(c.name);
    ASSERT_GE(s.d_spacings.size(), c.sums.size());
    for (std::size_t i = 0; i < c.sums.size(); ++i) EXPECT_NEAR(s.d_spacings[i], c.a / std::sqrt(c.sums[i]), 1e-12);
  }
  EXPECT_THROW(Standard::Named("quartz"), Error);
  EXPECT_THROW(Standard::Cubic("x", 4, "R"), Error);
}

// A LaB6-like scan, 20 to 140 degrees in steps of 0.01, through the forward model's Cu doublet, axial
// divergence, flat specimen and receiving slit, with the lines read where zero error and displacement put
// them; the strongest line peaks near 1e5 counts over a background of 200.
struct Simulated {
  Instrument truth;
  forward_model::Instrument model;
  forward_model::Options options;
  std::vector<double> angle, expected;
};

Simulated LaB6Scan(double first = 20, double last = 140, int log2_points = 20) {
  Simulated s;
  s.truth = Instrument::Preset("Cu");
  s.truth.axial_divergence = 2.2;
  s.truth.equatorial_angle = 0.5;
  s.truth.gonio_radius = 217.5;
  s.truth.receiving_slit_width = 0.2;
  s.truth.sample_width = 20;
  s.truth.zero_error = 0.012;
  s.truth.specimen_displacement = 0.05;
  forward_model::Instrument& model = s.model;
  model = forward_model::CuLines(forward_model::Ideal());
  model.axial_divergence = s.truth.axial_divergence;
  model.equatorial_angle = s.truth.equatorial_angle;
  model.gonio_radius = s.truth.gonio_radius;
  model.receiving_slit_width = s.truth.receiving_slit_width;
  model.sample_width = s.truth.sample_width;
  model.kalpha1_width = s.truth.kalpha1_width;
  model.kalpha2_fraction = s.truth.kalpha2_fraction;
  model.kalpha2_shift = s.truth.kalpha2_shift;
  model.kalpha2_extra_width = s.truth.kalpha2_extra_width;
  std::vector<forward_model::Peak> peaks;
  for (double d : Standard::Named("LaB6").d_spacings) {
    const double sine = kCuKalpha1 / (2 * d);
    if (sine >= 1) continue;
    const double angle = 2 * std::asin(sine) * 180 / kPi;
    if (angle < first - 2 || angle > last + 2) continue;
    const double read = angle + s.truth.zero_error -
                        2 * s.truth.specimen_displacement / s.truth.gonio_radius * std::cos(angle * kPi / 360) * 180 / kPi;
    // The standard's own line: a Lorentzian of its crystallites' size (volume-weighted, 2 um).
    const double lorentzian = 2 / kPi * (kCuKalpha1 / 10) / (kSize * std::cos(angle * kPi / 360)) * 180 / kPi;
    peaks.push_back({read, 1.0, lorentzian, 1.0});
  }
  for (double a = first; a <= last + 1e-9; a += 0.01) s.angle.push_back(std::round(a * 100) / 100);
  forward_model::Options& options = s.options;
  options.log2_points = log2_points;
  s.expected = forward_model::Measure(forward_model::PeaksOnBackground(peaks, [](double) { return 0.0; }), model,
                                      {1, 2, 4, 5}, s.angle, options);
  double top = 0;
  for (double y : s.expected) top = std::max(top, y);
  for (double& y : s.expected) y = y * 1e5 / top + 200;
  return s;
}

TEST(CalibrateTest, RecoversTheFreedValuesWithinTheirErrors) {
  static const Simulated s = LaB6Scan();
  Instrument start = s.truth;
  start.axial_divergence = 2.5;
  start.receiving_slit_width = 0.1;
  start.zero_error = 0;
  start.specimen_displacement = 0;
  CalibrationOptions options;
  options.wavelength = kCuKalpha1;
  options.fix_standard = true;  // the standard's size is known: 2 um, as the scan was made
  Instrument calibrated;
  for (unsigned seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    Pattern scan;
    scan.angle = s.angle;
    for (double y : s.expected) scan.intensity.push_back(std::poisson_distribution<long>(y)(random));
    Standard standard = Standard::Named("LaB6");
    standard.size = kSize;
    const Calibration c = Calibrate(scan, start, standard, options);
    ASSERT_EQ(c.values.size(), 4u);
    const double truth[] = {s.truth.zero_error, s.truth.specimen_displacement, s.truth.axial_divergence,
                            s.truth.receiving_slit_width};
    for (std::size_t k = 0; k < 4; ++k) {
      std::printf("seed %u %s %.6g +- %.3g (truth %.6g) chi2 %.3f\n", seed, c.values[k].name.c_str(),
                  c.values[k].value, c.values[k].error, truth[k], c.reduced_chi2);
      EXPECT_LT(std::fabs(c.values[k].value - truth[k]), 2 * c.values[k].error) << c.values[k].name;
    }
    if (seed == 1) calibrated = c.instrument;
  }

  // A sample of narrow lines measured on the same instrument, corrected (by the classic method, which gives
  // noise-free lines back as they are) with the calibrated instrument and with the true one: the same widths
  // within 3 %.
  std::vector<double> positions = {25.0, 38.0, 52.0, 71.0, 95.0, 118.0, 134.0};
  std::vector<forward_model::Peak> peaks;
  for (double p : positions) peaks.push_back({p, 1.0, 0.06, 0.5});
  Pattern sample;
  sample.angle = s.angle;
  sample.intensity = forward_model::Measure(forward_model::PeaksOnBackground(peaks, [](double) { return 0.0; }),
                                            s.model, {1, 2, 4, 5}, s.angle, s.options);
  double top = 0;
  for (double y : sample.intensity) top = std::max(top, y);
  for (double& y : sample.intensity) y = y * 1e5 / top + 200;
  std::vector<double> widths[2];
  int k = 0;
  for (const Instrument& used : {s.truth, calibrated}) {
    LineOptions at;
    at.positions = positions;
    CorrectionOptions classic;
    classic.method = Method::kClassic;
    const LineTable table = FitLines(Correct(sample, used, classic), at);
    ASSERT_EQ(table.lines.size(), positions.size());
    for (const Line& line : table.lines) widths[k].push_back(line.fwhm);
    ++k;
  }
  for (std::size_t i = 0; i < positions.size(); ++i) {
    std::printf("line at %.0f: FWHM %.5f with the true instrument, %.5f with the calibrated one\n", positions[i],
                widths[0][i], widths[1][i]);
    EXPECT_NEAR(widths[1][i] / widths[0][i], 1.0, 0.03) << positions[i];
  }
}

// The built-in LaB6 assumes no size: the standard's own size and strain are fitted with the instrument, and
// the instrument's values come out as they do when the size is known, the size within its errors too.
TEST(CalibrateTest, FitsTheStandardsOwnBreadth) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // An accuracy study over seeds: the same code paths as the other calibrations, at many times the cost.
  GTEST_SKIP() << "an accuracy study, run in the uninstrumented build";
#endif
  static const Simulated s = LaB6Scan();
  Instrument start = s.truth;
  start.axial_divergence = 2.5;
  start.receiving_slit_width = 0.1;
  start.zero_error = 0;
  start.specimen_displacement = 0;
  CalibrationOptions options;
  options.wavelength = kCuKalpha1;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    Pattern scan;
    scan.angle = s.angle;
    for (double y : s.expected) scan.intensity.push_back(std::poisson_distribution<long>(y)(random));
    const Calibration c = Calibrate(scan, start, Standard::Named("LaB6"), options);
    ASSERT_EQ(c.values.size(), 6u);
    EXPECT_EQ(c.values[4].name, "standard_size");
    EXPECT_EQ(c.values[5].name, "standard_strain");
    const double truth[] = {s.truth.zero_error, s.truth.specimen_displacement, s.truth.axial_divergence,
                            s.truth.receiving_slit_width, kSize, 0.0};
    for (std::size_t k = 0; k < 6; ++k) {
      const double off = (c.values[k].value - truth[k]) / c.values[k].error;
      std::printf("seed %u %s %.6g +- %.3g (truth %.6g, %+.2f errors) chi2 %.3f\n", seed, c.values[k].name.c_str(),
                  c.values[k].value, c.values[k].error, truth[k], off, c.reduced_chi2);
      // A strain of 0 is the bound of its range: the fit may stop on it with an error of 0.
      if (k == 5) {
        EXPECT_LT(c.values[k].value, 3 * c.values[k].error + 1e-5);
      } else {
        EXPECT_LT(std::fabs(off), 3) << c.values[k].name;
      }
    }
  }
}

// tarnix calibrate run on a scan file: the instrument file it writes holds the fitted values, which tarnix
// reads back, with their errors and correlations as comments; a standard whose lines in the scan are too
// few is refused without a file, and a missing --standard is a usage error.
TEST(CalibrateTest, TheCommandWritesAnInstrumentFile) {
  const Simulated s = LaB6Scan(20, 80, 20);
  tarnix_test::WorkDir dir;
  std::string xy;
  char row[64];
  for (std::size_t i = 0; i < s.angle.size(); ++i) {
    std::snprintf(row, sizeof row, "%.2f %.0f\n", s.angle[i], std::round(s.expected[i]));
    xy += row;
  }
  dir.Write("lab6.xy", xy);
  Instrument start = s.truth;
  start.axial_divergence = 2.5;
  start.receiving_slit_width = 0.1;
  start.zero_error = 0;
  start.specimen_displacement = 0;
  WriteInstrumentFile(dir.File("start.txt"), start, {});

  // The built-in LaB6 has no size broadening; these crystallites are 2 um, as a standard file says.
  dir.Write("lab6-2um.txt", "name = LaB6, 2 um  # the certified cell\na = 4.1568260\nlattice = P\nsize = 2000\n");
  const tarnix_test::RunResult result =
      dir.Run("", "", "calibrate lab6.xy --standard lab6-2um.txt -i start.txt --wavelength 1.540593 --plot");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("lab6.xy -> lab6.tarnix.instr.txt: 10 lines of LaB6, 2 um"), std::string::npos)
      << result.err;
  Instrument fitted;
  ReadInstrumentFile(fitted, dir.File("lab6.tarnix.instr.txt").c_str(), true);
  // Noise-free counts: the values within a small part of the errors that 10^5 counts would give.
  EXPECT_NEAR(fitted.zero_error, s.truth.zero_error, 2e-4);
  EXPECT_NEAR(fitted.specimen_displacement, s.truth.specimen_displacement, 5e-4);
  EXPECT_NEAR(fitted.axial_divergence, s.truth.axial_divergence, 0.005);
  EXPECT_NEAR(fitted.receiving_slit_width, s.truth.receiving_slit_width, 0.001);
  EXPECT_EQ(fitted.equatorial_angle, s.truth.equatorial_angle);  // not freed
  const std::string text = dir.Read("lab6.tarnix.instr.txt");
  EXPECT_NE(text.find("#   zero_error = "), std::string::npos) << text;
  EXPECT_NE(text.find("# Their correlations"), std::string::npos);
  EXPECT_TRUE(dir.Exists("lab6.tarnix.calibration.png"));

  // Above 80 degrees silicon's lines are few for four values at 0.3 Angstrom: refused, with no file.
  const tarnix_test::RunResult few =
      dir.Run("", "", "calibrate lab6.xy --standard Si -i start.txt --wavelength 0.3 -o si.txt");
  EXPECT_EQ(few.status, 1);
  EXPECT_NE(few.err.find("too few to determine 4 values"), std::string::npos) << few.err;
  EXPECT_FALSE(dir.Exists("si.txt"));
  // The wavelength used and where it came from, on standard error and in the file.
  EXPECT_NE(result.err.find("lab6.xy: K-alpha-1 wavelength 1.540593 Angstrom, given with --wavelength."),
            std::string::npos)
      << result.err;
  EXPECT_NE(text.find("# K-alpha-1 wavelength 1.540593 Angstrom, given with --wavelength."), std::string::npos)
      << text;
  const tarnix_test::RunResult usage = dir.Run("", "", "calibrate lab6.xy");
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("--standard is required"), std::string::npos) << usage.err;
}

// What is no calibration is refused with a reason that says what to check, no file written and exit 1:
// a scan without the standard's lines (flat noise), a standard other than the scanned one, lines moved by a
// zero error no diffractometer has, no instrument at all, an output that is a folder (before the fit), a
// standard file with both a cell and spacings, one with more lines inside the scan than a fit takes, and
// too few lines for one value (said in good English).
TEST(CalibrateTest, RefusesWhatIsNoCalibration) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Each case runs the whole program's fit before it is refused (minutes under a sanitizer); the fit and
  // the writing of its result run instrumented in TheCommandWritesAnInstrumentFile.
  GTEST_SKIP() << "a table of whole calibrations, run in the uninstrumented build";
#endif
  const Simulated s = LaB6Scan(20, 80, 20);
  tarnix_test::WorkDir dir;
  std::string xy, flat;
  char row[64];
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i < s.angle.size(); ++i) {
    std::snprintf(row, sizeof row, "%.2f %.0f\n", s.angle[i], std::round(s.expected[i]));
    xy += row;
    std::snprintf(row, sizeof row, "%.2f %ld\n", s.angle[i], std::poisson_distribution<long>(500)(random));
    flat += row;
  }
  dir.Write("lab6.xy", xy);
  dir.Write("flat.xy", flat);
  Instrument start = s.truth;  // one axial value (line 5), no geometry by name
  start.axial_divergence = 2.5;
  start.receiving_slit_width = 0.1;
  start.zero_error = 0;
  start.specimen_displacement = 0;
  WriteInstrumentFile(dir.File("start.txt"), start, {});
  // The lines read 0.8 degrees late, and a start there.
  start.zero_error = 0.8;
  WriteInstrumentFile(dir.File("late.txt"), start, {});
  std::string late;
  for (std::size_t i = 0; i < s.angle.size(); ++i) {
    std::snprintf(row, sizeof row, "%.2f %.0f\n", s.angle[i] + 0.8, std::round(s.expected[i]));
    late += row;
  }
  dir.Write("late.xy", late);
  dir.Write("both.txt", "name = both\na = 4.1568260\nlattice = P\nd = 3.0\n");
  std::string many = "name = many\n";
  for (int k = 0; k < 1000; ++k) {
    std::snprintf(row, sizeof row, "d = %.6f\n", 1.2 + 2.6 * k / 1000.0);
    many += row;
  }
  dir.Write("many.txt", many);
  std::filesystem::create_directory(dir.File("folder"));
  const struct {
    const char* args;
    std::vector<std::string> said;
  } cases[] = {
      {"flat.xy --standard LaB6 -i start.txt --wavelength 1.540593 --free zero_error,receiving_slit_width",
       {"The scan shows none of the 10 lines of the standard LaB6 where its cell puts them",
        "Check that the scan is of LaB6"}},
      {"lab6.xy --standard CeO2 -i start.txt --wavelength 1.540593 --free zero_error,axial",
       {"standard CeO2", "Check that the scan is of CeO2"}},
      {"lab6.xy --standard Si -i start.txt --wavelength 1.540593 --free zero_error",
       {"standard Si", "Check that the scan is of Si"}},
      {"late.xy --standard LaB6 -i late.txt --free zero_error,receiving_slit_width",
       {"Warning: the wavelength is the Cu anode preset's", "Check that the scan is of LaB6"}},
      {"lab6.xy --standard LaB6 --wavelength 1.540593",
       {"No instrument is given for lab6.xy", "-i FILE (your instrument), or at least --anode Cu"}},
      {"lab6.xy --standard LaB6 -i start.txt --wavelength 1.540593 -o folder",
       {"Could not write folder: it is a directory. Name a file for the result."}},
      {"lab6.xy --standard both.txt -i start.txt --wavelength 1.540593",
       {"gives both a cell (a = ...) and 1 spacings (d = ...); give one or the other"}},
      {"lab6.xy --standard many.txt -i start.txt --wavelength 1.540593",
       {"The standard many has 995 lines inside the scan", "a calibration takes at most 200"}},
      {"lab6.xy --standard Si -i start.txt --wavelength 0.3 --free zero_error",
       {"too few to determine 1 value and the standard's size and strain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string args = c.args;
    const tarnix_test::RunResult result =
        dir.Run("", "", "calibrate " + args + (args.find(" -o ") == std::string::npos ? " -o out.txt" : ""));
    EXPECT_EQ(result.status, 1) << result.err;
    for (const std::string& piece : c.said) EXPECT_NE(result.err.find(piece), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("changes nothing"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("1 values"), std::string::npos) << result.err;
    EXPECT_FALSE(dir.Exists("out.txt"));
  }
}

}  // namespace
}  // namespace tarnix
