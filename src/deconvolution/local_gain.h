// The filtered method's gain, chosen window by window along a stage's grid, so that the resolution it
// leaves follows what the data hold at each angle: a strong sharp line keeps the frequencies it rises
// above the noise with, the background beside it does not pay for them with noise, and a line on a part
// of the scale where lines are narrow is not smoothed by a cutoff that suits another part.
//
// The stage's periodic grid of N points is covered by J = 2N/L windows of L points, w(t) = sin^2(pi (t +
// 1/2) / L), each half a window from the next, so that the windows sum to 1 at every point. A series is
// filtered by taking each windowed segment into the middle of 2L points (L/2 zeros on either side, against
// wrap-around), transforming it, multiplying by the window's gain, transforming back and adding all 2L
// values into the result. For given gains this is linear in the series, so the noise probes carried
// through the same gains still give the errors; and where every window has the same gain it is the one
// filter of the whole grid.
//
// A window's gain: 1/H up to its cutoff, a cos^2 roll-off to nothing at 1.5 times the cutoff, never more
// than 1 / max(0.01, the smallest |H| up to the cutoff) inside the roll-off, and nothing where |H| < 0.01.
// The cutoff is the first frequency at which the window's signal power (its data power less the noise
// power that the noise probes show through the same window) falls below `threshold` times the noise
// power, both taken over [0.8 k, 1.25 k] and judged on the instrument transform's envelope, so that a
// null of the K-alpha doublet or of the slits does not end the band that the next lobe carries on. At the
// slits' zeros the gain is lowered where the signal is too weak to divide by the little that passes.
#ifndef TARNIX_DECONVOLUTION_LOCAL_GAIN_H_
#define TARNIX_DECONVOLUTION_LOCAL_GAIN_H_

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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

// What one window passes.
struct WindowGain {
  std::uint32_t cutoff = 0;    // window frequency bin; the roll-off ends at 1.5 cutoff
  double floor_modulus = 0.0;  // inside the roll-off the gain is at most 1 / floor_modulus
  bool passes_all = true;      // the data stand above the noise over the whole band (the cutoff is then
                               // half the way to where |H| last passes 0.01)
  // The signal's power over the noise's at the low frequencies, on the instrument's envelope; it falls
  // (taken as exponentially) to the threshold at the cutoff. Where the transform that the window divides
  // by dips far below its envelope (at the zeros of the slits) so that the signal there is weaker than the
  // threshold, the gain is lowered in proportion.
  double signal_to_noise = HUGE_VAL;
};

class LocalGain {
 public:
  // For the stage whose instrument transform on the N-point grid is `instrument` (the packed spectrum of
  // numeric/fft.h). `echo`, when not null, is a factor of that transform (same layout) whose inverse is a
  // long train of echoes, longer than a window's padding (the K-alpha doublet's: each echo of Kalpha-2 is
  // answered by one half as strong a shift further on): Apply divides it out over the whole grid first,
  // and only the rest window by window. The gains are the same either way.
  LocalGain(const WindowLayout& layout, const double* instrument, const double* echo = nullptr);

  const WindowLayout& layout() const { return layout_; }

  // Takes the plans of the transforms it needs from `plans`, once, before any other call; from then on the
  // const members may be called from several threads at once.
  void Prepare(FftPlans& plans);

  // Adds the power of each window's segment of `grid_values` (N values) to the noise power.
  void AddNoise(const double* grid_values);
  // Multiplies the noise power summed so far by `factor`.
  void ScaleNoise(double factor);
  // The modulus of what the stages after this one will do to window j's frequency bin k (their nulls blank
  // the data for this stage too).
  using LaterTransfer = std::function<double(std::uint32_t j, std::uint32_t k)>;
  // Chooses each window's gain from the data on the grid and the noise power, which it then lets go.
  // `data_band`, when not empty, holds for each window the last bin at or below the Nyquist frequency of
  // the data points there: above it the grid holds only the resampling's images of the band below, which
  // say nothing of the signal or the noise, so the search for the cutoff stops there; data that stand
  // above the noise up to it pass the whole band, images and all, as the classic method passes them.
  void Choose(const double* grid_values, double threshold, const LaterTransfer& later = nullptr,
              const std::vector<std::uint32_t>& data_band = {});
  // Filters the N values of `values` with the chosen gains (after Tabulate). The windows' sum is made in
  // `scratch`, which then changes place with `values`: both hold N + 2 doubles afterwards.
  void Apply(GridArray& values, GridArray& scratch) const;

  const std::vector<WindowGain>& gains() const { return gains_; }
  // Gives every window that reaches beyond the data (grid points 0 .. data_points - 1, the rest being the
  // extension back to the first point) the gain of the nearest window within them: where the data end and
  // the extension begins, the pattern joins a smooth curve at its mean level, and that join is not a signal
  // to pass in full.
  void HoldEdges(std::uint32_t data_points);
  // Keeps each window's transfer (below) bin by bin, up to the end of its roll-off, for Transfer to read.
  void Tabulate();
  // What the correction leaves of a line much narrower than the instrument, in window j, at window
  // frequency bin `bin` (which may lie between bins): the gain times the instrument transform, a real
  // factor from 1 down to 0.
  double Transfer(std::uint32_t j, double bin) const;

 private:
  // Raises each window's cutoff to at least half its neighbours' (and a quarter of theirs), and sets the
  // caps.
  void SpreadCutoffs();
  // The gain of window j at bin k as a real factor on the quotient by H (the taper and the caps), or 0.
  double Taper(const WindowGain& gain, std::uint32_t k) const;
  // Takes window j's segment of `grid_values` into `segment` (2L + 2 doubles) and transforms it.
  void Segment(const double* grid_values, std::uint32_t j, double* segment, const RealFft& fft) const;

  WindowLayout layout_;
  double threshold_ = 1.0;                       // of the last choice
  const RealFft* window_fft_ = nullptr;          // of 2L points
  const RealFft* whole_fft_ = nullptr;           // of N points, for the echo factor
  std::vector<double> h_re_, h_im_, h_modulus_;  // the instrument transform at the window bins 0 .. L
  std::vector<double> echo_;                     // 1 / the echo factor on the whole grid, or empty
  std::vector<double> modulation_;               // |H|^2 over its envelope's square, at the window bins
  std::vector<double> window_;                   // the L weights w(t)
  std::unique_ptr<float[]> noise_;               // J x (L + 1) noise power (an estimate: floats will do)
  double noise_unit_ = 1.0;                      // what a stored 1 of noise_ stands for: a power of two
  int noise_probes_ = 0;                         // the probes added to it so far
  std::vector<WindowGain> gains_;
  std::vector<std::vector<double>> transfer_;  // by Tabulate: window j's taper at bins 0, 1, ...
  std::vector<std::vector<double>> factor_;    // by Tabulate: window j's taper over H, complex, bin by bin
};

}  // namespace tarnix

#endif  // TARNIX_DECONVOLUTION_LOCAL_GAIN_H_
