// The filtered method: an extension that bridges smoothly back to the first point, a gain that stops
// where the noise starts, and errors that are the scatter of noise probes carried through the whole
// correction.
//
// The filtered gain passes the frequencies at which the pattern rises above its noise and stops where
// the noise starts: the noise's power spectrum comes from noise probes, patterns of Gaussian noise with
// the input's standard errors, carried through exactly the chain the data go through (weighting,
// extension, resampling, transform) and scaled by the noise level kappa that the input itself shows.
// The same probes, corrected stage by stage with the data's gain, give the error column: its value at a
// point is the scatter of the probes there.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "deconvolution/correction_method.h"
#include "deconvolution/run_context.h"
#include "numeric/complex.h"
#include "numeric/constants.h"
#include "numeric/parallel.h"
#include "numeric/square.h"

namespace tarnix {
namespace {

// The first kNoiseProbes of the probes also measure the noise power; its smoothing over neighbouring
// frequencies makes a few enough. The error column averages the probes' gain over kGainSmoothing points
// either side, which with twelve probes puts 90 per cent of the points within 15 per cent of the actual
// scatter (see the README's "Choosing a method").
constexpr int kNoiseProbes = 3;
constexpr std::uint32_t kShapeSmoothing = 5;
constexpr std::uint32_t kGainSmoothing = 50;
constexpr std::uint64_t kProbeSeed = 0x7461726e6978ULL;
// The median of a chi-square variable of one degree of freedom: the median of r^2/v for pure noise.
constexpr double kMedianChiSquare1 = 0.4549364231195724;

// A standard normal number from two uniform ones (Box-Muller), written out so that the probes are the
// same with every standard library.
double Gaussian(std::mt19937_64& engine) {
  const double u1 = (static_cast<double>(engine() >> 11) + 1.0) * 0x1.0p-53;  // (0, 1]
  const double u2 = static_cast<double>(engine() >> 11) * 0x1.0p-53;          // [0, 1)
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
}

// The mean of values[i - half .. i + half], cut at the ends.
std::vector<double> RunningMean(const std::vector<double>& values, std::uint32_t half) {
  const std::size_t n = values.size();
  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + values[i];
  std::vector<double> mean(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i > half ? i - half : 0;
    const std::size_t hi = std::min(n, i + half + 1);
    mean[i] = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
  }
  return mean;
}

// The running mean of power[0 .. n) over max(2, k/10) bins either side of bin k.
std::vector<double> SmoothedPower(const std::vector<double>& power) {
  const std::size_t n = power.size();
  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + power[k];
  std::vector<double> smooth(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t half = std::max<std::size_t>(2, k / 10);
    const std::size_t lo = k > half ? k - half : 0;
    const std::size_t hi = std::min(n, k + half + 1);
    smooth[k] = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
  }
  return smooth;
}

// kappa: how the input scatters around a smooth curve compared with its error column. Second
// differences r_i = I_{i-1} - 2 I_i + I_{i+1} of pure noise have the variance
// v_i = s_{i-1}^2 + 4 s_i^2 + s_{i+1}^2, so r^2/v is chi-square with one degree of freedom; its median,
// over the chi-square median, is 1 for counts whose errors are right and near 0 for noise-free data. The
// median ignores the sharp peaks, where the curvature of the pattern itself dominates.
double NoiseLevel(const WorkingPattern& p) {
  std::vector<double> ratio;
  for (std::uint32_t i = 1; i + 1 < p.count; ++i) {
    const double r = p.intensity[i - 1] - 2 * p.intensity[i] + p.intensity[i + 1];
    const double v = square(p.sigma[i - 1]) + 4 * square(p.sigma[i]) + square(p.sigma[i + 1]);
    ratio.push_back(square(r) / v);
  }
  if (ratio.empty()) return 0.0;
  std::nth_element(ratio.begin(), ratio.begin() + ratio.size() / 2, ratio.end());
  return ratio[ratio.size() / 2] / kMedianChiSquare1;
}

// What the gain of a stage passes: frequencies up to `cutoff` (a frequency index) in full, a cos^2
// roll-off to nothing at 1.5 cutoff, and where the instrument transform's modulus falls below
// `floor_modulus` inside the roll-off, no more than the largest gain below the cutoff. A filter that
// passes all is the classic division.
struct StageFilter {
  std::uint32_t cutoff = 0;
  double floor_modulus = 0.0;
  bool passes_all = true;
};

// The filtered method's noise probes: patterns of noise corrected with the data.
constexpr int kProbeCount = 12;

class FilteredMethod : public CorrectionMethod {
 public:
  explicit FilteredMethod(double noise_scale) : noise_scale_(noise_scale) {}

