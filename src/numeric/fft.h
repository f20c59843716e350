// Discrete Fourier transforms of real arrays, in place, through FFTW.
//
// Convention (FFTW's): unnormalised, with the NEGATIVE exponent in the forward direction,
//
//     F_k = sum_{j=0}^{n-1} a_j exp(-2 pi i j k / n),
//
// and the inverse a_j = (1/n) sum_k F_k exp(+2 pi i j k / n), the 1/n included.
//
// Layout. A real array's spectrum satisfies F_{n-k} = conj(F_k), so F_0 .. F_{n/2} carry it all. An
// array of n reals is held in n + 2 doubles; the forward transform replaces it by the n/2 + 1 complex
// values F_0 .. F_{n/2}, interleaved (Re F_k at element 2k, Im F_k at 2k + 1). F_0 and F_{n/2} are real
// for a real array, so their imaginary elements are 0; the inverse ignores them. The two extra doubles
// make room for the Nyquist term, so that no transform needs a second array.
//
// The instrument transforms of src/instrument are written with the opposite, positive exponent (a
// profile displaced by +delta carries exp(+2 pi i f delta)); in a spectrum of this module such a
// transform appears as its complex conjugate.
//
// Arrays given to a transform must come from GridArray (numeric/grid_array.h), whose memory has the
// alignment FFTW's vector code expects; n must be even and at least 2 (every grid has a power-of-two
// length).
#ifndef TARNIX_NUMERIC_FFT_H_
#define TARNIX_NUMERIC_FFT_H_

#include <fftw3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "tarnix/tarnix.h"

namespace tarnix {

// The forward and inverse plans of one length, made once and used for every array of that length.
// Making plans is not thread-safe; executing them is, so threads may share a RealFft.
class RealFft {
 public:
  explicit RealFft(std::uint32_t n);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::uint32_t length() const { return n_; }
  // Replaces the n reals of a (n + 2 doubles) by their spectrum F_0 .. F_{n/2}.
  void Forward(double* a) const;
  // Replaces a spectrum by the n reals it came from (the exact inverse of Forward, 1/n included).
  void Inverse(double* a) const;

 private:
  void RequireAlignment(const double* a) const;

  std::uint32_t n_;
  fftw_plan forward_;
  fftw_plan inverse_;
  int alignment_;
};

// The plans a run uses. Each length is planned once in the process and shared by every run (executing
// a plan is thread-safe); a run keeps the plans it took until it ends. Plans hold about 1.6 doubles per
// grid point of twiddle factors, so a plan of kMinThreadedLength points or more lives only while some
// run holds it; shorter ones are kept for the life of the process. A run on a longer grid lets go of its
// shorter long plans when it asks for the longer one, except those it has said it will ask for again
// (Retain).
//
// `cache`, when not null, keeps FFTW's wisdom between processes: the first planning of the process
// adds what it holds, and planning that learns something new saves the whole wisdom to it. Only the
// short plans, which FFTW_ESTIMATE finds by search, come from the wisdom; a plan read from it does
// exactly the arithmetic a fresh one would, so the results do not depend on the cache. Wisdom whose
// first line is not this build's own signature (another FFTW, another planner set-up) is ignored.
class FftPlans {
 public:
  explicit FftPlans(PlanCache* cache = nullptr) : cache_(cache) {}
  // Hands its long plans to the process's keeper when KeepLastLongPlans is on.
  ~FftPlans();
  FftPlans(const FftPlans&) = delete;
  FftPlans& operator=(const FftPlans&) = delete;
  const RealFft& For(std::uint32_t n);
  // The lengths the run will ask for again later: For keeps their plans when it plans a longer one, so
  // that a later stage does not plan a long transform a second time (making a plan of 2^22 points takes
  // about 0.2 s). Replaces what an earlier call said.
  void Retain(std::vector<std::uint32_t> lengths) { retained_ = std::move(lengths); }

 private:
  PlanCache* cache_;
  std::vector<std::uint32_t> retained_;
  std::map<std::uint32_t, std::shared_ptr<const RealFft>> held_;
};

// With `keep`, the long plans of the run that ended last stay after it, until a run asks for a long
// length they do not have: a batch of patterns of one kind then plans its long transforms once (a plan of
// 2^23 points takes about 0.3 s) instead of once per file. They hold about 1.6 doubles per grid point
// while no run uses them, less than the run that made them took. Off by default (a program that corrects
// one pattern, or a Python process that may hold on to them for long).
void KeepLastLongPlans(bool keep);
// How many long plans (kMinThreadedLength points and more) the process has made so far (for tests and
// measurements).
unsigned LongPlansMade();

// Transforms of kMinThreadedLength points and more are split into jobs for all cores, which run on
// whatever cores are free when the transform runs (numeric/parallel.h): the arithmetic is that of the
// plan, whoever runs the jobs. Below, a second thread does not pay (measured: no gain at 2^18, a loss
// at 2^16; 1.6 to 1.75 times faster from 2^21 to 2^24); above, the threaded plans also hold less memory
// than FFTW_ESTIMATE's single-threaded ones (at 2^25, a whole run peaks at 3.8 instead of 4.7 doubles per
// grid point).
constexpr std::uint32_t kMinThreadedLength = std::uint32_t{1} << 20;

}  // namespace tarnix

#endif  // TARNIX_NUMERIC_FFT_H_
