// Corrections that share a memory budget run together only as far as their claims fit.
#include "datafiles/memory_budget.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace tarnix {
namespace {

// Jobs of given sizes, each holding its claim for a moment: the largest number that ever held claims at
// once, and the largest sum of their sizes.
struct Peak {
  int jobs = 0;
  std::uint64_t bytes = 0;
};

Peak RunJobs(MemoryBudget& budget, const std::vector<std::uint64_t>& sizes) {
  std::atomic<int> running{0};
  std::atomic<std::uint64_t> held{0};
  Peak peak;
  std::atomic<int> peak_jobs{0};
  std::atomic<std::uint64_t> peak_bytes{0};
  std::vector<std::thread> threads;
  for (const std::uint64_t size : sizes) {
    threads.emplace_back([&, size] {
      const MemoryBudget::Claim claim = budget.Take(size);
      const int now = ++running;
      const std::uint64_t bytes = held += size;
      for (int seen = peak_jobs; now > seen && !peak_jobs.compare_exchange_weak(seen, now);) {
      }
      for (std::uint64_t seen = peak_bytes; bytes > seen && !peak_bytes.compare_exchange_weak(seen, bytes);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      held -= size;
      --running;
    });
  }
  for (std::thread& thread : threads) thread.join();
  peak.jobs = peak_jobs;
  peak.bytes = peak_bytes;
  return peak;
}

TEST(MemoryBudgetTest, JobsRunTogetherOnlyAsFarAsTheyFit) {
  const struct {
    const char* name;
    std::uint64_t budget;
    std::vector<std::uint64_t> sizes;
    int most_jobs;  // at most this many at once
  } cases[] = {
      {"small jobs all at once", 100, {10, 10, 10, 10, 10, 10}, 6},
      {"large jobs one at a time", 100, {60, 60, 60, 60}, 1},
      {"two of three fit", 100, {40, 40, 40, 40, 40, 40}, 2},
      {"a job beyond the budget runs alone", 100, {150, 150, 150}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBudget budget(c.budget);
    const Peak peak = RunJobs(budget, c.sizes);
    EXPECT_LE(peak.jobs, c.most_jobs);
    if (c.sizes[0] <= c.budget) EXPECT_LE(peak.bytes, c.budget);
  }
  // A claim released gives its bytes back: the whole budget is free again afterwards.
  MemoryBudget budget(100);
  RunJobs(budget, {150, 40, 60});
  const Peak again = RunJobs(budget, {50, 50});
  EXPECT_EQ(again.jobs, 2);
}

TEST(MemoryBudgetTest, TheMachinesAvailableMemoryIsKnown) {
  EXPECT_GT(MemoryBudget::Available(), std::uint64_t{1} << 20);
}

}  // namespace
}  // namespace tarnix
