#include "numeric/fft.h"

#include <cstddef>

#include "numeric/fatal_error.h"
#include "numeric/parallel.h"

namespace tarnix {

// FFTW_ESTIMATE plans in a fraction of a millisecond and never touches the arrays it plans on; measured
// plans (FFTW_MEASURE) run the transforms of a 2^24-point grid at most about 10 % faster but take
// seconds to make, more than a whole run saves (see the README's performance section).
RealFft::RealFft(std::uint32_t n) : n_(n) {
  // The threads interface must be set up once before the first plan; it changes nothing for plans of one
  // thread.
  static const bool threads_ready = fftw_init_threads() != 0;
  fftw_plan_with_nthreads(threads_ready && n >= kMinThreadedLength ? static_cast<int>(WorkerCount()) : 1);
  // Planning only needs an array of the right size and alignment; with FFTW_ESTIMATE no page of it is
  // ever written, so it costs no resident memory.
  double* scratch = fftw_alloc_real(std::size_t{n} + 2);
  if (scratch == nullptr) FatalError("Could not allocate memory for the Fourier transform plans");
  fftw_complex* spectrum = reinterpret_cast<fftw_complex*>(scratch);
  forward_ = fftw_plan_dft_r2c_1d(static_cast<int>(n), scratch, spectrum, FFTW_ESTIMATE);
  inverse_ = fftw_plan_dft_c2r_1d(static_cast<int>(n), spectrum, scratch, FFTW_ESTIMATE);
  alignment_ = fftw_alignment_of(scratch);
  fftw_free(scratch);
  if (forward_ == nullptr || inverse_ == nullptr) FatalError("Could not plan the Fourier transforms");
}

RealFft::~RealFft() {
  fftw_destroy_plan(forward_);
  fftw_destroy_plan(inverse_);
}

void RealFft::RequireAlignment(const double* a) const {
  // A plan made for one alignment may use vector instructions that fault on another.
  if (fftw_alignment_of(const_cast<double*>(a)) != alignment_) {
    FatalError("A Fourier transform was given an array without the alignment of its plan");
  }
}

void RealFft::Forward(double* a) const {
  RequireAlignment(a);
  fftw_execute_dft_r2c(forward_, a, reinterpret_cast<fftw_complex*>(a));
}

void RealFft::Inverse(double* a) const {
  RequireAlignment(a);
  fftw_execute_dft_c2r(inverse_, reinterpret_cast<fftw_complex*>(a), a);
  const double length = static_cast<double>(n_);
  for (std::uint32_t i = 0; i < n_; ++i) a[i] = a[i] / length;
}

const RealFft& FftPlans::For(std::uint32_t n) {
  std::unique_ptr<RealFft>& plan = plans_[n];
  if (!plan) {
    // Shorter large plans go before the new ones are made: the grid arrays have grown to the new length,
    // and a stage on a shorter grid rarely follows.
    for (auto& [length, other] : plans_) {
      if (length >= kMinThreadedLength && length < n) other.reset();
    }
    plan = std::make_unique<RealFft>(n);
  }
  return *plan;
}

}  // namespace tarnix
