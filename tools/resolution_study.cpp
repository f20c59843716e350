/*
 * Builds synthetic powder patterns for several regimes, measures them through the forward model,
 * corrects them and scores how sharp, how true and how noisy the corrections come out. A Regime
 * from Ordinary, Wide, HighSlopingBackground or InstrumentLimited goes to Make, which fixes the
 * truth, its background and the noise-free measurement on one grid of angles. PoissonCounts draws
 * seeded data from that measurement, and a Corrector (the pipeline through Correct, or an external
 * program) turns data into intensity, sigma and resolution columns. Score fits each measurable
 * line in the truth, the clean pattern, each correction and the truth smoothed by the stated
 * resolution, and averages ratios over seeds. CheckStatedResolution instead carries narrow tracer
 * lines through one noisy run's correction. Make must come first, since both read Made's columns
 * index by index.
 */
#include "resolution_study.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "example_pattern.h"
#include "line_fit.h"
#include "method_study.h"

namespace resolution_study {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kCuKalpha1 = 1.54051;  // the forward model's Cu K-alpha-1, Å

std::vector<double> Angles(double first, double last, double step) {
  std::vector<double> angles;
  // The count of steps is rounded, so floating error in the division cannot drop the last angle:
  // 20 to 120 by 0.02 gives n = 5000 and 5001 angles. Each angle is first + step·i rather than a
  // running sum, so error does not accumulate.
  const long n = std::lround((last - first) / step);
  for (long i = 0; i <= n; ++i) angles.push_back(first + step * static_cast<double>(i));
  return angles;
}

// Lines of a cubic cell of edge `cell` (Å) at h^2 + k^2 + l^2 = `sum` for each entry, with relative areas.
std::vector<forward_model::Peak> CubicLines(double cell, const std::vector<std::pair<int, double>>& lines,
                                            const std::function<double(double)>& fwhm, double eta) {
  std::vector<forward_model::Peak> peaks;
  for (const auto& [sum, area] : lines) {
    // Bragg's law for a cubic cell, with d = cell / sqrt(sum): s is sin(theta). Lines with s of 1
    // or more cannot be reached and are dropped.
    const double s = kCuKalpha1 * std::sqrt(static_cast<double>(sum)) / (2 * cell);
    if (s >= 1) continue;
    // 2-theta in degrees. For sum 3 and the silicon cell, s = 1.54051·1.732 / 10.862 = 0.2457,
    // theta = 14.22, so 2-theta = 28.44, the reference angle used below.
    const double position = 360 / kPi * std::asin(s);
    peaks.push_back({position, area, fwhm(position), eta});
  }
  return peaks;
}

// The bundled example's lines: silicon-like, broadened by size and strain, in the example's counts.
std::vector<forward_model::Peak> SiliconLines() {
  // A 1/cos term that grows slowly with angle plus a tan term that grows fast. At 28.44 degrees
  // this gives 0.0464 + 0.0076, about 0.054 degrees.
  const auto fwhm = [](double two_theta) {
    const double theta = two_theta * kPi / 360;
    return 0.045 / std::cos(theta) + 0.03 * std::tan(theta);
  };
  std::vector<forward_model::Peak> lines = CubicLines(5.43102,
                                                      {{3, 8000},
                                                       {8, 7200},
                                                       {11, 5200},
                                                       {16, 1600},
                                                       {19, 2800},
                                                       {24, 4000},
                                                       {27, 2800},
                                                       {32, 2200},
                                                       {35, 3400},
                                                       {40, 2800}},
                                                      fwhm, 0.3);
  // Areas are scaled by the Lorentz-polarization factor relative to 28.44 degrees, the first
  // line's position, so that line keeps its 8000 and the others change by the factor's ratio.
  for (forward_model::Peak& line : lines) {
    line.area *=
        forward_model::LorentzPolarization(line.position) / forward_model::LorentzPolarization(28.44);
  }
  return lines;
}

// The highest line top of `lines` over [first, last].
double HighestTop(const std::vector<forward_model::Peak>& lines, double first, double last, double step) {
  // A zero background makes the maximum the highest line top alone. The pattern is sampled on the
  // grid, so a top falling between points is slightly underestimated.
  const forward_model::Pattern pattern = forward_model::PeaksOnBackground(lines, [](double) { return 0.0; });
  double highest = 0;
  for (double a : Angles(first, last, step)) highest = std::max(highest, pattern(a));
  return highest;
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  // An empty vector gives 0 rather than a division by zero.
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// Takes a copy because nth_element reorders it. For an even count it returns the upper of the two
// middle values with no averaging: {1, 2, 3, 4} gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The fit window of a line: wide enough for the corrected line's tails and a stretch of background.
double HalfWindow(const forward_model::Peak& line) { return std::max(0.15, 4 * line.fwhm); }

// The intensity above the true background over a line's fit window (trapezoid rule).
double WindowArea(const Made& made, const std::vector<double>& intensity, const forward_model::Peak& line) {
  const double w = HalfWindow(line);
  double area = 0.0;
  for (std::size_t i = 0; i + 1 < made.angle.size(); ++i) {
    // Only intervals lying wholly inside the window are summed. The true background is subtracted,
    // not a fitted one, so the area measures the line alone.
    if (made.angle[i] < line.position - w || made.angle[i + 1] > line.position + w) continue;
    const double y0 = intensity[i] - made.background[i], y1 = intensity[i + 1] - made.background[i + 1];
    area += 0.5 * (y0 + y1) * (made.angle[i + 1] - made.angle[i]);
  }
  return area;
}

}  // namespace

// Needs ascending angles for lower_bound. Points before the first or after the last give the end
// index, and a tie between neighbours goes to the higher one.
std::size_t Nearest(const std::vector<double>& angle, double at) {
  const auto it = std::lower_bound(angle.begin(), angle.end(), at);
  if (it == angle.begin()) return 0;
  if (it == angle.end()) return angle.size() - 1;
  const std::size_t i = static_cast<std::size_t>(it - angle.begin());
  return at - angle[i - 1] < angle[i] - at ? i - 1 : i;
}

// The background is divided by the highest line top on the 0.02 grid, so it is in units of the
// height that Make multiplies back. The name keys on thresholds, so a height of 5·10^4 is labelled
// 10^4.
Regime Ordinary(double height, bool all_five) {
  // The example's background, in units of its highest line top.
  const std::vector<forward_model::Peak> lines = SiliconLines();
  const double top = HighestTop(lines, 20, 120, 0.02);
  forward_model::Instrument instrument = example_pattern::Instrument();
  std::vector<int> stages = example_pattern::Stages();
  std::string name = height >= 1e5   ? "ordinary 20-120, 10^5 counts"
                     : height >= 1e4 ? "ordinary 20-120, 10^4 counts"
                                     : "ordinary 20-120, 10^3 counts";
  // All five stages switches on three extra aberrations with nonzero widths, so the forward model
  // has something to apply for each of stages 1 to 5.
  if (all_five) {
    instrument.source_width = 0.04;
    instrument.receiving_slit_width = 0.2;
    instrument.penetration_depth = 0.05;
    stages = {1, 2, 3, 4, 5};
    name += ", all five";
  }
  return {name,   instrument,
          stages, 20,
          120,    0.02,
          lines,  [top](double two_theta) { return example_pattern::Background(two_theta) / top; },
          height};
}

Regime HighSlopingBackground() {
  Regime r = Ordinary(1e4);
  r.name = "high sloping background";
  // Lines of 10^4 counts or a little less, each: areas in proportion to their widths.
  const double heights[] = {1.0, 0.8, 0.9, 0.6, 0.7, 1.0, 0.8, 0.7, 0.9, 0.6};
  // For a fixed profile shape a top scales as area over FWHM, so the tops follow the heights list,
  // which repeats through k % 10 for more lines. Make then scales the tallest to 10^4.
  for (std::size_t k = 0; k < r.lines.size(); ++k) r.lines[k].area = heights[k % 10] * r.lines[k].fwhm;
  // In counts at the regime's height of 10^4: 1500 at 20 degrees to 4000 at 120.
  r.background = [](double two_theta) { return 0.15 + 0.25 * (two_theta - 20) / 100; };
  return r;
}

Regime Wide() {
  // The same form as the silicon widths with smaller coefficients; positions and areas are given
  // directly rather than derived from a cell.
  const auto fwhm = [](double two_theta) {
    const double theta = two_theta * kPi / 360;
    return 0.04 / std::cos(theta) + 0.02 * std::tan(theta);
  };
  std::vector<forward_model::Peak> lines;
  const double positions[] = {11.0, 18.5, 26.0, 37.0, 50.0, 65.0, 82.0, 100.0, 122.0, 141.0};
  const double areas[] = {5000, 3000, 8000, 4000, 6000, 2500, 3500, 2000, 3000, 2500};
  for (int i = 0; i < 10; ++i) lines.push_back({positions[i], areas[i], fwhm(positions[i]), 0.3});
  return {"5-150 degrees",
          example_pattern::Instrument(),
          example_pattern::Stages(),
          5,
          150,
          0.02,
          lines,
          [](double two_theta) { return 0.02 + 0.035 * std::exp(-(two_theta - 5) / 25); },
          1e4};
}

Regime InstrumentLimited(double height, bool all_five) {
  forward_model::Instrument instrument = example_pattern::Instrument();
  std::vector<int> stages = example_pattern::Stages();
  if (all_five) {
    instrument.source_width = 0.04;
    instrument.receiving_slit_width = 0.2;
    instrument.penetration_depth = 0.05;
    stages = {1, 2, 3, 4, 5};
  }
  // LaB6-like relative intensities: the strong low-angle lines and weak ones of a few per cent.
  const std::vector<std::pair<int, double>> lines = {{1, 60}, {2, 100}, {3, 42},  {4, 25},  {5, 52},
                                                     {6, 26}, {8, 12},  {9, 28},  {10, 18}, {11, 8},
                                                     {12, 4}, {13, 10}, {14, 16}, {16, 4},  {17, 9}};
  // The label takes the rounded decimal exponent, so 1e5 reads 10^5.
  std::string name = "instrument-limited 0.02 deg, 10^" + std::to_string(std::lround(std::log10(height)));
  if (all_five) name += ", all five";
  // Every line has an intrinsic FWHM of 0.02 degrees, so the instrument dominates the measured
  // widths. Lines past 100 degrees stay in the list, and Score leaves them out by its range check.
  return {name,
          instrument,
          stages,
          20,
          100,
          0.01,
          CubicLines(
              4.15689, lines, [](double) { return 0.02; }, 0.5),
          [](double two_theta) { return 0.012 + 0.01 * std::exp(-(two_theta - 20) / 30); },
          height};
}

std::vector<Regime> AllRegimes() {
  return {Ordinary(1e5),
          Ordinary(1e4),
          Ordinary(1e3),
          Ordinary(1e4, true),
          Wide(),
          HighSlopingBackground(),
          InstrumentLimited(1e4, false),
          InstrumentLimited(1e5, false),
          InstrumentLimited(1e5, true)};
}

Made Make(const Regime& regime) {
  Made m;
  m.angle = Angles(regime.first, regime.last, regime.step);
  // Lines in relative areas, scaled so that the highest line top stands `height` counts above the
  // background; the background is given in units of the height.
  const forward_model::Pattern lines =
      forward_model::PeaksOnBackground(regime.lines, [](double) { return 0.0; });
  // Makes the highest grid-sampled line top exactly `height` counts, whatever units the regime's
  // areas use.
  const double scale = regime.height / HighestTop(regime.lines, regime.first, regime.last, regime.step);
  const std::function<double(double)> background = regime.background;
  const double height = regime.height;
  // Captures by copy, so truth_at stays valid after the regime is gone. Smoothed later evaluates
  // it off the grid.
  const forward_model::Pattern truth = [lines, scale, background, height](double a) {
    return lines(a) * scale + background(a) * height;
  };
  for (double a : m.angle) {
    m.truth.push_back(truth(a));
    m.background.push_back(background(a) * height);
  }
  forward_model::Options options;
  // The forward model's margin option is set to 6.0 for this measurement.
  options.margin = 6.0;
  m.clean = forward_model::Measure(truth, regime.instrument, regime.stages, m.angle, options);
  m.truth_at = truth;
  return m;
}

std::vector<double> PoissonCounts(const std::vector<double>& clean, unsigned long long seed) {
  // A fresh engine per call, so the same seed always draws the same counts.
  std::mt19937_64 engine(seed);
  std::vector<double> counts(clean.size());
  for (std::size_t i = 0; i < clean.size(); ++i) {
    // poisson_distribution needs a positive mean, so zero or negative clean values are raised to
    // 1e-9 and draw 0 counts in practice.
    std::poisson_distribution<long> poisson(std::max(clean[i], 1e-9));
    counts[i] = static_cast<double>(poisson(engine));
  }
  return counts;
}

Corrected Correct(const Regime& regime, const Made& made, const std::vector<double>& data,
                  const std::string& method, double noise_scale) {
  method_study::Case c{regime.name, regime.instrument, regime.stages};
  const method_study::Corrected out = method_study::Correct(c, made.angle, data, method, noise_scale);
  return {out.intensity, out.sigma, out.resolution};
}

RegimeScore Score(const Regime& regime, const Made& made, const std::string& method, int seeds,
                  double noise_scale) {
  return Score(
      regime, made,
      [&](const std::vector<double>& data) { return Correct(regime, made, data, method, noise_scale); },
      seeds);
}

Corrector ExternalProgram(const Regime& regime, const Made& made, const std::string& executable,
                          const std::string& arguments) {
  // Captures regime and made by reference, so both must outlive the returned Corrector. Any
  // failure returns an empty Corrected, which Score skips because its size does not match.
  return [&regime, &made, executable, arguments](const std::vector<double>& data) {
    char dir[] = "/tmp/tarnix-study-external-XXXXXX";
    if (mkdtemp(dir) == nullptr) return Corrected{};
    const std::string d = dir;
    std::FILE* f = std::fopen((d + "/instr.txt").c_str(), "w");
    std::fputs(forward_model::InstrumentFileText(regime.instrument).c_str(), f);
    std::fclose(f);
    f = std::fopen((d + "/data.txt").c_str(), "w");
    for (std::size_t i = 0; i < made.angle.size(); ++i)
      std::fprintf(f, "%.4f %.6g\n", made.angle[i], data[i]);
    std::fclose(f);
    const std::string command =
        "cd " + d + " && " + executable + " " + arguments + " </dev/null >/dev/null 2>&1";
    Corrected out;
    // A nonzero exit status leaves the output empty. Otherwise rows are read until one fails to
    // parse, and the angle column is dropped.
    if (std::system(command.c_str()) == 0) {
      f = std::fopen((d + "/tarnix.txt").c_str(), "r");
      double a, y, s;
      while (f != nullptr && std::fscanf(f, "%lf %lf %lf", &a, &y, &s) == 3) {
        out.intensity.push_back(y);
        out.sigma.push_back(s);
      }
      if (f != nullptr) std::fclose(f);
    }
    std::system(("rm -rf " + d).c_str());
    return out;
  };
}

RegimeScore Score(const Regime& regime, const Made& made, const Corrector& correct, int seeds) {
  const std::size_t n = made.angle.size();
  // Four percent of the range is left out at each end: 20 to 120 gives an inner range of 24 to
  // 116.
  const double margin = 0.04 * (regime.last - regime.first);
  const double inner_lo = regime.first + margin, inner_hi = regime.last - margin;
  double height = 0;
  for (std::size_t i = 0; i < n; ++i) height = std::max(height, made.truth[i] - made.background[i]);

  // The lines the fits can measure: inside the range, with room for their window.
  struct Measured {
    forward_model::Peak line;
    line_fit::LineFit truth, clean;
    std::vector<double> fwhm, area;
    std::size_t top;
  };
  std::vector<Measured> lines;
  for (const forward_model::Peak& line : regime.lines) {
    const double w = HalfWindow(line);
    // A line is kept only if its fit window clears both ends of the range by a degree, and only if
    // the truth's own fit succeeds.
    if (line.position - w < regime.first + 1.0 || line.position + w > regime.last - 1.0) continue;
    Measured m{line, {}, {}, {}, {}, 0};
    m.truth = line_fit::FitLine(made.angle, made.truth, line.position - w, line.position + w, line.position,
                                line.fwhm);
    m.clean = line_fit::FitLine(made.angle, made.clean, line.position - w, line.position + w, line.position,
                                line.fwhm);
    // The grid point nearest the truth's fitted top, where bias and printed error are sampled.
    m.top = Nearest(made.angle, m.truth.position);
    if (m.truth.ok) lines.push_back(m);
  }

  RegimeScore score;
  std::vector<double> bias(lines.size(), 0.0), printed_at_top(lines.size(), 0.0);
  std::vector<double> mean(n, 0.0), printed(n, 0.0);
  std::vector<std::vector<double>> runs;
  // No seeds: the pattern without noise, once.
  const bool clean = seeds == 0;
  if (clean) seeds = 1;
  for (int s = 0; s < seeds; ++s) {
    const std::vector<double> data =
        clean ? made.clean : PoissonCounts(made.clean, 8101 + static_cast<unsigned long long>(s));
    const Corrected c = correct(data);
    // A correction of the wrong length contributes nothing, but averages are still divided by the
    // full seed count.
    if (c.intensity.size() != n) continue;
    // What the correction should give: the truth, convolved with the Gaussian the correction states.
    const std::vector<double> reference =
        c.resolution.empty() ? made.truth : forward_model::Smoothed(made.truth_at, made.angle, c.resolution);
    double sum = 0, noise_out = 0, noise_in = 0;
    int points = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (made.angle[i] < inner_lo || made.angle[i] > inner_hi) continue;
      const double d = c.intensity[i] - reference[i];
      sum += d * d;
      ++points;
      // Background-only points, where neither truth nor clean pattern rises 10^-3 of the height
      // above the background. On these the corrected deviations are compared with the Poisson
      // deviations of the input. In a clean run noise_in is 0 and the gain stays 0.
      if (made.truth[i] - made.background[i] < 1e-3 * height &&
          made.clean[i] - made.background[i] < 1e-3 * height) {
        noise_out += d * d;
        noise_in += (data[i] - made.clean[i]) * (data[i] - made.clean[i]);
      }
    }
    score.rms += std::sqrt(sum / points) / height / seeds;
    score.noise_gain += (noise_in > 0 ? std::sqrt(noise_out / noise_in) : 0) / seeds;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      Measured& m = lines[k];
      const double w = HalfWindow(m.line);
      // Both fits start from the truth's fitted position and width, so the corrected line and the
      // reference line are measured the same way and their ratio isolates what the correction
      // changed.
      const line_fit::LineFit fit = line_fit::FitLine(made.angle, c.intensity, m.line.position - w,
                                                      m.line.position + w, m.truth.position, m.truth.fwhm);
      const line_fit::LineFit want =
          c.resolution.empty() ? m.truth
                               : line_fit::FitLine(made.angle, reference, m.line.position - w,
                                                   m.line.position + w, m.truth.position, m.truth.fwhm);
      if (fit.ok && want.ok) {
        m.fwhm.push_back(fit.fwhm / want.fwhm);
        m.area.push_back(WindowArea(made, c.intensity, m.line) / WindowArea(made, reference, m.line));
      }
      // Summed as means over seeds, so top_bias below is the mean bias in units of the mean
      // printed error.
      bias[k] += (c.intensity[m.top] - reference[m.top]) / seeds;
      printed_at_top[k] += c.sigma[m.top] / seeds;
    }
    for (std::size_t i = 0; i < n; ++i) {
      mean[i] += c.intensity[i] / seeds;
      printed[i] += c.sigma[i] / seeds;
    }
    // Whole runs are kept only when the error-column median will be computed.
    if (seeds >= 5) runs.push_back(c.intensity);
  }
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const Measured& m = lines[k];
    LineScore line;
    line.position = m.line.position;
    // No successful fit gives HUGE_VAL, so worst_fwhm_ratio flags the line.
    line.fwhm_ratio = m.fwhm.empty() ? HUGE_VAL : Mean(m.fwhm);
    line.area_ratio = m.area.empty() ? 0 : Mean(m.area);
    line.measured_fwhm_ratio = m.clean.ok ? m.clean.fwhm / m.truth.fwhm : HUGE_VAL;
    line.top_bias = printed_at_top[k] > 0 ? bias[k] / printed_at_top[k] : 0;
    score.lines.push_back(line);
  }
  // The strongest line: the highest top of the truth.
  double strongest_top = -1;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    score.worst_fwhm_ratio = std::max(score.worst_fwhm_ratio, score.lines[k].fwhm_ratio);
    // The strongest line is the one with the tallest truth fit, not the largest area.
    if (lines[k].truth.height > strongest_top) {
      strongest_top = lines[k].truth.height;
      score.strongest_fwhm_ratio = score.lines[k].fwhm_ratio;
    }
  }
  if (seeds >= 5) {
    std::vector<double> ratio;
    for (std::size_t i = 0; i < n; ++i) {
      // Only inner points with a positive mean printed error enter the ratio. The scatter is the
      // sample deviation about the per-point mean over the runs.
      if (made.angle[i] < inner_lo || made.angle[i] > inner_hi || !(printed[i] > 0)) continue;
      double scatter = 0;
      for (const std::vector<double>& run : runs) scatter += (run[i] - mean[i]) * (run[i] - mean[i]);
      ratio.push_back(std::sqrt(scatter / (seeds - 1)) / printed[i]);
    }
    // With few realisations the scatter of each point is itself uncertain, and the median of s/sigma
    // over points where the error is exactly right is sqrt(median(chi^2_k) / k), k = seeds - 1 (0.92 at
    // five seeds): divided by that, a right error column reads 1. The chi-square median by the
    // Wilson-Hilferty approximation, k (1 - 2/(9k))^3, good to a few parts in a thousand from k = 4.
    const double k = seeds - 1;
    const double expected = std::sqrt(std::pow(1 - 2 / (9 * k), 3));
    score.error_median = Median(ratio) / expected;
  }
  return score;
}

