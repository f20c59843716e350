// Work split over the machine's cores, for loops whose iterations are independent. Results never depend
// on how the work is split: every iteration computes exactly what a serial loop would.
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

// Calls body(begin, end) on consecutive slices that cover [0, n) once, one slice per core when n is at
// least `min_work`, else body(0, n) on the calling thread. Returns when all slices are done. An
// exception thrown by a slice is rethrown here.
void ParallelFor(std::size_t n, const std::function<void(std::size_t begin, std::size_t end)>& body,
                 std::size_t min_work = kMinParallelWork);

// Runs a and b at the same time (b on a second thread when `parallel` is true) and returns when both
// are done. An exception from either is rethrown here.
void RunBoth(bool parallel, const std::function<void()>& a, const std::function<void()>& b);

// The number of threads ParallelFor uses: the cores the process may run on, at least 1.
unsigned WorkerCount();

}  // namespace tarnix

#endif  // TARNIX_NUMERIC_PARALLEL_H_
