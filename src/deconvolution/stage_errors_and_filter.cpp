// The two concerns in which the filtered method differs from the classic one beyond the extension: the
// gain of each stage and the standard errors.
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
#include <random>
#include <vector>

#include "deconvolution/run_context.h"
#include "numeric/constants.h"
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
double NoiseLevel(const Pattern& p) {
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

}  // namespace

void RunContext::MakeProbes() {
  noise_level = NoiseLevel(pattern) * noise_scale;
  probes.assign(kProbeCount, std::vector<double>(std::size_t{pattern.count} + 2, 0.0));
  for (int k = 0; k < kProbeCount; ++k) {
    std::mt19937_64 engine(kProbeSeed + static_cast<std::uint64_t>(k));
    for (std::uint32_t i = 0; i < pattern.count; ++i) probes[k][i] = pattern.sigma[i] * Gaussian(engine);
  }
}

void RunContext::MeasureNoiseSpectrum(int /*step*/) {
  const std::uint32_t n = grid.grid_length;
  const RealFft& fft = fft_plans.For(n);
  noise_power.assign(std::size_t{n} / 2 + 1, 0.0);
  std::vector<double> work(std::size_t{pattern.count} + grid.extension_slots);
  for (int k = 0; k < kNoiseProbes; ++k) {
    for (std::uint32_t i = 0; i < pattern.count; ++i) work[i] = probes[k][i] * probe_weight[i];
    ExtendSeries(work);
    ResampleToGrid(work);
    fft.Forward(y0i.data());
    for (std::size_t f = 0; f < noise_power.size(); ++f) {
      noise_power[f] += square(y0i[2 * f]) + square(y0i[2 * f + 1]);
    }
  }
  for (double& p : noise_power) p *= noise_level / kNoiseProbes;
}

void RunContext::ChooseFilter(int step, std::uint32_t grid_length) {
  const std::uint32_t nyquist = grid_length / 2;
  filter = StageFilter{nyquist, 0.0, true};
  if (method == Method::kClassic) return;

  // The cutoff: the first frequency at which the data's power, smoothed, falls below twice the noise's.
  // Without one, the whole band is signal.
  std::vector<double> data_power(std::size_t{nyquist} + 1);
  for (std::size_t k = 0; k <= nyquist; ++k) data_power[k] = square(y0i[2 * k]) + square(y0i[2 * k + 1]);
  const std::vector<double> data = SmoothedPower(data_power);
  const std::vector<double> noise = SmoothedPower(noise_power);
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
      smallest = std::min(smallest, std::sqrt(square(ft_Instrum[2 * k]) + square(ft_Instrum[2 * k + 1])));
    }
    filter = StageFilter{cutoff, std::max(kMinInstrumentModulus, smallest), false};
  }

  // The resolution the filter leaves: the Gaussian exp(-(x/W)^2) whose transform exp(-(pi W f)^2) falls
  // to one half where the taper does, at 1.25 times the cutoff, in degrees 2-theta.
  const double half_frequency = (filter.passes_all ? 1.0 : 1.25) * cutoff * grid.freq_step;
  const double width = std::sqrt(std::log(2.0)) / (kPi * half_frequency);
  const double first = pattern.angle[0];
  const double last = pattern.angle[pattern.count - 1];
  std::fprintf(console, "noise level = %f, resolution = %f %f %f\n", noise_level,
               width * WidthConversionFactor(step, first), width * WidthConversionFactor(step, MiddleAngle()),
               width * WidthConversionFactor(step, last));
}

void RunContext::PropagateStageErrors(int step) {
  if (method == Method::kClassic) {
    ResampleToGrid(pattern.sigma);
    PropagateErrors(step, grid.grid_length);
    ResampleFromGrid(pattern.sigma);
    return;
  }
  // Each probe through the chain of the data: weight, extension, grid, the stage's gain, and back.
  const RealFft& fft = fft_plans.For(grid.grid_length);
  std::vector<double> work(std::size_t{pattern.count} + grid.extension_slots);
  for (std::vector<double>& probe : probes) {
    for (std::uint32_t i = 0; i < pattern.count; ++i) work[i] = probe[i] * probe_weight[i];
    ExtendSeries(work);
    ResampleToGrid(work);
    fft.Forward(y0i.data());
    ApplyGain(y0i.data(), grid.grid_length);
    fft.Inverse(y0i.data());
    ResampleFromGrid(work);
    for (std::uint32_t i = 0; i < pattern.count; ++i) probe[i] = work[i] / probe_weight[i];
  }
}

void RunContext::FinishErrors() {
  if (method == Method::kClassic || probes.empty()) return;
  // Twelve probes leave the variance of each point uncertain by a fifth, and the correction makes the
  // probes' values at neighbouring points alike, so averaging over a few neighbours helps little. But the
  // variance is the input's variance (which follows the counts, peaks and all) times a gain of the
  // correction that changes only slowly along the pattern: that gain is averaged over many points.
  const std::uint32_t n = pattern.count;
  std::vector<double> variance(n, 0.0);
  for (const std::vector<double>& probe : probes) {
    for (std::uint32_t i = 0; i < n; ++i) variance[i] += square(probe[i]) / probes.size();
  }
  std::vector<double> input(n);
  for (std::uint32_t i = 0; i < n; ++i) input[i] = square(pattern.sigma[i]);
  const std::vector<double> shape = RunningMean(input, kShapeSmoothing);
  std::vector<double> gain(n);
  for (std::uint32_t i = 0; i < n; ++i) gain[i] = variance[i] / shape[i];
  const std::vector<double> smooth_gain = RunningMean(gain, kGainSmoothing);
  for (std::uint32_t i = 0; i < n; ++i) pattern.sigma[i] = std::sqrt(smooth_gain[i] * shape[i]);
}

}  // namespace tarnix
