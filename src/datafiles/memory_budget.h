// Memory that several corrections at once share, so that a batch of large files never runs more of them
// together than the machine can hold.
#ifndef TARNIX_DATAFILES_MEMORY_BUDGET_H_
#define TARNIX_DATAFILES_MEMORY_BUDGET_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarnix {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t bytes) : free_(bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Holds its bytes of the budget until it goes.
  class Claim {
   public:
    Claim(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    ~Claim();
    Claim(Claim&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

   private:
    MemoryBudget* budget_;
    std::uint64_t bytes_;
  };

  // Waits until `bytes` fit into what the other claims leave, or until no other claim is held (a job
  // larger than the whole budget then runs alone), and claims them.
  Claim Take(std::uint64_t bytes);

  // The memory the machine has available for new work now (MemAvailable of /proc/meminfo), or 0 when
  // it cannot be read.
  static std::uint64_t Available();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::uint64_t free_;
  unsigned held_ = 0;
  std::uint64_t over_ = 0;  // bytes claimed beyond the budget by a job that runs alone
};

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_MEMORY_BUDGET_H_
