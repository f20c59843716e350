// An array of doubles along a stage grid: aligned as FFTW's vector code wants it, never value-initialised,
// and reused from stage to stage (it grows when a longer grid needs it, and never shrinks until released).
#ifndef TARNIX_NUMERIC_GRID_ARRAY_H_
#define TARNIX_NUMERIC_GRID_ARRAY_H_

#include <cstddef>

namespace tarnix {

class GridArray {
 public:
  GridArray() = default;
  ~GridArray() { Release(); }
  GridArray(const GridArray&) = delete;
  GridArray& operator=(const GridArray&) = delete;
  GridArray(GridArray&& other) noexcept;
  GridArray& operator=(GridArray&& other) noexcept;

  // Makes the array hold `length` doubles whose values are unspecified (the caller fills them); the
  // memory is kept when it is already large enough. On failure: FatalError(message).
  void Resize(std::size_t length, const char* message);
  // Returns the memory; the array is then empty.
  void Release();

  double* data() { return data_; }
  const double* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  double& operator[](std::size_t i) { return data_[i]; }
  double operator[](std::size_t i) const { return data_[i]; }
  double* begin() { return data_; }
  double* end() { return data_ + size_; }
  const double* begin() const { return data_; }
  const double* end() const { return data_ + size_; }

 private:
  double* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tarnix

#endif  // TARNIX_NUMERIC_GRID_ARRAY_H_
