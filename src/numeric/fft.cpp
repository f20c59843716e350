#include "numeric/fft.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "numeric/fatal_error.h"
#include "numeric/parallel.h"

namespace tarnix {
namespace {

// FFTW's planner, its wisdom and its thread settings are shared by the whole process and are not safe
// to use from two threads at once (executing a plan is): everything but execution holds this lock, so
// that patterns can be corrected in parallel.
std::mutex& PlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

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

// Adds the cached wisdom to FFTW's.
void ImportCachedWisdom() {
  const std::string path = WisdomPath();
  if (!path.empty() && fftw_import_wisdom_from_filename(path.c_str()) != 0) CachedWisdom() = CurrentWisdom();
}

// Sets FFTW up once per process: its threads first, since they add planners whose presence the wisdom
// records, then the cached wisdom. Returns whether plans may use threads.
bool PrepareFftw() {
  static const bool threads = [] {
    // FFTW's planner is made before the threads add their planners to it: in that order FFTW_ESTIMATE
    // picks leaner and faster long plans (measured: a whole run at 5e5 points peaks at 4.0 instead of
    // 5.1 doubles per grid point and takes 1.9 instead of 2.3 s), and picks them every time.
    fftw_forget_wisdom();
    const bool ready = fftw_init_threads() != 0;
    ImportCachedWisdom();
    return ready;
  }();
  return threads;
}

// When planning has taught FFTW something new, writes the wisdom under a temporary name and renames it
// into place, so that runs at the same time never read half a file. A cache that cannot be written is
// simply not used.
void SaveWisdom() {
  const std::lock_guard<std::mutex> lock(PlannerMutex());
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

// FFTW_ESTIMATE plans in 8 to 17 ms up to 2^18 points (2 to 13 ms from the cache) and 0.1 to 0.35 s at
// 2^21 to 2^23, and never touches the arrays it plans on. Measured plans (FFTW_MEASURE) run 1.0 to 1.2
// times faster up to 2^19 and 1.4 to 2.5 times at 2^20 to 2^22, but take 1.7 to 28 s each to make, more
// than hundreds of runs save (see the README's performance section).
RealFft::RealFft(std::uint32_t n) : n_(n) {
  const std::lock_guard<std::mutex> lock(PlannerMutex());
  const bool long_transform = n >= kMinThreadedLength;
  fftw_plan_with_nthreads(PrepareFftw() && long_transform ? static_cast<int>(WorkerCount()) : 1);
  // Wisdom pays for short transforms, whose planning is mostly search; a long one's is mostly computing
  // its twiddle factors. A long plan put together from wisdom that other runs recorded can also differ
  // from the one FFTW_ESTIMATE finds afresh, and with it the last bits of the results: long transforms
  // are planned without it, so that the first run and every later one give the same file, and the cache
  // is read again afterwards for the short ones.
  if (long_transform) fftw_forget_wisdom();
  // Planning only needs an array of the right size and alignment; with FFTW_ESTIMATE no page of it is
  // ever written, so it costs no resident memory.
  double* scratch = fftw_alloc_real(std::size_t{n} + 2);
  if (scratch == nullptr) FatalError("Could not allocate memory for the Fourier transform plans");
  fftw_complex* spectrum = reinterpret_cast<fftw_complex*>(scratch);
  forward_ = fftw_plan_dft_r2c_1d(static_cast<int>(n), scratch, spectrum, FFTW_ESTIMATE);
  inverse_ = fftw_plan_dft_c2r_1d(static_cast<int>(n), spectrum, scratch, FFTW_ESTIMATE);
  alignment_ = fftw_alignment_of(scratch);
  fftw_free(scratch);
  if (long_transform) ImportCachedWisdom();
  if (forward_ == nullptr || inverse_ == nullptr) FatalError("Could not plan the Fourier transforms");
}

RealFft::~RealFft() {
  const std::lock_guard<std::mutex> lock(PlannerMutex());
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