  // Draws the probes from the input's error column and measures the noise level kappa, once.
  void BeginRun(RunContext& run) override {
    const WorkingPattern& pattern = run.pattern;
    noise_level_ = NoiseLevel(pattern) * noise_scale_;
    probes_.assign(kProbeCount, std::vector<double>(std::size_t{pattern.count} + 2, 0.0));
    for (int k = 0; k < kProbeCount; ++k) {
      std::mt19937_64 engine(kProbeSeed + static_cast<std::uint64_t>(k));
      for (std::uint32_t i = 0; i < pattern.count; ++i) probes_[k][i] = pattern.sigma[i] * Gaussian(engine);
    }
  }

  // The bridge reaches four times as far as the classic extension, so that the pattern returns to its
  // first value without a slope that rings.
  double ExtensionScale() const override { return 4.0; }

  void LayExtension(RunContext& run, double /*ext*/) const override {
    // A node at every grid step after the data, up to grid point N, where the periodic grid meets its
    // first point again: the spline then follows the bridge exactly and has no room to swing.
    StageGrid& grid = run.grid;
    const std::uint32_t n = run.pattern.count;
    const std::uint32_t first = grid.grid_data_points;
    grid.extension_slots = grid.grid_length - first + 1;
    grid.xt.resize(std::size_t{n} + grid.extension_slots);
    for (std::uint32_t j = 0; j < grid.extension_slots; ++j) {
      grid.xt[std::size_t{n} + j] = static_cast<double>(first + j) * grid.grid_step + grid.grid_start;
    }
  }

  void ExtendSeries(const RunContext& run, std::vector<double>& v) const override {
    const std::uint32_t n = run.pattern.count;
    const StageGrid& grid = run.grid;
    v.resize(std::size_t{n} + grid.extension_slots);
    // From the mean of the last m points to the mean of the first m along half a cosine period, so that
    // the bridge leaves and meets the pattern without a kink; the means keep one noisy end point from
    // setting the level.
    const std::uint32_t m = std::min(n, std::max<std::uint32_t>(10, n / 100));
    double head = 0.0;
    double tail = 0.0;
    for (std::uint32_t i = 0; i < m; ++i) {
      head += v[i];
      tail += v[n - 1 - i];
    }
    head /= m;
    tail /= m;
    const std::vector<double>& xt = grid.xt;
    const double from = xt[n - 1];
    const double to = xt[std::size_t{n} + grid.extension_slots - 1];
    for (std::uint32_t j = 0; j < grid.extension_slots; ++j) {
      const double u = (xt[std::size_t{n} + j] - from) / (to - from);
      const double w = 0.5 * (1.0 - std::cos(kPi * u));
      v[std::size_t{n} + j] = tail * (1.0 - w) + head * w;
    }
  }

  // The errors are the probes, which take the same weight of each point as the data; the first of them,
  // carried through the stage's weighting, extension, resampling and transform, give its noise power.
  void WeightErrors(RunContext& run) override {
    const std::uint32_t count = run.pattern.count;
    probe_weight_.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) probe_weight_[i] = run.width_factor[i] / run.polarization[i];
    const std::uint32_t n = run.grid.grid_length;
    const RealFft& fft = run.fft_plans.For(n);
    noise_power_.assign(std::size_t{n} / 2 + 1, 0.0);
    std::vector<double> work(std::size_t{count} + run.grid.extension_slots);
    for (int k = 0; k < kNoiseProbes; ++k) {
      for (std::uint32_t i = 0; i < count; ++i) work[i] = probes_[k][i] * probe_weight_[i];
      ExtendSeries(run, work);
      run.ResampleToGrid(work);
      fft.Forward(run.y0i.data());
      for (std::size_t f = 0; f < noise_power_.size(); ++f) {
        noise_power_[f] += square(run.y0i[2 * f]) + square(run.y0i[2 * f + 1]);
      }
    }
    for (double& p : noise_power_) p *= noise_level_ / kNoiseProbes;
  }

