// The filtered method's gain on one stage's grid, window by window: the quotient T/H of a Gaussian target
// T by the stage's instrument transform H, so that what the correction leaves of every line is the line
// convolved with a Gaussian of a stated width, which changes only slowly along the pattern. How wide that
// Gaussian must be, at each window, follows from the data: the first stage measures, window by window,
// where the pattern's signal sinks into its noise, and how wide a Gaussian lets no more noise through than
// a sharp cutoff there would.
//
// The stage's periodic grid of N points is covered by J = 2N/L windows of L points, w(t) = sin^2(pi (t +
// 1/2) / L), each half a window from the next, so that the windows sum to 1 at every point. A series is
// filtered by taking each windowed segment into the middle of 2L points (L/2 zeros on either side, against
// wrap-around), transforming it, multiplying by the window's gain, transforming back and adding all 2L
// values into the result. For given gains this is linear in the series, so the errors follow from the
// gains (NoisePower, Factor); and where every window has the same gain it is the one filter of the whole
// grid.
//
// A window's gain is exp(-k^2 / (2 s^2)) / H(k) at window frequency bin k, s being the target's width in
// bins, and 0 where that would multiply by more than 1/0.01 (the classic guard: the zeros of the slits'
// transform, far out where the target has long passed nothing).
#ifndef TARNIX_DECONVOLUTION_LOCAL_GAIN_H_
#define TARNIX_DECONVOLUTION_LOCAL_GAIN_H_

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "numeric/complex.h"
#include "numeric/fft.h"
#include "numeric/grid_array.h"

namespace tarnix {

// The windows of a stage's grid.
struct WindowLayout {
  std::uint32_t grid_length = 0;  // N
  std::uint32_t length = 0;       // L, a power of two, at most N/2
  std::uint32_t count = 0;        // J = 2N / L
  // The grid point of sample t (0 .. L-1) of window j; window j is centred on grid point j L/2.
  std::uint32_t Point(std::uint32_t j, std::uint32_t t) const;
};

// Windows of the smallest power of two of at least max(256, `span` grid steps) and at most N/4 (but at least
// 2), `span` being the stage's reach in grid steps.
WindowLayout LayOutWindows(std::uint32_t grid_length, double span);

// What a window's data allow, as the first stage measures it (Measure).
struct WindowNeed {
  // The widest Gaussian target in frequency (the narrowest line), as its standard deviation in window
  // bins, that passes no more noise through the whole correction than a sharp cutoff where the signal
  // sinks into the noise would, nor more than kMostNoiseGain times the noise the window's data carry, and
  // multiplies no frequency by more than 1/0.01. HUGE_VAL where the window sees no noise at all and the
  // instrument sets no limit.
  double sigma_bins = HUGE_VAL;
};

class LocalGain {
 public:
  // For the stage whose instrument transform on the N-point grid is `instrument` (the packed spectrum of
  // numeric/fft.h). `echo`, when not empty, gives a factor of that transform at grid frequency k (stored
  // as the transform is) whose inverse is a long train of echoes, longer than a window's padding (the
  // K-alpha doublet's: each echo of Kalpha-2 is answered by one half as strong a shift further on): Apply
  // divides it out over the whole grid first, and only the rest window by window. The gains are the same
  // either way.
  using EchoFactor = std::function<void(std::uint32_t k, double* re, double* im)>;
  LocalGain(const WindowLayout& layout, const double* instrument, EchoFactor echo = nullptr);

  const WindowLayout& layout() const { return layout_; }

  // Takes the plans of the transforms it needs from `plans`, once, before any other call; from then on the
  // const members may be called from several threads at once.
  void Prepare(FftPlans& plans);

  // Adds the power of each window's segment of `grid_values` (N values) to the noise power.
  void AddNoise(const double* grid_values);
  // Multiplies the noise power summed so far by `factor`.
  void ScaleNoise(double factor);
  // The modulus of what the stages after this one will do to window j's frequency bin k.
  using LaterTransfer = std::function<double(std::uint32_t j, std::uint32_t k)>;
  // Measures, window by window, what the data on the grid allow against the noise power (which it then
  // lets go), for a target that this and the later stages together leave. The cutoff is the first bin at
  // which the signal's power (the data's less the noise's) over [0.8 k, 1.25 k], judged on the instrument's
  // envelope so that a null of the slits does not end the band that the next lobe carries on, falls below
  // `threshold` times the noise power. `data_band`, when not empty, holds for each window the last bin at
  // or below the Nyquist frequency of the data points there: above it the grid holds only the resampling's
  // images of the band below, so the search stops there. `pool`, when not empty, holds for each window the
  // windows whose power spectra it pools (its own among them).
  using WindowRange = std::pair<std::uint32_t, std::uint32_t>;  // first and last window
  std::vector<WindowNeed> Measure(const double* grid_values, double threshold, const LaterTransfer& later,
                                  const std::vector<double>& data_band, const std::vector<WindowRange>& pool);
  // Sets window j's target: a Gaussian of standard deviation `sigma_bins` window bins (HUGE_VAL: pass every
  // bin the guard lets through), rolled off to nothing at bin `band`, the data's Nyquist frequency; then
  // tabulates its gain for Apply and Transfer.
  void SetTarget(std::uint32_t j, double sigma_bins, double band);
  // Filters the N values of `values` (N + 2 doubles) with the windows' gains, in place.
  void Apply(GridArray& values) const;
  // Lets go of what only Apply needs, once the stage's series are filtered; Transfer, NoisePower and
  // Factor go on working.
  void ReleaseApply();

  // What the correction leaves of a line much narrower than the instrument, in window j, at window
  // frequency bin `bin` (which may lie between bins): the gain times the instrument transform, a real
  // factor from 1 down to 0.
  double Transfer(std::uint32_t j, double bin) const;
  // What window j's gain multiplies the noise's power by at window frequency bin `bin` (which may lie
  // between bins): the squared modulus of the target over H, 0 where guarded.
  double NoisePower(std::uint32_t j, double bin) const;
  // What window j multiplies bin `bin` by, as a complex factor (between bins, the straight line between
  // its neighbours' values); 0 beyond the target. The echo factor, which Apply divides out over the whole
  // grid first, is not in it.
  Complex Factor(std::uint32_t j, double bin) const;

 private:
  // Takes window j's segment of `grid_values` into `segment` (2L + 2 doubles), less its straight-line trend
  // when `detrend`, and transforms it.
  void Segment(const double* grid_values, std::uint32_t j, double* segment, const RealFft& fft,
               bool detrend = false) const;

  WindowLayout layout_;
  const RealFft* window_fft_ = nullptr;          // of 2L points
  const RealFft* whole_fft_ = nullptr;           // of N points, for the echo factor
  std::vector<double> h_re_, h_im_, h_modulus_;  // the instrument transform at the window bins 0 .. L
  EchoFactor echo_;                              // the echo factor on the whole grid, or empty
  std::vector<double> window_;                   // the L weights w(t)
  std::unique_ptr<float[]> noise_;               // J x (L + 1) noise power (an estimate: floats will do)
  double noise_unit_ = 1.0;                      // what a stored 1 of noise_ stands for: a power of two
  int noise_probes_ = 0;                         // the probes added to it so far
  std::vector<std::vector<double>> transfer_;    // window j's target at bins 0, 1, ... (0 where guarded)
  std::vector<std::vector<double>> factor_;      // window j's target over H, complex, bin by bin
};

}  // namespace tarnix

#endif  // TARNIX_DECONVOLUTION_LOCAL_GAIN_H_
