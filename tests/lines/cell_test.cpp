// Lines placed by a unit cell: the reflections a lattice gives, the cell refined from its lines, what is
// refused, and the accuracy of the whole from the forward model through the filtered correction.
#include <algorithm>
#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "datafiles/lines_file.h"
#include "forward_model.h"
#include "gtest/gtest.h"
#include "lines/cell.h"
#include "method_study.h"
#include "support/run_tarnix.h"
#include "tarnix/tarnix.h"
#include "voigt_profile.h"

namespace tarnix_test {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kCuKalpha1 = 1.54051;  // Angstrom

struct Expected {
  const char* hkl;
  double d;  // Angstrom, worked out by hand from 1/d^2 of the system's formula
};

TEST(CellTest, ReflectionsOfEachCentringAgainstHandMadeLists) {
  struct Case {
    const char* name;
    std::vector<double> cell;
    char centring;
    double d_min;
    const char* system;
    std::vector<Expected> reflections;
  };
  // Orthorhombic a = 3, b = 4, c = 5: 3600/d^2 = 400 h^2 + 225 k^2 + 144 l^2; down to d = 2.1 (3600/d^2 =
  // 816): 001 144, 010 225, 011 369, 100 400, 101 544, 002 576, 110 625, 111 769, 012 801.
  const auto ortho = [](double s) { return 60 / std::sqrt(s); };
  const Case cases[] = {
      {"cubic P: 221 and 300 share a spacing",
       {4.0},
       'P',
       4 / std::sqrt(9.0),
       "cubic",
       {{"1 0 0", 4},
        {"1 1 0", 4 / std::sqrt(2.0)},
        {"1 1 1", 4 / std::sqrt(3.0)},
        {"2 0 0", 2},
        {"2 1 0", 4 / std::sqrt(5.0)},
        {"2 1 1", 4 / std::sqrt(6.0)},
        {"2 2 0", 4 / std::sqrt(8.0)},
        {"2 2 1/3 0 0", 4 / 3.0}}},
      {"cubic I",
       {4.0},
       'I',
       4 / std::sqrt(18.0),
       "cubic",
       {{"1 1 0", 4 / std::sqrt(2.0)},
        {"2 0 0", 2},
        {"2 1 1", 4 / std::sqrt(6.0)},
        {"2 2 0", 4 / std::sqrt(8.0)},
        {"3 1 0", 4 / std::sqrt(10.0)},
        {"2 2 2", 4 / std::sqrt(12.0)},
        {"3 2 1", 4 / std::sqrt(14.0)},
        {"4 0 0", 1},
        {"3 3 0/4 1 1", 4 / std::sqrt(18.0)}}},
      {"cubic F: 333 and 511",
       {5.411},
       'f',
       5.411 / std::sqrt(27.0),
       "cubic",
       {{"1 1 1", 5.411 / std::sqrt(3.0)},
        {"2 0 0", 5.411 / 2},
        {"2 2 0", 5.411 / std::sqrt(8.0)},
        {"3 1 1", 5.411 / std::sqrt(11.0)},
        {"2 2 2", 5.411 / std::sqrt(12.0)},
        {"4 0 0", 5.411 / 4},
        {"3 3 1", 5.411 / std::sqrt(19.0)},
        {"4 2 0", 5.411 / std::sqrt(20.0)},
        {"4 2 2", 5.411 / std::sqrt(24.0)},
        {"3 3 3/5 1 1", 5.411 / std::sqrt(27.0)}}},
      // Tetragonal a = 4, c = 3: 210 and 120 are one reflection, named once.
      {"tetragonal P: hkl and khl",
       {4.0, 4.0, 3.0},
       'P',
       1.75,
       "tetragonal",
       {{"1 0 0", 4},
        {"0 0 1", 3},
        {"1 1 0", std::sqrt(8.0)},
        {"1 0 1", 1 / std::sqrt(1 / 16.0 + 1 / 9.0)},
        {"1 1 1", 1 / std::sqrt(2 / 16.0 + 1 / 9.0)},
        {"2 0 0", 2},
        {"2 1 0", 4 / std::sqrt(5.0)}}},
      // Tetragonal a = 3, c = 6: 36/d^2 = 4 (h^2 + k^2) + l^2, so 100 and 002, 110 and 102, 111 and 003
      // share their spacings without any symmetry relating them.
      {"tetragonal P: accidental coincidences",
       {3.0, 3.0, 6.0, 90, 90, 90},
       'P',
       2.0,
       "tetragonal",
       {{"0 0 1", 6}, {"0 0 2/1 0 0", 3}, {"1 0 1", 6 / std::sqrt(5.0)}, {"1 0 2/1 1 0", 6 / std::sqrt(8.0)},
        {"0 0 3/1 1 1", 2}}},
      {"orthorhombic P",
       {3.0, 4.0, 5.0},
       'P',
       2.1,
       "orthorhombic",
       {{"0 0 1", ortho(144)},
        {"0 1 0", ortho(225)},
        {"0 1 1", ortho(369)},
        {"1 0 0", ortho(400)},
        {"1 0 1", ortho(544)},
        {"0 0 2", ortho(576)},
        {"1 1 0", ortho(625)},
        {"1 1 1", ortho(769)},
        {"0 1 2", ortho(801)}}},
      {"orthorhombic A: k + l even", {3.0, 4.0, 5.0}, 'A', 2.1, "orthorhombic",
       {{"0 1 1", ortho(369)}, {"1 0 0", ortho(400)}, {"0 0 2", ortho(576)}, {"1 1 1", ortho(769)}}},
      {"orthorhombic B: h + l even", {3.0, 4.0, 5.0}, 'B', 2.1, "orthorhombic",
       {{"0 1 0", ortho(225)}, {"1 0 1", ortho(544)}, {"0 0 2", ortho(576)}, {"1 1 1", ortho(769)},
        {"0 1 2", ortho(801)}}},
      {"orthorhombic C: h + k even", {3.0, 4.0, 5.0}, 'C', 2.1, "orthorhombic",
       {{"0 0 1", ortho(144)}, {"0 0 2", ortho(576)}, {"1 1 0", ortho(625)}, {"1 1 1", ortho(769)}}},
      {"orthorhombic I: h + k + l even", {3.0, 4.0, 5.0}, 'I', 2.1, "orthorhombic",
       {{"0 1 1", ortho(369)}, {"1 0 1", ortho(544)}, {"0 0 2", ortho(576)}, {"1 1 0", ortho(625)}}},
      {"orthorhombic F: all even or all odd", {3.0, 4.0, 5.0}, 'F', 2.1, "orthorhombic",
       {{"0 0 2", ortho(576)}, {"1 1 1", ortho(769)}}},
      // Hexagonal axes a = 3, c = 10: 1/d^2 = 4 (h^2 + hk + k^2) / 27 + l^2 / 100, with -h + k + l = 3n;
      // each set named by its member without negative indices (012, not 1 0 -2).
      {"hexagonal R: -h + k + l = 3n",
       {3.0, 3.0, 10.0, 90, 90, 120},
       'R',
       1.6,
       "hexagonal",
       {{"0 0 3", 10 / 3.0},
        {"1 0 1", 1 / std::sqrt(4 / 27.0 + 0.01)},
        {"0 1 2", 1 / std::sqrt(4 / 27.0 + 0.04)},
        {"1 0 4", 1 / std::sqrt(4 / 27.0 + 0.16)},
        {"0 0 6", 10 / 6.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarnix::CellValues cell;
    const tarnix::Lattice lattice = tarnix::MakeLattice(c.cell, c.centring, &cell);
    EXPECT_STREQ(tarnix::SystemName(lattice.system), c.system);
    const std::vector<tarnix::Reflection> got = tarnix::Reflections(lattice, cell, c.d_min * (1 - 1e-9));
    ASSERT_EQ(got.size(), c.reflections.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].Name(), c.reflections[k].hkl);
      EXPECT_NEAR(got[k].spacing, c.reflections[k].d, 1e-12 * c.reflections[k].d);
    }
  }
}

// 1/d^2 of the monoclinic and triclinic cells against the textbook formulae, and the sets of a monoclinic
// lattice: 1 0 1 and 1 0 -1 are two lines, 1 1 1 and 1 -1 1 one.
TEST(CellTest, SpacingsOfLowSymmetryCells) {
  const double a = 5, b = 6, c = 7, beta = 100 * kPi / 180;
  tarnix::CellValues cell;
  const tarnix::Lattice lattice = tarnix::MakeLattice({a, b, c, 90, 100, 90}, 'P', &cell);
  EXPECT_EQ(lattice.system, tarnix::CrystalSystem::kMonoclinic);
  for (const tarnix::Indices& hkl : {tarnix::Indices{1, 0, 1}, {1, 0, -1}, {2, 3, -1}, {0, 1, 0}}) {
    const double h = hkl[0], k = hkl[1], l = hkl[2], s = std::sin(beta);
    const double textbook = (h * h / (a * a) + k * k * s * s / (b * b) + l * l / (c * c) -
                             2 * h * l * std::cos(beta) / (a * c)) / (s * s);
    EXPECT_NEAR(tarnix::InverseSquareSpacing(cell, hkl), textbook, 1e-14 * textbook);
  }
  const std::vector<tarnix::Reflection> got = tarnix::Reflections(lattice, cell, 3.2);
  std::vector<std::string> names;
  for (const tarnix::Reflection& r : got) names.push_back(r.Name());
  const auto has = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  EXPECT_TRUE(has("1 0 1"));
  EXPECT_TRUE(has("1 0 -1"));
  EXPECT_TRUE(has("1 1 0"));
  EXPECT_FALSE(has("1 -1 0"));
  // Triclinic: the general formula through the reciprocal metric, against a cell whose reciprocal is
  // worked out from the volume: a* = b c sin(alpha) / V.
  tarnix::CellValues tri;
  const tarnix::Lattice triclinic = tarnix::MakeLattice({5, 6, 7, 80, 95, 105}, 'P', &tri);
  EXPECT_EQ(triclinic.system, tarnix::CrystalSystem::kTriclinic);
  const double ca = std::cos(80 * kPi / 180), cb = std::cos(95 * kPi / 180), cg = std::cos(105 * kPi / 180);
  const double volume = 5 * 6 * 7 * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
  const double a_star = 6 * 7 * std::sin(80 * kPi / 180) / volume;
  EXPECT_NEAR(tarnix::InverseSquareSpacing(tri, {1, 0, 0}), a_star * a_star, 1e-14);
}

TEST(CellTest, RefusesCellsThatAreNone) {
  const std::pair<std::vector<double>, char> bad[] = {
      {{}, 'P'},
      {{4, 5}, 'P'},
      {{-4}, 'P'},
      {{4, 4, 0}, 'P'},
      {{NAN}, 'P'},
      {{4, 5, 6, 90, 90, 180}, 'P'},
      {{4, 5, 6, 120, 120, 120}, 'P'},  // the three angles make no corner: sum 360
      {{4, 5, 6, 10, 20, 100}, 'P'},    // gamma above alpha + beta
      {{4}, 'X'},
      {{4}, 'R'},                        // R takes hexagonal axes
      {{4, 4, 4, 70, 70, 70}, 'R'},
  };
  for (const auto& [cell, centring] : bad) {
    SCOPED_TRACE(std::to_string(cell.size()) + " values, " + std::string(1, centring));
    EXPECT_THROW(tarnix::CheckCell(cell, centring), tarnix::Error);
  }
  EXPECT_NO_THROW(tarnix::CheckCell({4, 4, 4, 70, 70, 70}, 'P'));
  EXPECT_NO_THROW(tarnix::CheckCell({3, 3, 10, 90, 90, 120}, 'r'));
}

// A corrected pattern of exact Voigt lines at the reflections of a cell, every one with some area: each
// line's Gaussian width grown in quadrature by the stated resolution, on a straight background, with the
// errors of counts and counting noise when `seed` is not 0.
struct CellPattern {
  tarnix::Correction correction;
  std::vector<double> position;  // of each reflection, degrees
  std::size_t forms = 0;         // the reflections' names, every one of a shared spacing counted
};
// How many reflections a table names ("3 3 3/5 1 1" two).
std::size_t Named(const tarnix::LineTable& table) {
  std::size_t named = 0;
  for (const tarnix::Line& l : table.lines) named += 1 + static_cast<std::size_t>(std::count(l.hkl.begin(), l.hkl.end(), '/'));
  return named;
}
CellPattern MakeCellPattern(const std::vector<double>& values, char centring, double gaussian, double lorentzian,
                            double area, unsigned seed, double first = 20, double last = 100, double step = 0.01,
                            double resolution = 0.04, double background = 100) {
  CellPattern out;
  tarnix::CellValues cell;
  const tarnix::Lattice lattice = tarnix::MakeLattice(values, centring, &cell);
  const double d_min = kCuKalpha1 / (2 * std::sin(last / 2 * kPi / 180));
  std::vector<double> areas;
  int k = 0;
  for (const tarnix::Reflection& r : tarnix::Reflections(lattice, cell, d_min)) {
    const double at = 2 * std::asin(kCuKalpha1 / (2 * r.spacing)) * 180 / kPi;
    if (at < first) continue;
    out.position.push_back(at);
    out.forms += r.forms.size();
    areas.push_back(area * (0.4 + 0.6 * ((k++ * 7) % 5) / 4.0));  // areas that differ from line to line
  }
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal;
  for (double a = first; a <= last + 1e-9; a += step) {
    double y = background;
    for (std::size_t j = 0; j < out.position.size(); ++j) {
      y += areas[j] * voigt_profile::Voigt(a - out.position[j], std::hypot(gaussian, resolution), lorentzian);
    }
    out.correction.angle.push_back(a);
    out.correction.sigma.push_back(std::sqrt(y));
    out.correction.intensity.push_back(seed == 0 ? y : y + std::sqrt(y) * normal(random));
    out.correction.resolution.push_back(resolution);
  }
  return out;
}

TEST(CellFitTest, RecoversTheCellFromExactLines) {
  struct Case {
    const char* name;
    std::vector<double> truth, start;
    char centring;
    double last;  // degrees
  };
  const Case cases[] = {
      {"cubic F", {5.411}, {5.409}, 'F', 100},
      {"tetragonal", {4.7382, 4.7382, 3.1871}, {4.7360, 4.7360, 3.1890}, 'P', 100},
      {"hexagonal R", {4.99, 4.99, 17.06, 90, 90, 120}, {4.992, 4.992, 17.05, 90, 90, 120}, 'R', 100},
      {"monoclinic", {3.1, 3.6, 4.2, 90, 97.3, 90}, {3.1003, 3.5997, 4.2004, 90, 97.28, 90}, 'P', 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CellPattern made = MakeCellPattern(c.truth, c.centring, 0.03, 0.04, 40, 0, 20, c.last);
    tarnix::LineOptions options;
    options.cell = c.start;
    options.centring = c.centring;
    options.wavelength = kCuKalpha1;
    const tarnix::LineTable table = tarnix::FitLines(made.correction, options);
    ASSERT_TRUE(table.cell.has_value());
    EXPECT_TRUE(table.cell->converged);
    for (const std::string& w : table.warnings) ADD_FAILURE() << w;
    EXPECT_EQ(Named(table), made.forms);
    const double got[6] = {table.cell->a, table.cell->b, table.cell->c,
                           table.cell->alpha, table.cell->beta, table.cell->gamma};
    tarnix::CellValues truth;
    tarnix::MakeLattice(c.truth, c.centring, &truth);
    // Noise-free lines of exact shape: only the fit's convergence limits the cell.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], truth[static_cast<std::size_t>(i)], 2e-7 * truth[static_cast<std::size_t>(i)]) << i;
    for (const tarnix::Line& l : table.lines) EXPECT_FALSE(l.hkl.empty());
  }
}

TEST(CellFitTest, AbsentReflectionsAreDroppedAndNamed) {
  // A body-centred lattice fitted as primitive: the reflections with h + k + l odd are not there.
  const CellPattern made = MakeCellPattern({3.3}, 'I', 0.03, 0.04, 40, 5, 20, 100);
  tarnix::LineOptions options;
  options.cell = {3.3};
  options.wavelength = kCuKalpha1;
  const tarnix::LineTable table = tarnix::FitLines(made.correction, options);
  ASSERT_TRUE(table.cell.has_value());
  ASSERT_EQ(Named(table), made.forms);
  for (const tarnix::Line& l : table.lines) {
    const int sum = (l.hkl[0] - '0') + (l.hkl[2] - '0') + (l.hkl[4] - '0');
    EXPECT_EQ(sum % 2, 0) << l.hkl;
  }
  bool named = false;
  for (const std::string& w : table.warnings) {
    named = named || (w.find("reflections of the cell are absent") != std::string::npos &&
                      w.find("1 0 0") != std::string::npos && w.find("1 1 1") != std::string::npos);
  }
  EXPECT_TRUE(named);
}

TEST(CellFitTest, RefusesWithoutAWavelengthOrWithPositions) {
  const CellPattern made = MakeCellPattern({5.411}, 'F', 0.03, 0.04, 40, 0);
  tarnix::LineOptions options;
  options.cell = {5.411};
  options.centring = 'F';
  EXPECT_THROW(tarnix::FitLines(made.correction, options), tarnix::Error);
  options.wavelength = kCuKalpha1;
  options.positions = {28.5};
  EXPECT_THROW(tarnix::FitLines(made.correction, options), tarnix::Error);
}

// The whole way: a tetragonal powder (a = 4.7382, c = 3.1871 Angstrom, every reflection present, 100 nm
// and a strain of 5e-4) measured by the forward model with the default stages (Cu K-alpha doublet,
// axial and flat specimen), counting noise for a highest point of 10^5 counts, corrected by the filtered
// method, its lines fitted from a cell 200 ppm off. 0 0 3 and 4 2 0 stand 0.33 degrees apart at 93
// degrees: they must come out as two lines with their widths, and the cell within 3 errors and 5 ppm.
TEST(CellFitTest, TetragonalCellThroughTheForwardModel) {
  const double a = 4.7382, c = 3.1871, size_nm = 100, strain = 5e-4;
  tarnix::CellValues cell;
  const tarnix::Lattice lattice = tarnix::MakeLattice({a, a, c}, 'P', &cell);
  struct TrueLine {
    std::string hkl;
    double position, area, gaussian, lorentzian;
  };
  std::vector<TrueLine> truth;
  int k = 0;
  for (const tarnix::Reflection& r : tarnix::Reflections(lattice, cell, kCuKalpha1 / (2 * std::sin(52 * kPi / 180)))) {
    const double theta = std::asin(kCuKalpha1 / (2 * r.spacing));
    if (2 * theta * 180 / kPi < 22) continue;
    // Scherrer and Stokes-Wilson integral breadths (K = 1), as FWHM in degrees.
    const double beta_l = 0.1 * kCuKalpha1 / (size_nm * std::cos(theta)), beta_g = 4 * strain * std::tan(theta);
    truth.push_back({r.Name(), 2 * theta * 180 / kPi, 0.4 + 0.6 * ((k++ * 7) % 5) / 4.0,
                     beta_g * 2 * std::sqrt(std::log(2.0) / kPi) * 180 / kPi, 2 * beta_l / kPi * 180 / kPi});
  }
  const forward_model::Pattern intrinsic = [truth](double x) {
    double y = 0.03;
    for (const TrueLine& l : truth) y += l.area * voigt_profile::Voigt(x - l.position, l.gaussian, l.lorentzian);
    return y;
  };
  std::vector<double> angle;
  for (int i = 0; i <= 4000; ++i) angle.push_back(20 + 0.02 * i);
  double highest = 0;
  for (double x : angle) highest = std::max(highest, intrinsic(x));
  const double scale = 1e5 / highest;
  const forward_model::Pattern scaled = [&](double x) { return scale * intrinsic(x); };
  const method_study::Case instrument = method_study::DefaultStagesCu();
  const std::vector<double> clean = forward_model::Measure(scaled, instrument.instrument, instrument.stages, angle);
  const auto pair = [&](const char* hkl) {
    for (const TrueLine& l : truth) {
      if (l.hkl == hkl) return l;
    }
    return TrueLine{};
  };
  ASSERT_NEAR(pair("4 2 0").position - pair("0 0 3").position, 0.33, 0.01);
  std::vector<double> width_misses;  // (fitted - true) / error of the pair's widths, every seed
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    std::vector<double> data;
    for (double y : clean) data.push_back(std::max(0.0, std::round(std::poisson_distribution<long>(y)(random))));
    const method_study::Corrected corrected = method_study::Correct(instrument, angle, data, "filtered");
    tarnix::Correction correction;
    correction.angle = angle;
    correction.intensity = corrected.intensity;
    correction.sigma = corrected.sigma;
    correction.resolution = corrected.resolution;
    tarnix::LineOptions options;
    options.cell = {a * (1 + 2e-4), a * (1 + 2e-4), c * (1 - 2e-4)};
    options.wavelength = kCuKalpha1;
    const tarnix::LineTable table = tarnix::FitLines(correction, options);
    ASSERT_TRUE(table.cell.has_value());
    EXPECT_TRUE(table.cell->converged);
    EXPECT_LE(std::fabs(table.cell->a - a), 3 * table.cell->a_error);
    EXPECT_LE(std::fabs(table.cell->c - c), 3 * table.cell->c_error);
    EXPECT_LE(std::fabs(table.cell->a / a - 1), 5e-6);
    EXPECT_LE(std::fabs(table.cell->c / c - 1), 5e-6);
    for (const char* hkl : {"0 0 3", "4 2 0"}) {
      const TrueLine t = pair(hkl);
      const tarnix::Line* fitted = nullptr;
      for (const tarnix::Line& l : table.lines) {
        if (l.hkl == hkl) fitted = &l;
      }
      ASSERT_NE(fitted, nullptr) << hkl;
      EXPECT_EQ(fitted->flags, 0u) << fitted->note;
      width_misses.push_back((fitted->lorentzian_fwhm - t.lorentzian) / fitted->lorentzian_fwhm_error);
      width_misses.push_back((fitted->sample_gaussian_fwhm - t.gaussian) / fitted->sample_gaussian_fwhm_error);
    }
  }
  // Each width within 2 of its errors of the truth over the seeds (root mean square).
  for (std::size_t w = 0; w < 4; ++w) {
    double sum = 0;
    for (std::size_t s = w; s < width_misses.size(); s += 4) sum += width_misses[s] * width_misses[s];
    EXPECT_LE(std::sqrt(sum / 3), 2.0) << "width " << w;
  }
}

// --cell through the real program: the example (silicon) as a face-centred cubic cell.
TEST(CellCommandTest, DataTxtRunPrintsTheCellAndWritesTheIndices) {
  WorkDir dir;
  dir.Write("data.txt", SourceFile("examples/data.txt"));
  dir.Write("instr.txt", SourceFile("examples/instr.txt"));
  // The example's lines were placed with K-alpha-1 = 1.54051 Angstrom: given that, the cell is the truth.
  const RunResult run = dir.Run("1\n", "", "--method filtered --cell 5.429 --centring F --wavelength 1.54051");
  ASSERT_EQ(run.status, 0) << run.err;
  // The cell's line follows the size and strain.
  EXPECT_TRUE(std::regex_search(run.err, std::regex("\nsize = [^\n]*Williamson–Hall[^\n]*\n(  left out: [^\n]*\n)*"
                                                    "cell: a = 5\\.4310[0-9] ± 0\\.0000[0-9] Å \\(cubic F, [0-9]+ lines\\)\n")))
      << run.err;
  EXPECT_NE(run.err.find("reflections of the cell are absent"), std::string::npos) << run.err;
  const std::string csv = dir.Read("tarnix.lines.csv");
  EXPECT_NE(csv.find("\n# cell: a = 5.4310"), std::string::npos);
  EXPECT_NE(csv.find(",note,hkl\n"), std::string::npos);
  EXPECT_NE(csv.find("\",1 1 1\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\",3 3 3/5 1 1\n"), std::string::npos) << csv;
}

TEST(CellCommandTest, Refusals) {
  const std::pair<const char*, const char*> usage[] = {
      {"--cell 5.43 --lines-at 28.4", "give --cell or --lines-at, not both"},
      {"--cell -5.43", "--cell: The cell's edges must be above 0"},
      {"--cell 5.43,5.43", "--cell: The cell needs 1 value"},
      {"--cell 4,5,6,120,120,120", "make no cell"},
      {"--cell 5.43,abc", "--cell: give the cell's values"},
      {"--cell 5.43 --centring R", "hexagonal axes"},
      {"--cell 5.43 --centring Q", "--centring"},
      {"--centring F", "--centring applies to the lattice of --cell"},
  };
  for (const auto& [arguments, message] : usage) {
    SCOPED_TRACE(arguments);
    WorkDir dir;
    dir.Write("data.txt", SourceFile("examples/data.txt"));
    const RunResult run = dir.Run("1\n", "", arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_FALSE(dir.Exists("tarnix.txt"));
  }
  // K-alpha lines of no known anode, and no --wavelength: nothing places the cell's reflections.
  WorkDir dir;
  dir.Write("data.txt", SourceFile("examples/data.txt"));
  std::string instrument = SourceFile("examples/instr.txt");
  instrument.replace(instrument.find("0.002480"), 8, "0.002300");
  dir.Write("instr.txt", instrument);
  const RunResult run = dir.Run("1\n", "", "--method filtered --cell 5.43 --centring F");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the K-alpha-1 wavelength is not known"), std::string::npos) << run.err;
  EXPECT_FALSE(dir.Exists("tarnix.txt"));
  EXPECT_FALSE(dir.Exists("tarnix.lines.csv"));
}

}  // namespace
}  // namespace tarnix_test
