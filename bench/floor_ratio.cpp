// Tarnix against the floor of the same runs (floor.cpp): for each pattern size and instrument set, the
// two programs run interleaved, round after round, and the medians of each round's ratio are printed,
// wall-clock and CPU time (all threads), with Tarnix's peak memory per point of its longest grid and the
// machine's load. The floor's measured FFTW plans are made once,
// before any timing, and kept in a wisdom file beside this program.
//
// Then the filtered method against the classic one on the same 5e3- and 5e5-point inputs (default
// stages), interleaved likewise.
//
//   tarnix_vs_floor [ROUNDS [OTHER]]   (default 5 rounds, the 2e6-point runs 3; OTHER: another build's
//                                       tarnix, run in the same rounds to set the two side by side)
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

// The load average over the last minute, as the kernel reports it (-1 where it cannot be read).
double LoadAverage() {
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

// Medians of each round's ratio a/b, wall-clock and CPU time, and of a's and b's own times.
struct Paired {
  std::vector<double> a_wall, b_wall, a_cpu, b_cpu, wall_ratio, cpu_ratio;
  void Add(const bench_support::ChildRun& a, const bench_support::ChildRun& b) {
    a_wall.push_back(a.seconds);
    b_wall.push_back(b.seconds);
    a_cpu.push_back(a.cpu_seconds);
    b_cpu.push_back(b.cpu_seconds);
    wall_ratio.push_back(a.seconds / b.seconds);
    cpu_ratio.push_back(a.cpu_seconds / b.cpu_seconds);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string tarnix = TARNIX_EXECUTABLE;
  // Another build's program, measured in the same rounds (this build, the other, the floor, in turn).
  std::vector<std::string> programs = {tarnix};
  if (argc > 2) programs.push_back(argv[2]);
  const std::string floor = TARNIX_FLOOR_EXECUTABLE;
  const std::string wisdom = TARNIX_FLOOR_WISDOM;
  std::printf("# medians over interleaved rounds; ratios are medians of each round's ratio; load %.2f at the start\n",
              LoadAverage());
  std::printf("%-14s %-6s %9s %9s %11s %11s %7s %11s %11s %7s %9s %13s\n", "set", "build", "points", "grid",
              "tarnix_ms", "floor_ms", "wall", "tarnix_cpu", "floor_cpu", "cpu", "peak_MiB", "doubles/grid");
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
      for (std::size_t p = 1; p < programs.size(); ++p) {
        if (!bench_support::RunChild({programs[p]}, dir).ok) {  // its plan cache warm, like this build's
          std::fprintf(stderr, "%s failed in %s\n", programs[p].c_str(), dir.c_str());
          return 1;
        }
      }
      std::vector<Paired> runs(programs.size());
      std::vector<long> peak_kib(programs.size(), 0);
      const int r = n >= 2000000 ? std::min(rounds, 3) : rounds;
      for (int i = 0; i < r; ++i) {
        std::vector<bench_support::ChildRun> t;
        for (const std::string& program : programs) t.push_back(bench_support::RunChild({program}, dir));
        const bench_support::ChildRun f = bench_support::RunChild(floor_argv, dir);
        for (std::size_t p = 0; p < programs.size(); ++p) {
          if (!t[p].ok || !f.ok) {
            std::fprintf(stderr, "a run failed in %s\n", dir.c_str());
            return 1;
          }
          runs[p].Add(t[p], f);
          peak_kib[p] = std::max(peak_kib[p], t[p].peak_kib);
        }
      }
      const double longest = static_cast<double>(*std::max_element(grids.begin(), grids.end()));
      for (std::size_t p = 0; p < programs.size(); ++p) {
        std::printf("%-14s %-6s %9ld %9.0f %11.1f %11.1f %7.2f %11.1f %11.1f %7.2f %9.1f %13.2f\n",
                    bench_support::SetName(set), p == 0 ? "this" : "other", n, longest,
                    1e3 * Median(runs[p].a_wall), 1e3 * Median(runs[p].b_wall), Median(runs[p].wall_ratio),
                    1e3 * Median(runs[p].a_cpu), 1e3 * Median(runs[p].b_cpu), Median(runs[p].cpu_ratio),
                    static_cast<double>(peak_kib[p]) / 1024,
                    static_cast<double>(peak_kib[p]) * 1024 / 8 / longest);
      }
      std::fflush(stdout);
    }
  }
  std::printf("\n%-14s %9s %11s %12s %7s %7s\n", "set", "points", "classic_ms", "filtered_ms", "wall", "cpu");
  for (long n : {5000L, 500000L}) {
    const std::string dir = bench_support::Prepare(bench_support::kDefaultStages, n);
    Paired runs;
    for (int i = 0; i < rounds; ++i) {
      const bench_support::ChildRun f = bench_support::RunChild({tarnix, "--method", "filtered"}, dir);
      const bench_support::ChildRun c = bench_support::RunChild({tarnix, "--method", "classic"}, dir);
      if (!c.ok || !f.ok) {
        std::fprintf(stderr, "a run failed in %s\n", dir.c_str());
        return 1;
      }
      runs.Add(f, c);
    }
    std::printf("%-14s %9ld %11.1f %12.1f %7.2f %7.2f\n", bench_support::SetName(bench_support::kDefaultStages), n,
                1e3 * Median(runs.b_wall), 1e3 * Median(runs.a_wall), Median(runs.wall_ratio),
                Median(runs.cpu_ratio));
    std::fflush(stdout);
  }
  std::printf("# load %.2f at the end\n", LoadAverage());
  return 0;
}
