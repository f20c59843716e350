#include "method_study.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "datafiles/instrument_file.h"
#include "deconvolution/tracers.h"
#include "example_pattern.h"
#include "peak_measures.h"
#include "tarnix/tarnix.h"

namespace method_study {
namespace {

namespace fs = std::filesystem;

using forward_model::CuLines;
using forward_model::Ideal;

void WriteText(const fs::path& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const double at = p * static_cast<double>(v.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (at - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

bool Inside(double angle) { return angle >= 24 && angle <= 116; }

}  // namespace

Case DefaultStagesCu() {
  return {"default stages, Cu lines", CuLines(forward_model::Instrument()), {1, 2, 4}};
}

Case AllFive() {
  forward_model::Instrument in = CuLines(forward_model::Instrument());
  in.source_width = 0.04;
  in.receiving_slit_width = 0.2;
  in.penetration_depth = 0.05;
  return {"all five stages", in, {1, 2, 3, 4, 5}};
}

std::vector<Case> SingleStages() {
  forward_model::Instrument slits = Ideal();
  slits.source_width = 0.04;
  slits.receiving_slit_width = 0.2;
  forward_model::Instrument transparency = Ideal();
  transparency.penetration_depth = 0.37;
  forward_model::Instrument axial = Ideal();
  axial.axial_divergence = 2.5;
  forward_model::Instrument flat = Ideal();
  flat.equatorial_angle = 1.0;
  return {{"slits (stage 5)", slits, {5}},
          {"transparency (stage 3)", transparency, {3}},
          {"Cu lines (stage 1)", CuLines(Ideal()), {1}},
          {"axial divergence (stages 1, 2)", axial, {1, 2}},
          {"flat specimen (stage 4)", flat, {4}}};
}

Made Make(const Case& c, double height) {
  Made m;
  m.angle = example_pattern::Angles();
  const forward_model::Pattern truth = example_pattern::Truth();
  double highest = 0;
  for (double a : m.angle) highest = std::max(highest, truth(a));
  const double scale = height / highest;
  const forward_model::Pattern scaled = [truth, scale](double a) { return truth(a) * scale; };
  for (double a : m.angle) {
    m.truth.push_back(scaled(a));
    m.background.push_back(example_pattern::Background(a) * scale);
  }
  m.height = height;
  m.clean = forward_model::Measure(scaled, c.instrument, c.stages, m.angle);
  m.truth_at = scaled;
  return m;
}

std::vector<double> Reference(const Made& m, const std::vector<double>& resolution) {
  return resolution.empty() ? m.truth : forward_model::Smoothed(m.truth_at, m.angle, resolution);
}

std::vector<double> Noisy(const Made& m, unsigned long long seed) {
  return example_pattern::AddCountingNoise(m.clean, seed);
}

Corrected Correct(const Case& c, const std::vector<double>& angle, const std::vector<double>& data,
                  const std::string& method, double noise_scale, std::vector<std::vector<double>>* tracers) {
  // Through the instrument file's reader, as a user's run would go.
  const fs::path dir = fs::temp_directory_path() / ("tarnix-study-" + std::to_string(getpid()));
  fs::create_directories(dir);
  WriteText(dir / "instr.txt", forward_model::InstrumentFileText(c.instrument));
  tarnix::Instrument instrument;
  tarnix::ReadInstrumentFile(instrument, (dir / "instr.txt").c_str());
  fs::remove_all(dir);
  // The data as data.txt would hold them.
  tarnix::Pattern pattern;
  char text[64];
  for (std::size_t i = 0; i < angle.size(); ++i) {
    std::snprintf(text, sizeof text, "%.4f %.6g", angle[i], data[i]);
    double a = 0, y = 0;
    std::sscanf(text, "%lf %lf", &a, &y);
    pattern.angle.push_back(a);
    pattern.intensity.push_back(y);
  }
  tarnix::CorrectionOptions options;
  options.method = tarnix::MethodNamed(method);
  options.noise_scale = noise_scale;
  tarnix::Correction result = tracers != nullptr
                                  ? tarnix::CorrectWithTracers(pattern, instrument, options, *tracers)
                                  : tarnix::Correct(pattern, instrument, options);
  Corrected out;
  out.intensity = std::move(result.intensity);
  out.sigma = std::move(result.sigma);
  out.resolution = std::move(result.resolution);
  return out;
}

Scores Score(const Made& m, const std::vector<double>& data, const Corrected& corrected) {
  Scores s;
  double sum = 0, first_half = 0;
  int points = 0, first_points = 0;
  double noise_out = 0, noise_in = 0;
  int background_points = 0;
  const std::vector<double> reference = Reference(m, corrected.resolution);
  for (std::size_t i = 0; i < m.angle.size(); ++i) {
    const double d = corrected.intensity[i] - reference[i];
    if (Inside(m.angle[i])) {
      sum += d * d;
      ++points;
      // The background: where no line rises above a thousandth of the height, in the truth and in the
      // measured pattern.
      if (m.truth[i] - m.background[i] < 1e-3 * m.height && m.clean[i] - m.background[i] < 1e-3 * m.height) {
        noise_out += d * d;
        noise_in += (data[i] - m.clean[i]) * (data[i] - m.clean[i]);
        ++background_points;
      }
    }
    if (m.angle[i] <= m.angle.front() + 0.5) {
      first_half += d * d;
      ++first_points;
    }
  }
  s.rms = std::sqrt(sum / points) / m.height;
  s.first_half_rms = std::sqrt(first_half / first_points) / m.height;
  s.noise_gain = background_points > 0 ? std::sqrt(noise_out / noise_in) : 0;
  for (const example_pattern::Reflection& r : example_pattern::Reflections()) {
    const double lo = r.kalpha1 - 0.5, hi = r.kalpha1 + 0.5;
    if (lo < 21 || hi > 119) continue;
    // The background of the truth, as a function of the angle, by interpolation between the samples.
    const auto background = [&m](double a) {
      const std::size_t i = static_cast<std::size_t>(std::lround((a - m.angle.front()) / 0.02));
      return m.background[std::min(i, m.background.size() - 1)];
    };
    const peak_measures::PeakMeasures want =
        peak_measures::MeasurePeak(m.angle, reference, background, lo, hi);
    const peak_measures::PeakMeasures got =
        peak_measures::MeasurePeak(m.angle, corrected.intensity, background, lo, hi);
    s.position.push_back(got.top_centroid - want.top_centroid);
    s.area.push_back(got.area / want.area - 1);
  }
  return s;
}

Scores MeanScores(const Case& c, const Made& m, const std::string& method, int seeds) {
  Scores mean;
  std::vector<double> position, area;
  for (int seed = 0; seed < seeds; ++seed) {
    const std::vector<double> data = Noisy(m, 77 + static_cast<unsigned long long>(seed));
    const Scores s = Score(m, data, Correct(c, m.angle, data, method));
    mean.rms += s.rms / seeds;
    mean.noise_gain += s.noise_gain / seeds;
    mean.first_half_rms += s.first_half_rms / seeds;
    position.resize(s.position.size(), 0.0);
    area.resize(s.area.size(), 0.0);
    for (std::size_t k = 0; k < s.position.size(); ++k) {
      position[k] += s.position[k] / seeds;
      area[k] += s.area[k] / seeds;
    }
  }
  double worst_position = 0, worst_area = 0;
  for (std::size_t k = 0; k < position.size(); ++k) {
    worst_position = std::max(worst_position, std::fabs(position[k]));
    worst_area = std::max(worst_area, std::fabs(area[k]));
  }
  mean.position = {worst_position};
  mean.area = {worst_area};
  return mean;
}

ErrorRatio ErrorColumnRatio(const Case& c, const Made& m, const std::string& method, int realisations) {
  const std::size_t n = m.angle.size();
  std::vector<std::vector<double>> runs(static_cast<std::size_t>(realisations));
  std::vector<double> mean(n, 0.0), printed(n, 0.0), scatter(n, 0.0);
  for (int r = 0; r < realisations; ++r) {
    Corrected out = Correct(c, m.angle, Noisy(m, 1000 + static_cast<unsigned long long>(r)), method);
    for (std::size_t i = 0; i < n; ++i) {
      mean[i] += out.intensity[i] / realisations;
      printed[i] += out.sigma[i] / realisations;
    }
    runs[static_cast<std::size_t>(r)] = std::move(out.intensity);
  }
  // The scatter about the mean of the realisations, not about the truth: the method's bias is not noise.
  for (const std::vector<double>& values : runs) {
    for (std::size_t i = 0; i < n; ++i) scatter[i] += std::pow(values[i] - mean[i], 2) / (realisations - 1);
  }
  std::vector<double> ratio;
  for (std::size_t i = 0; i < n; ++i) {
    if (Inside(m.angle[i]) && printed[i] > 0) ratio.push_back(std::sqrt(scatter[i]) / printed[i]);
  }
  return {Percentile(ratio, 0.5), Percentile(ratio, 0.05), Percentile(ratio, 0.95)};
}

double ZeroCountsErrorRatio(const std::string& method) {
  // 2001 points from 30 to 70 degrees on a background of 100 counts, a line of about 360000 counts at
  // 50 degrees, and 20 points that counted nothing at 35 degrees (a shutter closed, say).
  Case c = DefaultStagesCu();
  std::vector<double> angle, data;
  for (int i = 0; i <= 2000; ++i) {
    const double a = 30 + 0.02 * i;
    angle.push_back(a);
    const double line = 360000 * std::exp(-std::pow((a - 50) / 0.06, 2));
    data.push_back(i >= 250 && i < 270 ? 0.0 : std::round(100 + line));
  }
  const Corrected out = Correct(c, angle, data, method);
  double worst = HUGE_VAL;
  for (std::size_t i = 0; i < angle.size(); ++i) {
    if (data[i] > 180000) worst = std::min(worst, out.sigma[i] / std::sqrt(data[i]));
  }
  return worst;
}

}  // namespace method_study