  void UnweightErrors(RunContext& /*run*/) override {}

  void Deconvolute(RunContext& run, int step, std::uint32_t n) override {
    const RealFft& fft = run.fft_plans.For(n);
    fft.Forward(run.y0i.data());
    ChooseFilter(run, step);
    ApplyGain(run, run.y0i.data());
    fft.Inverse(run.y0i.data());
  }

  void PropagateStageErrors(RunContext& run, int /*step*/) override {
    // Each probe through the chain of the data: weight, extension, grid, the stage's gain, and back.
    const RealFft& fft = run.fft_plans.For(run.grid.grid_length);
    const std::uint32_t count = run.pattern.count;
    std::vector<double> work(std::size_t{count} + run.grid.extension_slots);
    for (std::vector<double>& probe : probes_) {
      for (std::uint32_t i = 0; i < count; ++i) work[i] = probe[i] * probe_weight_[i];
      ExtendSeries(run, work);
      run.ResampleToGrid(work);
      fft.Forward(run.y0i.data());
      ApplyGain(run, run.y0i.data());
      fft.Inverse(run.y0i.data());
      run.ResampleFromGrid(work);
      for (std::uint32_t i = 0; i < count; ++i) probe[i] = work[i] / probe_weight_[i];
    }
  }

  void FinishRun(RunContext& run, std::vector<double>& /*resolution*/) override {
    // Twelve probes leave the variance of each point uncertain by a fifth, and the correction makes the
    // probes' values at neighbouring points alike, so averaging over a few neighbours helps little. But
    // the variance is the input's variance (which follows the counts, peaks and all) times a gain of the
    // correction that changes only slowly along the pattern: that gain is averaged over many points.
    WorkingPattern& pattern = run.pattern;
    const std::uint32_t n = pattern.count;
    std::vector<double> variance(n, 0.0);
    for (const std::vector<double>& probe : probes_) {
      for (std::uint32_t i = 0; i < n; ++i) variance[i] += square(probe[i]) / probes_.size();
    }
    std::vector<double> input(n);
    for (std::uint32_t i = 0; i < n; ++i) input[i] = square(pattern.sigma[i]);
    const std::vector<double> shape = RunningMean(input, kShapeSmoothing);
    std::vector<double> gain(n);
    for (std::uint32_t i = 0; i < n; ++i) gain[i] = variance[i] / shape[i];
    const std::vector<double> smooth_gain = RunningMean(gain, kGainSmoothing);
    for (std::uint32_t i = 0; i < n; ++i) pattern.sigma[i] = std::sqrt(smooth_gain[i] * shape[i]);
  }

  const char* NoiseAdvice() const override {
    return "Try a larger --noise-scale, or rebin the pattern to a coarser step.";
  }

