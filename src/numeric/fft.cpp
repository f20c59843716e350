#include "numeric/fft.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "numeric/fatal_error.h"
#include "numeric/parallel.h"

namespace tarnix {
namespace {

// FFTW's planner, its wisdom and its thread settings are shared by the whole process and are not safe
// to use from two threads at once (executing a plan is): everything but execution holds this lock.
std::mutex& PlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

// FFTW hands the jobs of a threaded transform to this loop, which runs them on the free cores of the
// process's budget; with none free, all on the calling thread. The jobs compute disjoint parts of the
// transform, so who runs them changes no bit of the result.
void RunFftwJobs(void* (*work)(char*), char* jobdata, std::size_t elsize, int njobs, void* /*data*/) {
  RunJobs(static_cast<unsigned>(njobs), [&](unsigned job) { work(jobdata + elsize * job); });
}

// The planner's flags for every plan; the signature of a cache records them.
constexpr unsigned kPlannerFlags = FFTW_ESTIMATE;

// The vector instructions this processor has, of those FFTW's codelets use: FFTW picks its codelets by
// them at run time, so a plan found on one processor may not be the one found on another.
std::string CpuFeatures() {
  std::string features;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  const auto add = [&features](bool has, const char* name) {
    if (!has) return;
    if (!features.empty()) features += ',';
    features += name;
  };
  add(__builtin_cpu_supports("sse2"), "sse2");
  add(__builtin_cpu_supports("avx"), "avx");
  add(__builtin_cpu_supports("avx2"), "avx2");
  add(__builtin_cpu_supports("fma"), "fma");
  add(__builtin_cpu_supports("avx512f"), "avx512f");
  if (features.empty()) features = "none";
#else
  features = "unknown";  // no way to tell here: kept apart from every x86 cache
#endif
  return features;
}

// The first line of the wisdom this build writes and accepts: the program, FFTW's own build, how the
// planner is set up and the processor's vector instructions. Wisdom made any other way could plan
// differently, and with other plans the last bits of a result change.
std::string WisdomSignature() {
  static const std::string signature = [] {
    char flags[16];
    std::snprintf(flags, sizeof flags, "#x%x", kPlannerFlags);
    return std::string("tarnix fftw-wisdom ") + TARNIX_VERSION + " fftw=" + fftw_version +
           " planner=estimate,flags=" + flags + ",threads-before-wisdom cpu=" + CpuFeatures() + "\n";
  }();
  return signature;
}

std::string CurrentWisdom() {
  char* text = fftw_export_wisdom_to_string();
  std::string copy = text != nullptr ? text : "";
  fftw_free(text);
  return copy;
}

// The process's plans and the state of its wisdom cache. Guarded by PlannerMutex.
// Short plans are kept for the life of the process; long ones, whose twiddle factors take about 1.6
// doubles per grid point, only as long as some run holds them.
struct SharedPlans {
  std::map<std::uint32_t, std::shared_ptr<const RealFft>> short_plans;
  std::map<std::uint32_t, std::weak_ptr<const RealFft>> long_plans;
  bool keep_last = false;                                // KeepLastLongPlans
  unsigned long_plans_made = 0;
  std::vector<std::shared_ptr<const RealFft>> last_long;  // the long plans of the run that ended last
  bool threads = false;      // FFTW's threads are ready
  bool cache_read = false;   // a cache's wisdom has been added
  std::string saved_wisdom;  // the wisdom as the cache last held it
};

SharedPlans& Shared() {
  static SharedPlans shared;
  return shared;
}

// Sets FFTW up once per process, its threads before any wisdom: in that order FFTW_ESTIMATE picks
// leaner and faster long plans (measured: a whole run at 5e5 points peaks at 4.0 instead of 5.1 doubles
// per grid point and takes 1.9 instead of 2.3 s), and picks them every time. Needs PlannerMutex.
void PrepareFftw(SharedPlans& shared) {
  static const bool prepared = [&shared] {
    fftw_forget_wisdom();
    shared.threads = fftw_init_threads() != 0;
    if (shared.threads) fftw_threads_set_callback(RunFftwJobs, nullptr);
    return true;
  }();
  (void)prepared;
}

// Adds the cache's wisdom to FFTW's, once per process, when it carries this build's signature.
void ReadCache(SharedPlans& shared, PlanCache* cache) {
  if (cache == nullptr || shared.cache_read) return;
  shared.cache_read = true;
  const std::string text = cache->Load();
  const std::string signature = WisdomSignature();
  if (text.compare(0, signature.size(), signature) != 0) return;
  if (fftw_import_wisdom_from_string(text.c_str() + signature.size()) != 0) {
    shared.saved_wisdom = CurrentWisdom();
  }
}

void SaveCache(SharedPlans& shared, PlanCache* cache) {
  if (cache == nullptr) return;
  std::string now = CurrentWisdom();
  if (now == shared.saved_wisdom) return;
  cache->Save(WisdomSignature() + now);
  shared.saved_wisdom = std::move(now);
}

}  // namespace

// FFTW_ESTIMATE plans in 8 to 17 ms up to 2^18 points (2 to 13 ms from the cache) and 0.1 to 0.35 s at
// 2^21 to 2^23, and never touches the arrays it plans on. Measured plans (FFTW_MEASURE) run 1.0 to 1.2
// times faster up to 2^19 and 1.4 to 2.5 times at 2^20 to 2^22, but take 1.7 to 28 s each to make, more
// than hundreds of runs save (see docs/performance.md). Needs PlannerMutex.
RealFft::RealFft(std::uint32_t n) : n_(n) {
  SharedPlans& shared = Shared();
  const bool long_transform = n >= kMinThreadedLength;
  fftw_plan_with_nthreads(shared.threads && long_transform ? static_cast<int>(WorkerCount()) : 1);
  // Wisdom pays for short transforms, whose planning is mostly search; a long one's is mostly computing
  // its twiddle factors. A long plan put together from wisdom that other runs recorded can also differ
  // from the one FFTW_ESTIMATE finds afresh, and with it the last bits of the results: long transforms
  // are planned without wisdom, so that the first run and every later one give the same file.
  std::string wisdom;
  if (long_transform) {
    wisdom = CurrentWisdom();
    fftw_forget_wisdom();
  }
  // Planning only needs an array of the right size and alignment; with FFTW_ESTIMATE no page of it is
  // ever written, so it costs no resident memory.
  double* scratch = fftw_alloc_real(std::size_t{n} + 2);
  if (scratch == nullptr) FatalError("Could not allocate memory for the Fourier transform plans");
  fftw_complex* spectrum = reinterpret_cast<fftw_complex*>(scratch);
  forward_ = fftw_plan_dft_r2c_1d(static_cast<int>(n), scratch, spectrum, kPlannerFlags);
  inverse_ = fftw_plan_dft_c2r_1d(static_cast<int>(n), spectrum, scratch, kPlannerFlags);
  alignment_ = fftw_alignment_of(scratch);
  fftw_free(scratch);
  if (long_transform) {
    fftw_forget_wisdom();
    fftw_import_wisdom_from_string(wisdom.c_str());
  }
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

void KeepLastLongPlans(bool keep) {
  std::vector<std::shared_ptr<const RealFft>> dropped;
  {
    const std::lock_guard<std::mutex> lock(PlannerMutex());
    Shared().keep_last = keep;
    if (!keep) dropped.swap(Shared().last_long);
  }
  // The plans go after the lock is let go: destroying one takes it.
}

unsigned LongPlansMade() {
  const std::lock_guard<std::mutex> lock(PlannerMutex());
  return Shared().long_plans_made;
}

FftPlans::~FftPlans() {
  std::vector<std::shared_ptr<const RealFft>> dropped;
  const std::lock_guard<std::mutex> lock(PlannerMutex());
  SharedPlans& shared = Shared();
  if (!shared.keep_last) return;
  std::vector<std::shared_ptr<const RealFft>> mine;
  for (auto& [length, plan] : held_) {
    if (length >= kMinThreadedLength && plan) mine.push_back(plan);
  }
  if (mine.empty()) return;
  dropped.swap(shared.last_long);
  shared.last_long = std::move(mine);
  // `dropped` and held_ go after the lock (declared before it, destroyed after it).
}

namespace {

// Lets go of the last run's long plans unless they have length n: they are then of another kind of
// pattern, and go before a plan of n is made. Destroying a plan takes the planner's lock, so they are
// taken out under it and destroyed after it.
void DropLastLongPlansUnless(std::uint32_t n) {
  std::vector<std::shared_ptr<const RealFft>> dropped;
  const std::lock_guard<std::mutex> lock(PlannerMutex());
  std::vector<std::shared_ptr<const RealFft>>& last = Shared().last_long;
  for (const std::shared_ptr<const RealFft>& plan : last) {
    if (plan->length() == n) return;
  }
  dropped.swap(last);
}

}  // namespace

const RealFft& FftPlans::For(std::uint32_t n) {
  std::shared_ptr<const RealFft>& held = held_[n];
  if (held) return *held;
  // The run lets go of its shorter long plans that it will not ask for again (before the lock, which
  // their destruction takes): their twiddle factors would only add to the longer grid's memory.
  if (n >= kMinThreadedLength) {
    DropLastLongPlansUnless(n);
    for (auto& [length, plan] : held_) {
      if (length >= kMinThreadedLength && length < n &&
          std::find(retained_.begin(), retained_.end(), length) == retained_.end())
        plan.reset();
    }
  }
  const std::lock_guard<std::mutex> lock(PlannerMutex());
  SharedPlans& shared = Shared();
  PrepareFftw(shared);
  ReadCache(shared, cache_);
  if (n >= kMinThreadedLength) {
    std::weak_ptr<const RealFft>& plan = shared.long_plans[n];
    held = plan.lock();
    if (!held) {
      held = std::make_shared<const RealFft>(n);
      plan = held;
      ++shared.long_plans_made;
    }
    return *held;
  }
  std::shared_ptr<const RealFft>& plan = shared.short_plans[n];
  if (!plan) {
    plan = std::make_shared<const RealFft>(n);
    SaveCache(shared, cache_);
  }
  held = plan;
  return *held;
}

}  // namespace tarnix
