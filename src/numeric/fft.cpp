#include "numeric/fft.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "numeric/fatal_error.h"
#include "numeric/parallel.h"

namespace tarnix {
namespace {

// The cache of plans between runs: FFTW's wisdom, in the user's cache directory. Only plans that
// FFTW_ESTIMATE chose are ever put there, so a plan read from it does exactly the arithmetic a fresh one
// would: the results do not depend on the cache.
std::string WisdomPath() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/tarnix/fftw-wisdom";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/tarnix/fftw-wisdom";
  return "";
}

// The wisdom as the cache last held it.
std::string& CachedWisdom() {
  static std::string text;
  return text;
}

std::string CurrentWisdom() {
  char* text = fftw_export_wisdom_to_string();
  std::string copy = text != nullptr ? text : "";
  fftw_free(text);
  return copy;
}

// Sets FFTW up once per process: its threads first, since they add planners whose presence the wisdom
// records, then the cached wisdom. Returns whether plans may use threads.
bool PrepareFftw() {
  static const bool threads = [] {
    const bool ready = fftw_init_threads() != 0;
    const std::string path = WisdomPath();
    if (!path.empty() && fftw_import_wisdom_from_filename(path.c_str()) != 0)
      CachedWisdom() = CurrentWisdom();
    return ready;
  }();
  return threads;
}

// When planning has taught FFTW something new, writes the wisdom under a temporary name and renames it
// into place, so that runs at the same time never read half a file. A cache that cannot be written is
// simply not used.
void SaveWisdom() {
  const std::string path = WisdomPath();
  if (path.empty()) return;
  std::string now = CurrentWisdom();
  if (now == CachedWisdom()) return;
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  const std::string temporary = path + "." + std::to_string(::getpid());
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return;
  const bool written = std::fputs(now.c_str(), file) >= 0;
  if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return;
  }
  CachedWisdom() = std::move(now);
}

}  // namespace

// FFTW_ESTIMATE plans in a fraction of a millisecond and never touches the arrays it plans on; measured
// plans (FFTW_MEASURE) run the transforms of a 2^24-point grid at most about 10 % faster but take
// seconds to make, more than a whole run saves (see the README's performance section).
RealFft::RealFft(std::uint32_t n) : n_(n) {
  fftw_plan_with_nthreads(PrepareFftw() && n >= kMinThreadedLength ? static_cast<int>(WorkerCount()) : 1);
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
    SaveWisdom();
  }
  return *plan;
}

}  // namespace tarnix
