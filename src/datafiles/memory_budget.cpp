/*
 * Lets concurrent jobs share a byte budget. Take blocks until a request fits or no claim is held,
 * and each Claim returns its bytes when destroyed, waking any waiters.
 */
#include "datafiles/memory_budget.h"

#include <fstream>
#include <string>

namespace tarnix {

MemoryBudget::Claim::~Claim() {
  if (budget_ == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(budget_->mutex_);
    // A claim granted beyond the budget first pays back the overdraft. For example, with a budget
    // of 10, a lone claim of 15 sets over_ to 5; on release, 5 clears over_ and 10 returns to
    // free_.
    const std::uint64_t beyond = std::min(budget_->over_, bytes_);
    budget_->over_ -= beyond;
    budget_->free_ += bytes_ - beyond;
    --budget_->held_;
  }
  budget_->released_.notify_all();
}

MemoryBudget::Claim MemoryBudget::Take(std::uint64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  released_.wait(lock, [&] { return bytes <= free_ || held_ == 0; });
  if (bytes <= free_) {
    free_ -= bytes;
  } else {
    over_ = bytes - free_;
    free_ = 0;
  }
  ++held_;
  return Claim(this, bytes);
}

std::uint64_t MemoryBudget::Available() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string key; meminfo >> key;) {
    std::uint64_t kib = 0;
    meminfo >> kib;
    // The /proc/meminfo value is in KiB, so it is scaled to bytes. If the key is never found, 0 is
    // returned.
    if (key == "MemAvailable:") return kib * 1024;
    meminfo.ignore(256, '\n');
  }
  return 0;
}

}  // namespace tarnix
