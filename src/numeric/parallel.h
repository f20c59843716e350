// Work split over the machine's cores, for loops whose iterations are independent. Results never depend
// on how the work is split: every iteration computes exactly what a serial loop would.
//
// One budget of threads serves the whole process: a correction holds one core while it runs (CoreSlot),
// and its inner loops take only the cores that nobody holds. Several corrections at once (a batch's
// workers, threads of a Python program) therefore never run more busy threads than the machine has
// cores: with every core held, the inner loops run on their caller's thread alone.
#ifndef TARNIX_NUMERIC_PARALLEL_H_
#define TARNIX_NUMERIC_PARALLEL_H_

#include <cstddef>
#include <functional>

namespace tarnix {

// Below this many iterations a loop of a few arithmetic operations each is not worth a thread: starting
// one costs some tens of microseconds.
constexpr std::size_t kMinParallelWork = std::size_t{1} << 16;
// The same for loops that evaluate transcendental functions, some 100 ns an iteration.
constexpr std::size_t kMinParallelCalls = std::size_t{1} << 12;

// Holds one of the machine's cores for its lifetime, waiting until one is free. A thread that already
// holds one takes no second: the inner one shares it.
class CoreSlot {
 public:
  CoreSlot();
  ~CoreSlot();
  CoreSlot(const CoreSlot&) = delete;
  CoreSlot& operator=(const CoreSlot&) = delete;
};

// Takes up to `wanted` of the cores nobody holds, without waiting; returns how many it took. The caller
// gives them back with ReturnCores.
unsigned TakeFreeCores(unsigned wanted);
void ReturnCores(unsigned count);

// The number of threads running corrections or their loops at this moment, at most WorkerCount()
// (for tests and measurements).
unsigned BusyCores();

// Calls body(begin, end) on consecutive slices that cover [0, n) once: on the calling thread and on
// as many free cores as there are, when n is at least `min_work`; else body(0, n) on the calling
// thread. Returns when all slices are done. An exception thrown by a slice is rethrown here.
void ParallelFor(std::size_t n, const std::function<void(std::size_t begin, std::size_t end)>& body,
                 std::size_t min_work = kMinParallelWork);

// Runs a and b, at the same time when `parallel` is true and a core is free (b on a second thread), and
// returns when both are done. An exception from either is rethrown here.
void RunBoth(bool parallel, const std::function<void()>& a, const std::function<void()>& b);

// Runs work(i) for i in [0, jobs) on the calling thread and on the free cores, and returns when all are
// done. The jobs must not wait for each other.
void RunJobs(unsigned jobs, const std::function<void(unsigned job)>& work);

// The cores the process may run on, at least 1.
unsigned WorkerCount();

}  // namespace tarnix

#endif  // TARNIX_NUMERIC_PARALLEL_H_
