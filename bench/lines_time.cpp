// What --lines costs beside the correction it analyses: whole runs of the real tarnix on patterns made by
// the forward model (Cu K-alpha lines and axial divergence, seeded counting noise), each run with and
// without --lines, CPU time of the child process. Prints, per pattern, the correction's CPU, the run's with
// the lines, and the lines' cost over the correction's; then --lines-at with 10 and 100 positions of a
// 100-line pattern and their ratio. A second tarnix (an earlier build) may be given to run in turn on the
// same files.
//
//   tarnix_lines_time [rounds] [other-tarnix]

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "forward_model.h"
#include "run_support.h"

namespace {

struct Made {
  std::string dir, file;
  std::vector<double> positions;  // of the true lines, ascending
};

void WriteXy(const std::string& path, const std::vector<double>& angle, const std::vector<double>& counts) {
  std::ofstream out(path);
  char line[64];
  for (std::size_t i = 0; i < angle.size(); ++i) {
    std::snprintf(line, sizeof line, "%.5f %.0f\n", angle[i], counts[i]);
    out << line;
  }
}

// `lines` reflections from 12 to 155 degrees placed as a low-symmetry cell places them, evenly in
// (sin theta)^3 (the volume of reciprocal space), so that they crowd towards high angle, where many
// overlap or stand a few tenths of a degree apart; FWHM growing as 1 / cos(theta), on a background,
// `points` points from 10 to 160 degrees with Poisson noise; the tallest line near `top` counts. Every
// run of the same arguments makes the same file.
Made MakeLines(const std::string& name, int lines, long points, double top, unsigned seed) {
  Made made;
  made.dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/tarnix_lines_time_" + name;
  made.file = name + ".xy";
  mkdir(made.dir.c_str(), 0755);
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::vector<forward_model::Peak> peaks;
  const double low = std::pow(std::sin(6 * M_PI / 180), 3), high = std::pow(std::sin(77.5 * M_PI / 180), 3);
  for (int k = 0; k < lines; ++k) {
    const double at = 360 / M_PI * std::asin(std::cbrt(low + (high - low) * uniform(random)));
    const double fwhm = 0.06 / std::cos(at * M_PI / 360);
    const double area = top * fwhm * (0.05 + 0.95 * uniform(random) * uniform(random));
    peaks.push_back({at, area, fwhm, 0.4});
    made.positions.push_back(at);
  }
  std::sort(made.positions.begin(), made.positions.end());
  const double floor = 0.02 * top;
  forward_model::Instrument instrument = forward_model::CuLines(forward_model::Ideal());
  instrument.axial_divergence = 2.5;
  std::vector<double> angle(points);
  for (long i = 0; i < points; ++i) angle[i] = 10 + 150.0 * static_cast<double>(i) / static_cast<double>(points - 1);
  const std::vector<double> clean = forward_model::Measure(
      forward_model::PeaksOnBackground(peaks, [floor](double) { return floor; }), instrument, {1, 2}, angle);
  std::vector<double> counts(points);
  for (long i = 0; i < points; ++i) {
    std::poisson_distribution<long> poisson(std::max(clean[i], 0.0));
    counts[i] = static_cast<double>(poisson(random));
  }
  WriteXy(made.dir + "/" + made.file, angle, counts);
  std::ofstream(made.dir + "/instr.txt") << forward_model::InstrumentFileText(instrument);
  return made;
}

// Flat counting noise about `level`, no line.
Made MakeNoise(long points, double level, unsigned seed) {
  Made made;
  made.dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/tarnix_lines_time_noise";
  made.file = "noise.xy";
  mkdir(made.dir.c_str(), 0755);
  std::mt19937_64 random(seed);
  std::poisson_distribution<long> poisson(level);
  std::vector<double> angle(points), counts(points);
  for (long i = 0; i < points; ++i) {
    angle[i] = 20 + 120.0 * static_cast<double>(i) / static_cast<double>(points - 1);
    counts[i] = static_cast<double>(poisson(random));
  }
  WriteXy(made.dir + "/" + made.file, angle, counts);
  forward_model::Instrument instrument = forward_model::CuLines(forward_model::Ideal());
  instrument.axial_divergence = 2.5;
  std::ofstream(made.dir + "/instr.txt") << forward_model::InstrumentFileText(instrument);
  return made;
}

// The least CPU time over `rounds` runs (the least is the run the machine's other work disturbed least).
double Cpu(const std::string& tarnix, const Made& made, std::vector<std::string> extra, int rounds) {
  double best = INFINITY;
  for (int r = 0; r < rounds; ++r) {
    std::vector<std::string> argv = {tarnix, "-i", "instr.txt", "-o", "out"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(made.file);
    const bench_support::ChildRun run = bench_support::RunChild(argv, made.dir);
    if (!run.ok) {
      std::fprintf(stderr, "%s failed in %s:\n%s\n", tarnix.c_str(), made.dir.c_str(), run.transcript.c_str());
      std::exit(1);
    }
    best = std::min(best, run.cpu_seconds);
  }
  return best;
}

std::string Join(const std::vector<double>& at, std::size_t count) {
  std::string text;
  char number[32];
  for (std::size_t k = 0; k < count && k < at.size(); ++k) {
    std::snprintf(number, sizeof number, "%s%.3f", k ? "," : "", at[k]);
    text += number;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<std::string> programs = {TARNIX_EXECUTABLE};
  if (argc > 2) programs.push_back(argv[2]);
  const std::vector<std::pair<std::string, Made>> patterns = {
      {"150 reflections, 6 001 points, 10^4 counts", MakeLines("crowded", 150, 6001, 1e4, 11)},
      {"100 reflections, 14 001 points, 10^6 counts", MakeLines("strong", 100, 14001, 1e6, 12)},
      {"noise, 2*10^5 points", MakeNoise(200000, 500, 13)},
  };
  const Made hundred = MakeLines("hundred", 100, 14001, 1e5, 14);  // its first 10 and all 100 positions
  for (std::size_t count : {10, 100}) {
    std::ofstream(hundred.dir + "/positions" + std::to_string(count) + ".txt") << Join(hundred.positions, count) << "\n";
  }
  std::printf("| program | pattern | correction CPU (s) | with --lines (s) | lines / correction |\n|---|---|---|---|---|\n");
  for (const std::string& program : programs) {
    const std::string label = program == TARNIX_EXECUTABLE ? "this build" : program;
    for (const auto& [name, made] : patterns) {
      const double alone = Cpu(program, made, {}, rounds);
      const double with = Cpu(program, made, {"--lines"}, rounds);
      std::printf("| %s | %s | %.3f | %.3f | %.2f |\n", label.c_str(), name.c_str(), alone, with,
                  (with - alone) / alone);
      std::fflush(stdout);
    }
  }
  std::printf("\n100 reflections, 14 001 points, 10^5 counts: the lines' CPU beyond the correction's (whole runs in brackets)\n\n"
              "| program | --lines-at 10 (s) | --lines-at 100 (s) | 100 / 10 |\n|---|---|---|---|\n");
  for (const std::string& program : programs) {
    const std::string label = program == TARNIX_EXECUTABLE ? "this build" : program;
    const double alone = Cpu(program, hundred, {}, rounds);
    const double ten = Cpu(program, hundred, {"--lines-at", Join(hundred.positions, 10)}, rounds);
    const double all = Cpu(program, hundred, {"--lines-at", Join(hundred.positions, 100)}, rounds);
    std::printf("| %s | %.3f (%.3f) | %.3f (%.3f) | %.1f (%.1f) |\n", label.c_str(), ten - alone, ten, all - alone, all,
                (all - alone) / (ten - alone), all / ten);
    std::fflush(stdout);
  }
  return 0;
}
