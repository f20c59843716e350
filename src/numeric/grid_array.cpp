#include "numeric/grid_array.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

// Large arrays are mapped on their own, start on a 2 MiB boundary and ask the kernel for transparent huge
// pages: a grid of 2^22 points then takes a few dozen page faults instead of tens of thousands, and the
// transforms miss the address-translation cache far less. Mapped apart rather than from the heap, they
// go back to the kernel when freed and leave no huge pages in the heap that would swell the small
// arrays' share of it. Small arrays take the alignment FFTW's vector code needs.
constexpr std::size_t kHugePage = std::size_t{1} << 21;

bool MappedApart(std::size_t length) { return length * sizeof(double) >= kHugePage; }

std::size_t MappedBytes(std::size_t length) {
  return (length * sizeof(double) + kHugePage - 1) / kHugePage * kHugePage;
}

double* AllocateGrid(std::size_t length) {
  const std::size_t bytes = length * sizeof(double);
  if (!MappedApart(length)) return static_cast<double*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
  // Map a huge page more than needed and give back the parts before the first boundary and after the
  // array's end.
  const std::size_t rounded = MappedBytes(length);
  void* mapped = mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(mapped, aligned - start);
  const std::size_t tail = start + kHugePage - aligned;  // what is left past aligned + rounded
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + rounded), tail);
  void* memory = reinterpret_cast<void*>(aligned);
  madvise(memory, rounded, MADV_HUGEPAGE);
  return static_cast<double*>(memory);
}

void FreeGrid(double* data, std::size_t capacity) {
  if (data == nullptr) return;
  if (MappedApart(capacity)) {
    munmap(data, MappedBytes(capacity));
  } else {
    std::free(data);
  }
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
  FreeGrid(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace tarnix