 private:
  // Chooses the stage's filter from the data's spectrum in y0i and the noise power, and writes the
  // stage's noise level and the resolution it leaves.
  void ChooseFilter(RunContext& run, int step) {
    const std::uint32_t nyquist = run.grid.grid_length / 2;
    const GridArray& y0i = run.y0i;
    filter_ = StageFilter{nyquist, 0.0, true};
    // The cutoff: the first frequency at which the data's power, smoothed, falls below twice the noise's.
    // Without one, the whole band is signal.
    std::vector<double> data_power(std::size_t{nyquist} + 1);
    for (std::size_t k = 0; k <= nyquist; ++k) data_power[k] = square(y0i[2 * k]) + square(y0i[2 * k + 1]);
    const std::vector<double> data = SmoothedPower(data_power);
    const std::vector<double> noise = SmoothedPower(noise_power_);
    // The ratio of the two, averaged once more over [0.8 k, 1.25 k]: a single bump or dip of the noisy
    // ratio then neither ends the band early nor carries it on past the point where the noise takes over,
    // and the cutoff moves little from one noise realisation to the next.
    std::vector<double> prefix(std::size_t{nyquist} + 2, 0.0);
    for (std::uint32_t k = 0; k <= nyquist; ++k) prefix[k + 1] = prefix[k] + data[k] / noise[k];
    std::uint32_t cutoff = nyquist;
    for (std::uint32_t k = 1; k < nyquist; ++k) {
      const std::uint32_t lo = static_cast<std::uint32_t>(0.8 * k);
      const std::uint32_t hi = std::min(nyquist, static_cast<std::uint32_t>(1.25 * k) + 1);
      if ((prefix[hi] - prefix[lo]) / (hi - lo) < 2.0) {
        cutoff = k;
        break;
      }
    }
    if (cutoff < nyquist) {
      // Inside the roll-off the gain never exceeds the largest below the cutoff, so that the filter does
      // not divide near a zero of the instrument transform (the slits' sinc zeros).
      double smallest = HUGE_VAL;
      for (std::uint32_t k = 0; k <= cutoff; ++k) {
        smallest =
            std::min(smallest, std::sqrt(square(run.ft_Instrum[2 * k]) + square(run.ft_Instrum[2 * k + 1])));
      }
      filter_ = StageFilter{cutoff, std::max(kMinInstrumentModulus, smallest), false};
    }

    // The resolution the filter leaves: the Gaussian exp(-(x/W)^2) whose transform exp(-(pi W f)^2) falls
    // to one half where the taper does, at 1.25 times the cutoff, in degrees 2-theta.
    const double half_frequency = (filter_.passes_all ? 1.0 : 1.25) * cutoff * run.grid.freq_step;
    const double width = std::sqrt(std::log(2.0)) / (kPi * half_frequency);
    const double first = run.pattern.angle[0];
    const double last = run.pattern.angle[run.pattern.count - 1];
    StageReport& stage = run.CurrentStage();
    stage.noise_level = noise_level_;
    stage.resolution[0] = width * run.WidthConversionFactor(step, first);
    stage.resolution[1] = width * run.WidthConversionFactor(step, run.MiddleAngle());
    stage.resolution[2] = width * run.WidthConversionFactor(step, last);
    run.Print("noise level = %f, resolution = %f %f %f", noise_level_, stage.resolution[0],
              stage.resolution[1], stage.resolution[2]);
  }

  // Multiplies a spectrum on the stage grid (grid_length/2 + 1 complex values) by the stage's gain: the
  // classic division, tapered by the filter.
  void ApplyGain(const RunContext& run, double* y) const {
    const double* g = run.ft_Instrum.data();
    const StageFilter f = filter_;
    const double roll_off = 0.5 * f.cutoff;
    const std::size_t pairs = std::size_t{run.grid.grid_length} / 2 + 1;
    ParallelFor(pairs, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        double* pair = y + 2 * k;
        const double modulus = std::sqrt(square(g[2 * k]) + square(g[2 * k + 1]));
        if (modulus < kMinInstrumentModulus || (!f.passes_all && k >= f.cutoff + roll_off)) {
          pair[0] = 0.0;
          pair[1] = 0.0;
          continue;
        }
        c_div_into(&pair[0], &pair[1], pair[0], pair[1], g[2 * k], g[2 * k + 1]);
        if (f.passes_all || k <= f.cutoff) continue;
        // The roll-off: cos^2 from 1 at the cutoff to 0 at 1.5 times it, and never more than 1 / floor
        // where the instrument passes less than the floor.
        const double c = std::cos(0.5 * kPi * (static_cast<double>(k) - f.cutoff) / roll_off);
        const double taper = c * c * (modulus < f.floor_modulus ? modulus / f.floor_modulus : 1.0);
        pair[0] *= taper;
        pair[1] *= taper;
      }
    });
  }

  double noise_scale_;
  // Each probe is a pattern of pure noise (count values) drawn once from the input's error column and
  // corrected with the data, stage by stage.
  std::vector<std::vector<double>> probes_;
  double noise_level_ = 0.0;          // kappa: the input's scatter over its error column, times noise_scale
  std::vector<double> noise_power_;   // the current stage's noise power per frequency, grid_length/2 + 1
  std::vector<double> probe_weight_;  // the current stage's weight of each point (width factor over LP)
  StageFilter filter_;                // the current stage's gain
};

}  // namespace

std::unique_ptr<CorrectionMethod> MakeFilteredMethod(double noise_scale) {
  return std::make_unique<FilteredMethod>(noise_scale);
}

}  // namespace tarnix
