#include "numeric/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnix {
namespace {

// The cores nobody holds. Starts at WorkerCount(); a CoreSlot or a loop's extra thread takes one.
struct Budget {
  std::mutex mutex;
  std::condition_variable freed;
  unsigned free = WorkerCount();
};

Budget& TheBudget() {
  static Budget budget;
  return budget;
}

// Runs body(t) for t in [0, threads) with t = 0 on the calling thread, and rethrows the first exception.
void RunThreads(unsigned threads, const std::function<void(unsigned)>& body) {
  std::vector<std::thread> started;
  std::vector<std::exception_ptr> errors(threads);
  for (unsigned t = 1; t < threads; ++t) {
    started.emplace_back([&body, &errors, t] {
      try {
        body(t);
      } catch (...) {
        errors[t] = std::current_exception();
      }
    });
  }
  try {
    body(0);
  } catch (...) {
    errors[0] = std::current_exception();
  }
  for (std::thread& thread : started) thread.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

// The free cores taken for the length of a scope, given back at its end (also on an exception).
class ExtraCores {
 public:
  explicit ExtraCores(unsigned wanted) : count_(wanted == 0 ? 0 : TakeFreeCores(wanted)) {}
  ~ExtraCores() { ReturnCores(count_); }
  ExtraCores(const ExtraCores&) = delete;
  ExtraCores& operator=(const ExtraCores&) = delete;
  unsigned count() const { return count_; }

 private:
  unsigned count_;
};

}  // namespace

unsigned WorkerCount() {
  // The cores this process may run on (taskset, a container's or a cluster worker's CPU set), not all of
  // the machine's: several processes on one machine, each pinned to its own cores, then share them out
  // instead of each starting threads for all.
  static const unsigned cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      const int n = CPU_COUNT(&set);
      if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1u : n;
  }();
  return cores;
}

// How many CoreSlots the calling thread holds: a thread that holds one already (a batch worker around a
// whole file's job) takes no second one for the correction inside.
thread_local unsigned slots_held = 0;

CoreSlot::CoreSlot() {
  if (slots_held++ > 0) return;
  Budget& b = TheBudget();
  std::unique_lock<std::mutex> lock(b.mutex);
  b.freed.wait(lock, [&b] { return b.free > 0; });
  --b.free;
}

CoreSlot::~CoreSlot() {
  if (--slots_held == 0) ReturnCores(1);
}

unsigned TakeFreeCores(unsigned wanted) {
  Budget& b = TheBudget();
  const std::lock_guard<std::mutex> lock(b.mutex);
  const unsigned taken = std::min(wanted, b.free);
  b.free -= taken;
  return taken;
}

void ReturnCores(unsigned count) {
  if (count == 0) return;
  Budget& b = TheBudget();
  {
    const std::lock_guard<std::mutex> lock(b.mutex);
    b.free += count;
  }
  b.freed.notify_all();
}

unsigned BusyCores() {
  Budget& b = TheBudget();
  const std::lock_guard<std::mutex> lock(b.mutex);
  return WorkerCount() - b.free;
}

void ParallelFor(std::size_t n, const std::function<void(std::size_t begin, std::size_t end)>& body,
                 std::size_t min_work) {
  const ExtraCores extra(n < min_work ? 0 : WorkerCount() - 1);
  const std::size_t workers = std::size_t{extra.count()} + 1;
  if (workers == 1) {
    body(0, n);
    return;
  }
  const std::size_t slice = (n + workers - 1) / workers;
  RunThreads(static_cast<unsigned>(workers), [&](unsigned w) {
    const std::size_t begin = std::min(n, w * slice);
    body(begin, std::min(n, begin + slice));
  });
}

void RunBoth(bool parallel, const std::function<void()>& a, const std::function<void()>& b) {
  const ExtraCores extra(parallel ? 1 : 0);
  if (extra.count() == 0) {
    a();
    b();
    return;
  }
  RunThreads(2, [&](unsigned t) { t == 0 ? a() : b(); });
}

void RunJobs(unsigned jobs, const std::function<void(unsigned job)>& work) {
  const ExtraCores extra(jobs > 1 ? jobs - 1 : 0);
  const unsigned threads = extra.count() + 1;
  RunThreads(threads, [&](unsigned t) {
    for (unsigned job = t; job < jobs; job += threads) work(job);
  });
}

}  // namespace tarnix
