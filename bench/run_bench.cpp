// Whole runs of the real tarnix executable on synthetic patterns of 5e3 to 2e6 points from 10 to 130
// degrees: process start to exit, including reading and writing the files. Reported with each: the
// child's peak resident memory and that memory per point of the longest stage grid.
#include <algorithm>
#include <string>

#include "benchmark/benchmark.h"
#include "run_support.h"

namespace {

void BM_WholeRun(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const long n = static_cast<long>(state.range(1));
  const std::string dir = bench_support::Prepare(set, n);
  bench_support::ChildRun run;
  for (auto _ : state) {
    run = bench_support::RunChild({TARNIX_EXECUTABLE}, dir);
    if (!run.ok) {
      state.SkipWithError("tarnix failed");
      return;
    }
  }
  const std::vector<long> grids = bench_support::GridLengths(run.transcript);
  const double longest_grid = static_cast<double>(*std::max_element(grids.begin(), grids.end()));
  state.SetLabel(bench_support::SetName(set));
  state.counters["points"] = static_cast<double>(n);
  state.counters["longest_grid"] = longest_grid;
  state.counters["peak_MiB"] = static_cast<double>(run.peak_kib) / 1024;
  state.counters["doubles_per_grid_point"] = static_cast<double>(run.peak_kib) * 1024 / 8 / longest_grid;
}

BENCHMARK(BM_WholeRun)
    ->ArgsProduct({{0, 1, 2}, {5000, 50000, 500000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WholeRun)
    ->ArgsProduct({{1, 2}, {2000000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
