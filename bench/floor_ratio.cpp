// Tarnix against the floor of the same runs (floor.cpp): for each pattern size and instrument set, the
// two programs run interleaved, round after round, and the medians and their ratio are printed with
// Tarnix's peak memory per point of its longest grid. The floor's measured FFTW plans are made once,
// before any timing, and kept in a wisdom file beside this program.
//
// Then the filtered method against the classic one on the same 5e3- and 5e5-point inputs (default
// stages), interleaved likewise.
//
//   tarnix_vs_floor [ROUNDS]      (default 5; the 2e6-point runs take 3)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_support.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 == 1 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string tarnix = TARNIX_EXECUTABLE;
  const std::string floor = TARNIX_FLOOR_EXECUTABLE;
  const std::string wisdom = TARNIX_FLOOR_WISDOM;
  std::printf("%-14s %9s %9s %11s %11s %7s %9s %13s\n", "set", "points", "grid", "tarnix_ms", "floor_ms",
              "ratio", "peak_MiB", "doubles/grid");
  for (long n : {5000L, 50000L, 500000L, 2000000L}) {
    for (int set : {bench_support::kDefaultStages, bench_support::kAllFive}) {
      const std::string dir = bench_support::Prepare(set, n);
      const bench_support::ChildRun first = bench_support::RunChild({tarnix}, dir);
      if (!first.ok) {
        std::fprintf(stderr, "tarnix failed in %s\n", dir.c_str());
        return 1;
      }
      std::vector<std::string> floor_argv = {floor, wisdom, "."};
      std::vector<std::string> plan_argv = {floor, "--plan", wisdom};
      const std::vector<long> grids = bench_support::GridLengths(first.transcript);
      for (long g : grids) {
        floor_argv.push_back(std::to_string(g));
        plan_argv.push_back(std::to_string(g));
      }
      if (!bench_support::RunChild(plan_argv, dir).ok) {
        std::fprintf(stderr, "the floor could not plan for %s\n", dir.c_str());
        return 1;
      }
      std::vector<double> tarnix_s, floor_s;
      long peak_kib = first.peak_kib;
      const int r = n >= 2000000 ? std::min(rounds, 3) : rounds;
      for (int i = 0; i < r; ++i) {
        const bench_support::ChildRun t = bench_support::RunChild({tarnix}, dir);
        const bench_support::ChildRun f = bench_support::RunChild(floor_argv, dir);
        if (!t.ok || !f.ok) {
          std::fprintf(stderr, "a run failed in %s\n", dir.c_str());
          return 1;
        }
        tarnix_s.push_back(t.seconds);
        floor_s.push_back(f.seconds);
        peak_kib = std::max(peak_kib, t.peak_kib);
      }
      const double longest = static_cast<double>(*std::max_element(grids.begin(), grids.end()));
      const double t = Median(tarnix_s);
      const double f = Median(floor_s);
      std::printf("%-14s %9ld %9.0f %11.1f %11.1f %7.2f %9.1f %13.2f\n", bench_support::SetName(set), n,
                  longest, 1e3 * t, 1e3 * f, t / f, static_cast<double>(peak_kib) / 1024,
                  static_cast<double>(peak_kib) * 1024 / 8 / longest);
      std::fflush(stdout);
    }
  }
  std::printf("\n%-14s %9s %11s %12s %7s\n", "set", "points", "classic_ms", "filtered_ms", "ratio");
  for (long n : {5000L, 500000L}) {
    const std::string dir = bench_support::Prepare(bench_support::kDefaultStages, n);
    std::vector<double> classic_s, filtered_s;
    for (int i = 0; i < rounds; ++i) {
      const bench_support::ChildRun c = bench_support::RunChild({tarnix, "--method", "classic"}, dir);
      const bench_support::ChildRun f = bench_support::RunChild({tarnix, "--method", "filtered"}, dir);
      if (!c.ok || !f.ok) {
        std::fprintf(stderr, "a run failed in %s\n", dir.c_str());
        return 1;
      }
      classic_s.push_back(c.seconds);
      filtered_s.push_back(f.seconds);
    }
    const double c = Median(classic_s);
    const double f = Median(filtered_s);
    std::printf("%-14s %9ld %11.1f %12.1f %7.2f\n", bench_support::SetName(bench_support::kDefaultStages), n,
                1e3 * c, 1e3 * f, f / c);
    std::fflush(stdout);
  }
  return 0;
}
