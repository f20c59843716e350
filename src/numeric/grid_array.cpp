#include "numeric/grid_array.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

// Large arrays start on a 2 MiB boundary and ask the kernel for transparent huge pages: a grid of 2^22
// points then takes a few dozen page faults instead of tens of thousands, and the transforms miss the
// address-translation cache far less. Small arrays take the alignment FFTW's vector code needs.
constexpr std::size_t kHugePage = std::size_t{1} << 21;

double* AllocateGrid(std::size_t length) {
  const std::size_t bytes = length * sizeof(double);
  if (bytes < kHugePage) return static_cast<double*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = std::aligned_alloc(kHugePage, rounded);
  if (memory != nullptr) madvise(memory, rounded, MADV_HUGEPAGE);
  return static_cast<double*>(memory);
}

}  // namespace

GridArray::GridArray(GridArray&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

GridArray& GridArray::operator=(GridArray&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void GridArray::Resize(std::size_t length, const char* message) {
  if (length > capacity_) {
    // The old contents are not kept: a grid array is always refilled after it grows. Freeing first
    // keeps the old and the new block from being held at once.
    Release();
    double* fresh = AllocateGrid(length);
    if (fresh == nullptr) FatalError(message);
    data_ = fresh;
    capacity_ = length;
  }
  size_ = length;
}

void GridArray::Release() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace tarnix
