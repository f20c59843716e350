#include "numeric/parallel.h"

#include <exception>
#include <thread>
#include <vector>

namespace tarnix {

unsigned WorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

void ParallelFor(std::size_t n, const std::function<void(std::size_t begin, std::size_t end)>& body,
                 std::size_t min_work) {
  const std::size_t workers = n < min_work ? 1 : WorkerCount();
  if (workers <= 1) {
    body(0, n);
    return;
  }
  std::vector<std::thread> threads;
  std::vector<std::exception_ptr> errors(workers);
  const std::size_t slice = (n + workers - 1) / workers;
  for (std::size_t w = 1; w < workers; ++w) {
    const std::size_t begin = w * slice < n ? w * slice : n;
    const std::size_t end = begin + slice < n ? begin + slice : n;
    threads.emplace_back([&body, &errors, w, begin, end] {
      try {
        body(begin, end);
      } catch (...) {
        errors[w] = std::current_exception();
      }
    });
  }
  try {
    body(0, slice < n ? slice : n);
  } catch (...) {
    errors[0] = std::current_exception();
  }
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

void RunBoth(bool parallel, const std::function<void()>& a, const std::function<void()>& b) {
  if (!parallel || WorkerCount() < 2) {
    a();
    b();
    return;
  }
  std::exception_ptr error_b;
  std::thread second([&b, &error_b] {
    try {
      b();
    } catch (...) {
      error_b = std::current_exception();
    }
  });
  std::exception_ptr error_a;
  try {
    a();
  } catch (...) {
    error_a = std::current_exception();
  }
  second.join();
  if (error_a) std::rethrow_exception(error_a);
  if (error_b) std::rethrow_exception(error_b);
}

}  // namespace tarnix