std::vector<ResolutionCheck> CheckStatedResolution(const Regime& regime, const Made& made, int seed) {
  const std::size_t n = made.angle.size();
  // 90 degrees when the range spans it, which holds for Ordinary, Wide and InstrumentLimited;
  // otherwise the midpoint.
  const double middle = regime.first < 90 && regime.last > 90 ? 90.0 : 0.5 * (regime.first + regime.last);
  const std::size_t at[3] = {Nearest(made.angle, regime.first + 1.0), Nearest(made.angle, middle),
                             Nearest(made.angle, regime.last - 1.0)};
  std::vector<std::vector<double>> tracers;
  for (std::size_t i : at) {
    const forward_model::Pattern line =
        forward_model::PeaksOnBackground({{made.angle[i], 1.0, 0.002, 0.0}}, [](double) { return 0.0; });
    tracers.push_back(forward_model::Measure(line, regime.instrument, regime.stages, made.angle));
  }
  const std::vector<double> data = PoissonCounts(made.clean, 8101 + static_cast<unsigned long long>(seed));
  method_study::Case c{regime.name, regime.instrument, regime.stages};
  // The tracers vector is read afterwards as the corrected lines, so this call is relied on to
  // rewrite the tracers in place with the gains chosen for the noisy data.
  const method_study::Corrected out = method_study::Correct(c, made.angle, data, "filtered", 1.0, &tracers);
  std::vector<ResolutionCheck> checks;
  for (int t = 0; t < 3; ++t) {
    const std::vector<double>& y = tracers[static_cast<std::size_t>(t)];
    // The corrected line's top near the line, then the half-maximum crossings on either side.
    std::size_t top = at[t];
    // The top is searched within five points either side of the tracer's angle.
    for (std::size_t i = at[t] > 5 ? at[t] - 5 : 0; i < std::min(n, at[t] + 6); ++i)
      top = y[i] > y[top] ? i : top;
    const double half = 0.5 * y[top];
    std::size_t left = top, right = top;
    while (left > 0 && y[left - 1] > half) --left;
    while (right + 1 < n && y[right + 1] > half) ++right;
    // If a half-maximum crossing runs to an end of the grid, the tracer is skipped, so fewer than
    // three checks can be returned.
    if (left == 0 || right + 1 == n) continue;
    // Linear interpolation between the grid points straddling half maximum: with values 0.3 and
    // 0.7 and half 0.5, the crossing is midway between their angles.
    const double x_left = made.angle[left - 1] + (half - y[left - 1]) / (y[left] - y[left - 1]) *
                                                     (made.angle[left] - made.angle[left - 1]);
    const double x_right = made.angle[right] + (y[right] - half) / (y[right] - y[right + 1]) *
                                                   (made.angle[right + 1] - made.angle[right]);
    ResolutionCheck check{made.angle[at[t]], out.resolution.empty() ? 0.0 : out.resolution[at[t]],
                          x_right - x_left};
    if (check.stated > 0) {
      // The tracer's line has unit area; the correction keeps areas, so it is compared as it stands.
      const double sigma = check.stated / (2 * std::sqrt(2 * std::log(2.0)));
      const double peak = 1 / (sigma * std::sqrt(2 * kPi));
      for (std::size_t i = 0; i < n; ++i) {
        const double x = made.angle[i] - check.angle;
        if (std::fabs(x) > 5 * check.stated) continue;
        const double gaussian = peak * std::exp(-0.5 * x * x / (sigma * sigma));
        // lobe starts at 0, so it stays 0 unless the corrected line dips below zero within five
        // stated FWHM.
        check.lobe = std::min(check.lobe, y[i] / peak);
        check.shape = std::max(check.shape, std::fabs(y[i] - gaussian) / peak);
      }
    }
    checks.push_back(check);
  }
  return checks;
}

}  // namespace resolution_study
