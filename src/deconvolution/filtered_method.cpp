// The filtered method: an extension that bridges smoothly back to the first point, a gain that stops
// where the noise starts, and errors that are the input's errors times the variance gain of the whole
// correction.
//
// The filtered gain, window by window along each stage's grid (local_gain.h), divides by the instrument
// and leaves a Gaussian in its place: what comes out is, in expectation, the sample's own pattern
// convolved with a Gaussian whose FWHM w(2-theta) changes only slowly along the pattern, the resolution
// column. w is as narrow as the counting noise allows: the first stage measures where the pattern sinks
// into its noise, window by window, with a noise power spectrum from noise probes (patterns of Gaussian
// noise with the input's standard errors, taken onto the first stage's grid as the data are and
// scaled by the noise level kappa that the input itself shows), and takes the Gaussian that lets no more
// noise through the whole correction than a sharp cutoff there would, nor more than 1.5 times the noise
// the data carry. Every stage that runs then leaves an equal share of what is left of w's variance, as far
// as its windows hold it, so that the shares add up to w.
// The error column follows from the gains: the stages are linear and, over a line's width, convolutions,
// so a point's variance is the input's variance around it times the mean square of the chain's transfer
// (every stage's gain and the splines that take the points onto each grid and back) over the points'
// band. Measured against the scatter of 100 noise realisations, this is as close as the scatter of twelve
// noise probes carried through every stage was, for a fraction of the time.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "deconvolution/correction_method.h"
#include "deconvolution/instrument_profile.h"
#include "deconvolution/local_gain.h"
#include "deconvolution/run_context.h"
#include "numeric/complex.h"
#include "numeric/constants.h"
#include "numeric/parallel.h"
#include "numeric/square.h"

namespace tarnix {
namespace {

// The noise probes that measure the noise power: its smoothing over neighbouring frequencies makes a few
// enough.
constexpr int kNoiseProbes = 3;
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

// The Gaussian left is never narrower than this many data steps: its transform has then fallen to 0.4 % at
// the data's Nyquist frequency, so that the points carry it whole and a line's sampled profile is the
// Gaussian's (measured, a narrow line then comes out within 3.5 % of the Gaussian's top and with lobes
// under 1.1 %; at 2 steps, 6 % and 1.9 %).
constexpr double kFinestFwhmInSteps = 2.5;
// How fast w may change along the pattern: by this many degrees per degree 2-theta at most, so that over
// one w it changes by no more than a tenth of itself (and around a line, where the pooled spectra below set
// one w for a quarter of a degree either side, by less); the resolution a strong line allows carries over to
// the background and weaker lines beside it as far as that slope lets it. Measured on the profile study's
// patterns, 0.2 left the median w 1.2 times as wide, for no better line widths.
constexpr double kFwhmSlope = 0.1;
// A window holds a Gaussian of at most this share of its length as standard deviation: four of them
// either side fill the window's padding, beyond which the Gaussian would wrap round into the window.
constexpr double kWindowHolds = 0.1;
// The widening of a line as narrow as the instrument by the Gaussian the steps set, from which it is warned
// of (the line's width doubled: with the Cu lines and the built-in geometry, from steps of some 0.03
// degrees; 0.02 degrees widen such a line by up to 60 %), and the widening the suggested step keeps to.
constexpr double kStepCost = 1.0;
constexpr double kTolerableCost = 0.1;
// The bridge beyond the data takes each end's level from the points within this many degrees of it.
constexpr double kEndReach = 0.25;
// Each window of the first stage judges the data by the power spectra of the windows within this many
// degrees 2-theta on either side, summed.
constexpr double kPoolDegrees = 0.25;
// The FWHM of a Gaussian over its standard deviation, 2 sqrt(2 ln 2).
constexpr double kFwhmPerSigma = 2.3548200450309493;

// Windows of a quarter of the classic extension width (which is twenty times the stage's aberration, ten
// times the K-alpha-2 shift): longer ones let the noise of a wide stretch of background outweigh a weak
// line's signal, and measured, that broadened the weak lines of 10^3-count patterns three to eight times.
constexpr double kWindowReach = 0.25;

// What one stage's gains leave of a narrow line: the windows' transfers (gain times H) on the stage's
// grid, which maps onto degrees 2-theta through the stage's scale.
struct StageTransfer {
  const StageRow* stage;
  double grid_start, grid_step;
  LocalGain gains;

  // The stage's transfer at one angle: the covering windows' transfers, weighted as the windows weigh the
  // point, as a function of the frequency in cycles per degree 2-theta.
  struct AtAngle {
    const StageTransfer* stage;
    const InstrumentParameters* p;
    std::uint32_t windows[2];
    double weights[2];
    double bins_per_cycle;  // window bins per cycle per degree 2-theta
    double slope;           // degrees 2-theta per unit of the stage's scale
    double operator()(double frequency) const {
      const double bin = frequency * bins_per_cycle;
      const LocalGain& gains = stage->gains;
      return weights[0] * gains.Transfer(windows[0], bin) + weights[1] * gains.Transfer(windows[1], bin);
    }
    // What the covering windows multiply the noise's power by.
    double Power(double frequency) const {
      const double bin = frequency * bins_per_cycle;
      const LocalGain& gains = stage->gains;
      return weights[0] * gains.NoisePower(windows[0], bin) + weights[1] * gains.NoisePower(windows[1], bin);
    }
    // The covering windows' gain as a complex factor of the grid's spectrum, with the echo factor that is
    // divided out over the whole grid.
    Complex Factor(double frequency) const {
      const double bin = frequency * bins_per_cycle;
      const LocalGain& gains = stage->gains;
      const Complex a = gains.Factor(windows[0], bin), b = gains.Factor(windows[1], bin);
      const Complex sum{weights[0] * a.re + weights[1] * b.re, weights[0] * a.im + weights[1] * b.im};
      if (stage->stage->echo_train == nullptr || (sum.re == 0.0 && sum.im == 0.0)) return sum;
      // Stored as the instrument transform is, conjugated (see BuildInstrumentTransform).
      double re, im;
      stage->stage->echo_train(*p, frequency * slope, &re, &im);
      return c_div(sum, Complex{re, -im});
    }
  };
  AtAngle At(const InstrumentParameters& p, double angle) const {
    const WindowLayout& w = gains.layout();
    const double hop = w.length / 2;
    const double point = (stage->scale(p, angle) - grid_start) / grid_step;
    const double slope = stage->slope(p, angle);
    AtAngle at{this, &p, {0, 0}, {0.0, 0.0}, slope * 2 * w.length * grid_step, slope};
    const double first = std::floor(point / hop);
    for (int i = 0; i < 2; ++i) {
      const double j = first + i;
      const double t = point - (j * hop - hop);
      at.weights[i] = square(std::sin(kPi * (t + 0.5) / w.length));
      at.windows[i] = static_cast<std::uint32_t>((static_cast<long long>(j) % w.count + w.count) % w.count);
    }
    return at;
  }

  // The highest frequency, in cycles per degree 2-theta, that the stage's grid carries at `angle`.
  double Nyquist(const InstrumentParameters& p, double angle) const {
    return 1.0 / (2 * grid_step * stage->slope(p, angle));
  }
};

// The FWHM in degrees of the line whose transform is `transfer` (real, even, from 1 at frequency 0) over
// [0, top] cycles per degree: the response's half-maximum crossing, found on the cosine sum.
double ResponseFwhm(const std::vector<double>& transfer, double top) {
  const std::size_t m = transfer.size();
  const double df = top / static_cast<double>(m - 1);
  // The trapezoidal cosine sum, with cos(k a) by the recurrence cos((k+1) a) = 2 cos(a) cos(k a) - cos((k-1)
  // a).
  const auto response = [&](double x) {
    const double a = kTwoPi * df * x;
    const double twice_cos = 2 * std::cos(a);
    double previous = std::cos(a), current = 1.0;  // cos(-a) and cos(0)
    double sum = 0.5 * transfer[0];
    for (std::size_t k = 1; k < m; ++k) {
      const double next = twice_cos * current - previous;
      previous = current;
      current = next;
      sum += (k + 1 == m ? 0.5 : 1.0) * transfer[k] * current;
    }
    return sum * df;
  };
  const double peak = response(0.0);
  if (!(peak > 0.0)) return 0.0;
  // The band's width sets the scale of the search: a line's FWHM is some 0.6 over its band.
  const double step = 0.1 / (2 * peak);
  double lo = 0.0, hi = step;
  while (response(hi) > 0.5 * peak) {
    lo = hi;
    hi += step;
    if (hi > 100 * step) return 2 * hi;
  }
  for (int i = 0; i < 16; ++i) {
    const double mid = 0.5 * (lo + hi);
    (response(mid) > 0.5 * peak ? lo : hi) = mid;
  }
  return lo + hi;
}

// The FWHM at `angle` of what the stages in `stages` leave of a line much narrower than the instrument:
// the product of their transfers, each mapped from its scale onto degrees 2-theta at that angle, on data
// points `data_step` degrees apart.
double StatedResolution(const InstrumentParameters& p, const std::vector<const StageTransfer*>& stages,
                        double angle, double data_step) {
  // No stage's grid, and not the data points either, carry more than their Nyquist frequencies.
  double top = 0.5 / data_step;
  for (const StageTransfer* s : stages) top = std::min(top, s->Nyquist(p, angle));
  std::vector<StageTransfer::AtAngle> at;
  for (const StageTransfer* s : stages) at.push_back(s->At(p, angle));
  constexpr std::size_t kFrequencies = 192;
  std::vector<double> transfer(kFrequencies);
  for (std::size_t k = 0; k < kFrequencies; ++k) {
    const double f = top * static_cast<double>(k) / (kFrequencies - 1);
    double t = 1.0;
    for (const StageTransfer::AtAngle& a : at) t *= a(f);
    transfer[k] = t;
  }
  return ResponseFwhm(transfer, top);
}

// What a natural cubic spline through equidistant points passes of a frequency of x cycles per point,
// within the points' band (|x| <= 1/2): the cardinal spline's transform, sinc(x)^4 * 3 / (2 + cos 2 pi x).
// Each stage takes the points onto its grid through such a spline and, its gain having left nothing above
// the points' band, samples the result back at the points.
double SplineResponse(double x) {
  if (x == 0.0) return 1.0;
  const double sinc = std::sin(kPi * x) / (kPi * x);
  return square(square(sinc)) * 3 / (2 + std::cos(kTwoPi * x));
}

// The variance by which the stages in `stages` multiply white noise of data points `data_step` degrees
// apart at `angle`: the stages are linear, and locally each is a convolution, so the variance of what
// comes out is the input's times the mean square of the chain's transfer over the points' band
// (Parseval): 2 d times the integral of |transfer(f)|^2 from 0 to 1 / 2d, d the step.
double StatedNoiseGain(const InstrumentParameters& p, const std::vector<const StageTransfer*>& stages,
                       double angle, double data_step) {
  const double band = 0.5 / data_step;
  double top = band;
  for (const StageTransfer* s : stages) top = std::min(top, s->Nyquist(p, angle));
  std::vector<StageTransfer::AtAngle> at;
  for (const StageTransfer* s : stages) at.push_back(s->At(p, angle));
  // Two frequencies to each window bin of the stage whose bins lie closest, so that the echoes of the
  // K-alpha doublet, which ripple the gain from bin to bin, are followed.
  double bins = 64;
  for (const StageTransfer::AtAngle& a : at) bins = std::max(bins, 2 * top * a.bins_per_cycle);
  const std::size_t frequencies = static_cast<std::size_t>(std::min(bins, 65536.0)) + 1;
  const double df = top / static_cast<double>(frequencies - 1);
  double sum = 0.0;
  for (std::size_t k = 0; k < frequencies; ++k) {
    const double f = df * static_cast<double>(k);
    const double spline = square(SplineResponse(f * data_step));
    double t = 1.0;
    for (const StageTransfer::AtAngle& a : at) t *= a.Power(f) * spline;
    sum += (k == 0 || k + 1 == frequencies ? 0.5 : 1.0) * t;
  }
  return sum * df / band;
}

// How far, in data points either side, the stages' gains can carry a point's noise at `angle`: each
// stage's window length, end to end.
double KernelReach(const InstrumentParameters& p, const std::vector<const StageTransfer*>& stages,
                   double angle, double data_step) {
  double reach = 0.0;
  for (const StageTransfer* s : stages)
    reach += s->gains.layout().length * s->grid_step * s->stage->slope(p, angle);
  return reach / data_step;
}

// Where the whole chain of gains at `angle` carries a point's variance: the square of its kernel on the
// data points (`fft`'s length of them, centred on 0 by wrap-around), normalised to sum to 1, in `kernel`.
// The kernel is the inverse transform of the product of the stages' complex gains and their splines'
// responses.
void SpreadKernel(const InstrumentParameters& p, const std::vector<const StageTransfer*>& stages,
                  double angle, double data_step, const RealFft& fft, GridArray& kernel) {
  const std::uint32_t size = fft.length();
  std::vector<StageTransfer::AtAngle> at;
  for (const StageTransfer* s : stages) at.push_back(s->At(p, angle));
  for (std::uint32_t k = 0; k <= size / 2; ++k) {
    const double f = k / (size * data_step);
    const double spline = SplineResponse(f * data_step);
    Complex g{1.0, 0.0};
    for (const StageTransfer::AtAngle& a : at) {
      g = c_mul(g, a.Factor(f));
      g.re *= spline;
      g.im *= spline;
    }
    kernel[2 * k] = g.re;
    kernel[2 * k + 1] = g.im;
  }
  fft.Inverse(kernel.data());
  double sum = 0.0;
  for (std::uint32_t m = 0; m < size; ++m) sum += kernel[m] = square(kernel[m]);
  for (std::uint32_t m = 0; m < size; ++m) kernel[m] = sum > 0.0 ? kernel[m] / sum : (m == 0 ? 1.0 : 0.0);
}

class FilteredMethod : public CorrectionMethod {
 public:
  explicit FilteredMethod(double noise_scale) : noise_scale_(noise_scale) {}

  // Draws the probes from the input's error column and measures the noise level kappa, once.
  void BeginRun(RunContext& run) override {
    const WorkingPattern& pattern = run.pattern;
    noise_level_ = NoiseLevel(pattern);
    probes_.assign(kNoiseProbes, std::vector<double>(std::size_t{pattern.count} + 2, 0.0));
    for (int k = 0; k < kNoiseProbes; ++k) {
      std::mt19937_64 engine(kProbeSeed + static_cast<std::uint64_t>(k));
      for (std::uint32_t i = 0; i < pattern.count; ++i) probes_[k][i] = pattern.sigma[i] * Gaussian(engine);
    }
  }

  // The bridge reaches four times as far as the classic extension, so that the pattern returns to its
  // first value without a slope that rings.
  double ExtensionScale() const override { return 4.0; }
  // Measured peaks (PlanCorrection), with the Cu lines and the built-in geometry: while the first stage
  // measures the noise, its grid holds the two grid arrays, the plans and the noise power and the data's
  // power of every window (floats), 45 bytes per point; later, each stage's grid holds the two grid arrays
  // and the plans besides the stages' gain tables, 30 bytes per point of the longest grid (8000 and 10^5
  // points to 160-178 degrees, 5*10^5 points to 130 degrees). Each data point holds the pattern, the
  // noise probes and the error column's work, 147 bytes.
  double GridPointBytes() const override { return 30.0; }
  double FirstGridPointBytes() const override { return 45.0; }
  double DataPointBytes() const override { return 147.0; }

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
    // setting the level. The points of m lie within kEndReach degrees of their end, so that a line a little
    // further in does not lift the bridge.
    const std::uint32_t head_count = EndPoints(run.pattern, true), tail_count = EndPoints(run.pattern, false);
    double head = 0.0;
    double tail = 0.0;
    for (std::uint32_t i = 0; i < head_count; ++i) head += v[i];
    for (std::uint32_t i = 0; i < tail_count; ++i) tail += v[n - 1 - i];
    head /= head_count;
    tail /= tail_count;
    const std::vector<double>& xt = grid.xt;
    const double from = xt[n - 1];
    const double to = xt[std::size_t{n} + grid.extension_slots - 1];
    for (std::uint32_t j = 0; j < grid.extension_slots; ++j) {
      const double u = (xt[std::size_t{n} + j] - from) / (to - from);
      const double w = 0.5 * (1.0 - std::cos(kPi * u));
      v[std::size_t{n} + j] = tail * (1.0 - w) + head * w;
    }
  }

  // How many points at the start (or the end) of the pattern the bridge takes its level from: a hundredth
  // of them and at least 10, but only those within kEndReach degrees of the end (and at least 10).
  static std::uint32_t EndPoints(const WorkingPattern& pattern, bool start) {
    const std::uint32_t n = pattern.count;
    const std::uint32_t most = std::min(n, std::max<std::uint32_t>(10, n / 100));
    std::uint32_t m = 0;
    while (m < most) {
      const double a = pattern.angle[start ? m : n - 1 - m];
      if (std::fabs(a - pattern.angle[start ? 0 : n - 1]) > kEndReach && m >= 10) break;
      ++m;
    }
    return std::max<std::uint32_t>(1, m);
  }

  // The noise probes take the same weight of each point as the data: carried through the first stage's
  // weighting, extension and resampling, they give each window's noise power.
  void WeightErrors(RunContext& run, int step) override {
    const std::uint32_t count = run.pattern.count;
    probe_weight_.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) probe_weight_[i] = run.width_factor[i] / run.polarization[i];
    const StageGrid& grid = run.grid;
    const StageRow& stage = Stage(step);
    // Windows a quarter of the classic extension wide: five times the stage's aberration and more.
    const WindowLayout layout =
        LayOutWindows(grid.grid_length, kWindowReach * run.ExtensionWidth(step) / grid.grid_step);
    LocalGain::EchoFactor echo;
    if (stage.echo_train != nullptr) {
      // The echo factor on the grid's frequencies, stored as the instrument transform is (conjugated, see
      // BuildInstrumentTransform).
      const std::uint32_t half = grid.grid_length / 2;
      echo = [&stage, &p = run.instrument, freq_step = grid.freq_step, half](std::uint32_t k, double* re,
                                                                               double* im) {
        stage.echo_train(p, static_cast<double>(k) * freq_step, re, im);
        *im = k == 0 || k == half ? 0.0 : -*im;
      };
    }
    stages_.push_back({&stage, grid.grid_start, grid.grid_step, LocalGain(layout, run.ft_Instrum.data(), echo)});
    LocalGain& gains = stages_.back().gains;
    gains.Prepare(run.fft_plans);
    // Only the first stage measures the noise: the later ones take their share of the Gaussian it chose.
    if (!target_.angle.empty()) return;
    std::vector<double> work(std::size_t{count} + grid.extension_slots);
    for (int k = 0; k < kNoiseProbes; ++k) {
      run.CheckInterrupt();
      for (std::uint32_t i = 0; i < count; ++i) work[i] = probes_[k][i] * probe_weight_[i];
      ExtendSeries(run, work);
      run.ResampleToGrid(work);
      gains.AddNoise(run.y0i.data());
    }
    gains.ScaleNoise(noise_level_ / kNoiseProbes);
    probes_.clear();
    probes_.shrink_to_fit();
  }

  void UnweightErrors(RunContext& /*run*/) override {}

  void Deconvolute(RunContext& run, int step, std::uint32_t /*n*/) override {
    StageTransfer& stage = stages_.back();
    const WindowAngles at = LocateWindows(run);
    if (target_.angle.empty()) {
      // The first stage: what the data allow, window by window, through all the stages to come. The signal
      // must stand `noise_scale` times the noise power above the noise: 1 is the balance of the two; the
      // choice moves smoothly with the scale, down to the whole band as the scale goes to 0.
      const std::vector<WindowNeed> needs = stage.gains.Measure(
          run.y0i.data(), noise_scale_, LaterStages(run, step, at), DataBand(run, at), Pooling(run, at));
      run.CheckInterrupt();
      target_ = ChooseTarget(run, at, needs);
      run.CheckInterrupt();
    }
    // This stage's share of the Gaussian: an equal share of what the stages before it have not left yet
    // among it and the stages after it, as far as its windows hold it (the Gaussian over a window's padding
    // would wrap round into the window). What one stage cannot hold, the stages after it share; where the
    // last cannot, the resolution column says what they left.
    const std::vector<double> band = DataBand(run, at);
    const std::vector<std::uint32_t> inside = InsideWindows(run);
    // The Gaussian must also stay within the bridge beyond the data, or it would reach round the periodic
    // grid from one end of the pattern to the other.
    const double reach = std::min(kWindowHolds * stage.gains.layout().length,
                                  kWindowHolds * (run.grid.grid_length - run.grid.grid_data_points)) *
                         stage.grid_step;
    TargetProfile taken;
    for (std::uint32_t j = 0; j < at.angle.size(); ++j) {
      const double holds = square(reach * stage.stage->slope(run.instrument, at.angle[j]));
      // The least left to leave over the window's reach (to its neighbours' centres): a window leaves
      // one Gaussian over all of it, and where two neighbouring windows left Gaussians of very different
      // widths, a line between them would come out as a mix of the two, not as one Gaussian.
      const double before = at.angle[j > 0 ? j - 1 : j],
                   after = at.angle[j + 1 < at.angle.size() ? j + 1 : j];
      double left = LeftToLeave(at.angle[j]);
      for (double a : {before, 0.5 * (before + at.angle[j]), 0.5 * (at.angle[j] + after), after})
        left = std::min(left, LeftToLeave(a));
      const double variance = std::min(holds, left / StagesLeft(run, step));
      stage.gains.SetTarget(
          j, variance > 0 ? 1.0 / (kTwoPi * std::sqrt(variance) * at.cycles_per_bin[j]) : HUGE_VAL, band[j]);
      if (std::binary_search(inside.begin(), inside.end(), j) &&
          (taken.angle.empty() || at.angle[j] > taken.angle.back())) {
        taken.angle.push_back(at.angle[j]);
        taken.fwhm.push_back(variance);
      }
    }
    if (!taken.angle.empty()) left_.push_back(std::move(taken));
    run.CheckInterrupt();
    stage.gains.Apply(run.y0i);
    ReportStage(run, step);
  }

  void ApplyGain(RunContext& run, int /*step*/, std::uint32_t /*n*/) override {
    stages_.back().gains.Apply(run.y0i);
  }

  // The errors come from the gains themselves when the run ends (FinishRun); the stage's series are all
  // filtered.
  void PropagateStageErrors(RunContext& /*run*/, int /*step*/) override { stages_.back().gains.ReleaseApply(); }

  void FinishRun(RunContext& run, std::vector<double>& resolution) override {
    // Each point's variance is the input's variance around it (which follows the counts, peaks and all,
    // averaged over a few points either side, as far as the correction's kernel spreads it) times the
    // variance gain of all the stages' gains there.
    WorkingPattern& pattern = run.pattern;
    const std::uint32_t n = pattern.count;
    std::vector<double> gain;
    StateResolution(run, resolution, gain);
    // What each point's noise becomes through the gains where it was measured, spread as they spread it.
    std::vector<double> variance(n);
    for (std::uint32_t i = 0; i < n; ++i) variance[i] = gain[i] * square(pattern.sigma[i]);
    const std::vector<double> spread = SpreadVariance(run, variance);
    for (std::uint32_t i = 0; i < n; ++i) pattern.sigma[i] = std::sqrt(spread[i]);
    // The gains' tables are done with: the result is put together and checked without them.
    stages_.clear();
    stages_.shrink_to_fit();
  }

  // Variances as the correction spreads them: each point's variance carried to its neighbours in the
  // shares of the squared kernel of all the stages' gains at that point. Where the slits' or the
  // specimen's gains reach far, a strong line's noise lands on the background a degree and more away; the
  // kernel is that of the gains at the line, whose band reaches further than the background's.
  // The kernel changes slowly along the pattern: it is found at evenly spaced points, and each point's
  // variance is shared between the kernels of the two nearest of them, in proportion to its distance from
  // each. Beyond the ends, where the kernel reaches into the bridge back to the first point, the end
  // points' variances carry on: measured with noise probes carried through the whole correction, the end
  // points scatter as much as their neighbours.
  std::vector<double> SpreadVariance(RunContext& run, const std::vector<double>& variance) const {
    const WorkingPattern& pattern = run.pattern;
    const std::uint32_t n = pattern.count;
    std::vector<const StageTransfer*> all;
    for (const StageTransfer& s : stages_) all.push_back(&s);
    const std::uint32_t count = std::clamp<std::uint32_t>(n / 128, 2, 48);
    std::vector<std::uint32_t> at(count);
    double reach = 1.0;
    for (std::uint32_t s = 0; s < count; ++s) {
      at[s] = static_cast<std::uint32_t>(std::uint64_t{n - 1} * s / (count - 1));
      reach = std::max(reach, KernelReach(run.instrument, all, pattern.angle[at[s]], DataStep(pattern, at[s])));
    }
    // The kernel's length: its reach either side, within the pattern's length.
    std::uint32_t half = 8;
    while (half < reach && half < n) half *= 2;
    const RealFft& kernel_fft = run.fft_plans.For(2 * half);
    // Sample s shares the points from at[s - 1] to at[s + 1] (the first and the last also the `half`
    // beyond their end); the convolution holds them, `half` more either side and `half` against
    // wrap-around.
    std::uint32_t widest = 0;
    for (std::uint32_t s = 0; s + 1 < count; ++s) widest = std::max(widest, at[s + 1] - at[s]);
    std::uint32_t length = 2;
    while (length < 2 * std::uint64_t{widest} + 4 * std::uint64_t{half} + 1) length *= 2;
    const RealFft& fft = run.fft_plans.For(length);
    GridArray kernel, spectrum, share;
    kernel.Resize(std::size_t{2} * half + 2, "Could not allocate memory for the error column");
    spectrum.Resize(std::size_t{length} + 2, "Could not allocate memory for the error column");
    share.Resize(std::size_t{length} + 2, "Could not allocate memory for the error column");
    std::vector<double> spread(n, 0.0);
    for (std::uint32_t s = 0; s < count; ++s) {
      run.CheckInterrupt();
      SpreadKernel(run.instrument, all, pattern.angle[at[s]], DataStep(pattern, at[s]), kernel_fft, kernel);
      std::fill(spectrum.data(), spectrum.data() + length + 2, 0.0);
      for (std::uint32_t m = 0; m < half; ++m) spectrum[m] = kernel[m];
      for (std::uint32_t m = 1; m <= half; ++m) spectrum[length - m] = kernel[2 * half - m];
      fft.Forward(spectrum.data());
      const std::uint32_t lo = at[s > 0 ? s - 1 : 0], hi = at[s + 1 < count ? s + 1 : s];
      const std::int64_t first = std::int64_t{lo} - half;  // the point at buffer place 0
      std::fill(share.data(), share.data() + length + 2, 0.0);
      for (std::uint32_t i = lo; i <= hi; ++i) {
        double weight = 1.0;
        if (i < at[s]) weight = static_cast<double>(i - lo) / (at[s] - lo);
        if (i > at[s]) weight = static_cast<double>(hi - i) / (hi - at[s]);
        share[static_cast<std::size_t>(i - first)] = weight * variance[i];
      }
      if (s == 0) {
        for (std::uint32_t t = 0; t < half; ++t) share[t] = variance[0];
      }
      if (s + 1 == count) {
        for (std::uint32_t t = 1; t <= half; ++t) share[static_cast<std::size_t>(hi + t - first)] = variance[n - 1];
      }
      fft.Forward(share.data());
      for (std::uint32_t k = 0; k <= length / 2; ++k) {
        c_mul_into(&share[2 * k], &share[2 * k + 1], share[2 * k], share[2 * k + 1], spectrum[2 * k],
                   spectrum[2 * k + 1]);
      }
      fft.Inverse(share.data());
      const std::int64_t last = std::min<std::int64_t>(n - 1, std::int64_t{hi} + half);
      for (std::int64_t i = std::max<std::int64_t>(0, first); i <= last; ++i)
        spread[static_cast<std::size_t>(i)] += share[static_cast<std::size_t>(i - first)];
    }
    // The spread of positive variances cannot be negative: what the transforms' rounding leaves below 0
    // is nothing.
    for (double& v : spread) v = std::max(0.0, v);
    return spread;
  }

  const char* NoiseAdvice(FrontEnd front_end) const override {
    return front_end == FrontEnd::kPython ? "Try a larger noise_scale=, or rebin the pattern to a coarser step."
                                          : "Try a larger --noise-scale, or rebin the pattern to a coarser step.";
  }

  // Where the steps, not the noise, set the Gaussian left (it is never narrower than kFinestFwhmInSteps
  // steps), that Gaussian widens a line as narrow as the instrument's own profile, of FWHM F, to
  // sqrt(F^2 + w^2): warned of where that is kStepCost or more, with the step that would keep it to 10 %.
  void WarnOfSteps(RunContext& run) override {
    // Without the emission line's own width the instrument's profile has no width to speak of; with the
    // tube's lines alone, the steps are not judged (RemovesGeometry).
    if (step_bound_.empty() || !HasEmissionWidth(run.instrument) || !run.RemovesGeometry()) return;
    constexpr std::size_t kChecked = 33;
    double worst = 0.0, worst_angle = 0.0, worst_fwhm = 0.0, worst_w = 0.0, finest = HUGE_VAL;
    const std::size_t count = step_bound_.size();
    for (std::size_t k = 0; k < std::min(count, kChecked); ++k) {
      const auto& [angle, w] = step_bound_[count <= kChecked ? k : k * (count - 1) / (kChecked - 1)];
      const double fwhm = InstrumentFwhm(run.instrument, angle, run.fft_plans);
      if (!(fwhm > 0.0)) continue;
      const double cost = std::sqrt(1 + square(w / fwhm)) - 1;
      // The step at which the Gaussian widens that line by a tenth.
      finest = std::min(finest, fwhm * std::sqrt(square(1 + kTolerableCost) - 1) / kFinestFwhmInSteps);
      if (cost > worst) {
        worst = cost;
        worst_angle = angle;
        worst_fwhm = fwhm;
        worst_w = w;
      }
    }
    if (worst < kStepCost) return;
    char text[640];
    std::snprintf(text, sizeof text,
                  "the pattern's step of %.3g degrees sets the resolution at %.4g degrees 2-theta: the "
                  "correction leaves a Gaussian of %.3g degrees FWHM there (%.3g steps, the narrowest the "
                  "steps carry), which widens a line as narrow as the instrument's profile (FWHM %.3g "
                  "degrees) by %.0f %%. A step of %.2g degrees or finer would keep that to %.0f %%.",
                  worst_w / kFinestFwhmInSteps, worst_angle, worst_w, kFinestFwhmInSteps, worst_fwhm,
                  100 * worst, finest, 100 * kTolerableCost);
    run.Warn("step_resolution", WarningCategory::kStep, text);
  }

 private:
  // What the stages after `step` that will run do to each window's frequencies: the product of their
  // transforms' moduli at the frequency of 2-theta that a bin stands for at the window's angle.
  // Where the current stage's windows stand: each one's angle (its centre on the stage's scale, inverted by
  // bisection, within the data) and the cycles per degree 2-theta that one of its bins stands for there.
  struct WindowAngles {
    std::vector<double> angle, cycles_per_bin;
  };
  WindowAngles LocateWindows(const RunContext& run) const {
    const StageTransfer& s = stages_.back();
    const WindowLayout& w = s.gains.layout();
    const InstrumentParameters& p = run.instrument;
    const double first = run.pattern.angle[0], last = run.pattern.angle[run.pattern.count - 1];
    WindowAngles at{std::vector<double>(w.count), std::vector<double>(w.count)};
    const double span = s.grid_step * static_cast<double>(w.grid_length);
    for (std::uint32_t j = 0; j < w.count; ++j) {
      double u = s.grid_start + s.grid_step * (static_cast<double>(j) * (w.length / 2));
      // Beyond the data the grid runs on round to the first point: a window there stands for the end
      // nearer to it.
      const double u_last = s.stage->scale(p, last);
      if (u > u_last && u - u_last > s.grid_start + span - u) u -= span;
      double lo = first, hi = last;
      for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (s.stage->scale(p, mid) < u ? lo : hi) = mid;
      }
      at.angle[j] = 0.5 * (lo + hi);
      at.cycles_per_bin[j] = 1.0 / (2.0 * w.length * s.grid_step * s.stage->slope(p, at.angle[j]));
    }
    return at;
  }

  // Each window's last bin at or below the Nyquist frequency of the data points at its angle.
  static std::vector<double> DataBand(const RunContext& run, const WindowAngles& at) {
    const WorkingPattern& pattern = run.pattern;
    std::vector<double> band(at.angle.size());
    for (std::size_t j = 0; j < band.size(); ++j) {
      const std::uint32_t i = NearestPoint(pattern, at.angle[j]);
      const double bins = 0.5 / DataStep(pattern, i) / at.cycles_per_bin[j];
      band[j] = std::min(bins, 4.0e9);
    }
    return band;
  }

  // The windows each window pools its spectra with: those within kPoolDegrees, and only windows within the
  // data (a window that reaches into the extension sees where the data join the bridge back to the first
  // point, which is no signal of the pattern's).
  std::vector<LocalGain::WindowRange> Pooling(const RunContext& run, const WindowAngles& at) const {
    const StageTransfer& s = stages_.back();
    const std::vector<std::uint32_t> inside = InsideWindows(run);
    const double hop = s.gains.layout().length / 2 * s.grid_step;
    std::vector<LocalGain::WindowRange> pool(at.angle.size());
    for (std::uint32_t j = 0; j < pool.size(); ++j) {
      const double spacing = hop * s.stage->slope(run.instrument, at.angle[j]);
      const std::uint32_t reach =
          static_cast<std::uint32_t>(std::min(1e6, std::round(kPoolDegrees / spacing)));
      pool[j] = {j, j};
      if (inside.empty() || j < inside.front() || j > inside.back()) continue;
      pool[j] = {std::max(inside.front(), j > reach ? j - reach : 0), std::min(inside.back(), j + reach)};
    }
    return pool;
  }

  // The windows of the current stage that lie within the data, in order: every window if the data are
  // shorter than one.
  std::vector<std::uint32_t> InsideWindows(const RunContext& run) const {
    const WindowLayout& layout = stages_.back().gains.layout();
    const std::uint64_t hop = layout.length / 2;
    std::vector<std::uint32_t> inside;
    for (std::uint32_t j = 0; j < layout.count; ++j) {
      const std::uint64_t centre = std::uint64_t{j} * hop;
      if (centre >= hop && centre + hop <= run.grid.grid_data_points) inside.push_back(j);
    }
    if (inside.empty()) {
      for (std::uint32_t j = 0; j < layout.count; ++j) inside.push_back(j);
    }
    return inside;
  }

  LocalGain::LaterTransfer LaterStages(const RunContext& run, int step, const WindowAngles& at) const {
    std::vector<const StageRow*> later;
    for (const StageRow& row : Stages()) {
      if (row.number > step && row.runs(run.instrument)) later.push_back(&row);
    }
    if (later.empty()) return nullptr;
    const InstrumentParameters& p = run.instrument;
    return [later, angle = at.angle, scale = at.cycles_per_bin, &p](std::uint32_t j, std::uint32_t k) {
      const double f = k * scale[j];
      double modulus = 1.0;
      for (const StageRow* row : later) {
        double re, im;
        row->transform(p, f * row->slope(p, angle[j]), &re, &im);
        modulus *= std::sqrt(re * re + im * im);
      }
      return modulus;
    };
  }

  // The stage's line of the transcript: the input's noise level and the resolution the stage's gains
  // leave at the first angle, at 90 degrees (or the end nearer to it) and at the last angle.
  void ReportStage(RunContext& run, int /*step*/) {
    const std::vector<const StageTransfer*> stage = {&stages_.back()};
    StageReport& report = run.CurrentStage();
    report.noise_level = noise_level_;
    const double angles[3] = {run.pattern.angle[0], run.MiddleAngle(),
                              run.pattern.angle[run.pattern.count - 1]};
    const std::uint32_t at[3] = {0, MiddlePoint(run), run.pattern.count - 1};
    for (int a = 0; a < 3; ++a) {
      report.resolution[a] = StatedResolution(run.instrument, stage, angles[a], DataStep(run.pattern, at[a]));
    }
    run.Print("noise level = %f, resolution = %f %f %f", noise_level_, report.resolution[0],
              report.resolution[1], report.resolution[2]);
  }

  // The resolution column and the noise's variance gain: at sample angles along the pattern (each window's
  // centre, in every stage) the FWHM that all the stages' gains together leave of a very narrow line and
  // the variance they multiply white noise by, and between them the straight line through the
  // neighbouring samples; the gains change from window to window, smoothly.
  void StateResolution(const RunContext& run, std::vector<double>& resolution,
                       std::vector<double>& noise_gain) const {
    const WorkingPattern& pattern = run.pattern;
    const std::uint32_t n = pattern.count;
    std::vector<const StageTransfer*> all;
    std::vector<std::uint32_t> at = {0, n - 1};
    for (const StageTransfer& s : stages_) {
      all.push_back(&s);
      const WindowLayout& w = s.gains.layout();
      for (std::uint32_t j = 0; j < w.count; ++j) {
        const double u = s.grid_start + s.grid_step * (static_cast<double>(j) * (w.length / 2));
        const auto it = std::lower_bound(
            pattern.angle.begin(), pattern.angle.begin() + n, u,
            [&](double angle, double scale) { return s.stage->scale(run.instrument, angle) < scale; });
        if (it != pattern.angle.begin() + n)
          at.push_back(static_cast<std::uint32_t>(it - pattern.angle.begin()));
      }
    }
    // Samples apart by two points, or a 400th of the pattern, at the least.
    const std::uint32_t gap = std::max<std::uint32_t>(2, n / 400);
    // Each point once: the last point would otherwise come in as often as windows lie beyond the data,
    // and two samples at one angle leave nothing to interpolate between (0/0).
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    std::vector<std::uint32_t> samples;
    for (std::uint32_t i : at) {
      if (samples.empty() || i >= samples.back() + gap || i == n - 1) samples.push_back(i);
    }
    if (samples.size() >= 2 && samples[samples.size() - 2] + gap > samples.back())
      samples.erase(samples.end() - 2);
    std::vector<double> fwhm(samples.size()), gain(samples.size());
    ParallelFor(
        samples.size(),
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t s = begin; s < end; ++s) {
            const double angle = pattern.angle[samples[s]], step = DataStep(pattern, samples[s]);
            fwhm[s] = StatedResolution(run.instrument, all, angle, step);
            gain[s] = StatedNoiseGain(run.instrument, all, angle, step);
          }
        },
        16);
    resolution.assign(n, fwhm[0]);
    noise_gain.assign(n, gain[0]);
    for (std::size_t s = 0; s + 1 < samples.size(); ++s) {
      const double a0 = pattern.angle[samples[s]], a1 = pattern.angle[samples[s + 1]];
      for (std::uint32_t i = samples[s]; i <= samples[s + 1]; ++i) {
        const double f = (pattern.angle[i] - a0) / (a1 - a0);
        resolution[i] = fwhm[s] * (1 - f) + fwhm[s + 1] * f;
        noise_gain[i] = gain[s] * (1 - f) + gain[s + 1] * f;
      }
    }
  }

  // The FWHM of the Gaussian the correction leaves, degrees 2-theta, as a function of the angle: given at
  // the first stage's window centres within the data, log-linear between them, constant beyond.
  struct TargetProfile {
    std::vector<double> angle, fwhm;
    double At(double a) const {
      return Between(a, [](double lo, double hi, double f) { return lo * std::pow(hi / lo, f); });
    }
    // The same, straight between the given values.
    double Linear(double a) const {
      return Between(a, [](double lo, double hi, double f) { return lo * (1 - f) + hi * f; });
    }
    // `blend` of the two values either side of `a` and a's share of the way between them.
    template <typename Blend>
    double Between(double a, Blend blend) const {
      if (a <= angle.front()) return fwhm.front();
      if (a >= angle.back()) return fwhm.back();
      const std::size_t i =
          static_cast<std::size_t>(std::upper_bound(angle.begin(), angle.end(), a) - angle.begin());
      return blend(fwhm[i - 1], fwhm[i], (a - angle[i - 1]) / (angle[i] - angle[i - 1]));
    }
  };

  // The Gaussian's FWHM along the pattern from what each window of the first stage allows: never narrower
  // than the steps carry, and lowered where a neighbour allows a narrower one, by kFwhmSlope degrees per
  // degree at most, so that it changes smoothly and a strong line's resolution carries to what lies beside
  // it. Windows that reach beyond the data (into the extension back to the first point, which joins the
  // pattern at its mean level and says nothing of its resolution) do not count.
  TargetProfile ChooseTarget(const RunContext& run, const WindowAngles& at,
                             const std::vector<WindowNeed>& needs) {
    const std::vector<std::uint32_t> inside = InsideWindows(run);
    TargetProfile target;
    std::vector<double> floor;
    for (std::uint32_t j : inside) {
      const double finest =
          kFinestFwhmInSteps * DataStep(run.pattern, NearestPoint(run.pattern, at.angle[j]));
      // A Gaussian of s bins in frequency is one of FWHM kFwhmPerSigma / (2 pi s cycles_per_bin) degrees.
      const double needed = std::isinf(needs[j].sigma_bins)
                                ? 0.0
                                : kFwhmPerSigma / (kTwoPi * needs[j].sigma_bins * at.cycles_per_bin[j]);
      if (!target.angle.empty() && !(at.angle[j] > target.angle.back())) continue;  // one per angle
      target.angle.push_back(at.angle[j]);
      target.fwhm.push_back(std::max(needed, finest));
      floor.push_back(finest);
    }
    const std::size_t m = target.fwhm.size();
    std::vector<double> median = target.fwhm;
    for (std::size_t i = 1; i < m; ++i)
      median[i] = std::min(median[i], median[i - 1] + kFwhmSlope * (target.angle[i] - target.angle[i - 1]));
    for (std::size_t i = m - 1; i-- > 0;)
      median[i] = std::min(median[i], median[i + 1] + kFwhmSlope * (target.angle[i + 1] - target.angle[i]));
    for (std::size_t i = 0; i < m; ++i) target.fwhm[i] = std::max(median[i], floor[i]);
    // Where the steps, not the noise, set the Gaussian.
    step_bound_.clear();
    for (std::size_t i = 0; i < m; ++i) {
      if (median[i] <= floor[i]) step_bound_.push_back({target.angle[i], floor[i]});
    }
    return target;
  }

  // How many stages run from `step` on.
  static double StagesLeft(const RunContext& run, int step) {
    int count = 0;
    for (const StageRow& row : Stages()) count += row.number >= step && row.runs(run.instrument) ? 1 : 0;
    return std::max(count, 1);
  }

  // The variance, degrees^2, of the Gaussian that the stages so far have not yet left at `angle`.
  double LeftToLeave(double angle) const {
    double left = square(target_.At(angle) / kFwhmPerSigma);
    for (const TargetProfile& taken : left_) left -= taken.Linear(angle);
    return std::max(0.0, left);
  }

  // The data point nearest `angle` from above (the last one beyond the data).
  static std::uint32_t NearestPoint(const WorkingPattern& pattern, double angle) {
    const auto it = std::lower_bound(pattern.angle.begin(), pattern.angle.begin() + pattern.count, angle);
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(it - pattern.angle.begin()), pattern.count - 1);
  }

  // The spacing of the data at point i: the mean of the intervals on either side.
  static double DataStep(const WorkingPattern& pattern, std::uint32_t i) {
    const std::uint32_t lo = i > 0 ? i - 1 : 0, hi = std::min(pattern.count - 1, i + 1);
    return (pattern.angle[hi] - pattern.angle[lo]) / (hi - lo);
  }

  // The point nearest the angle at which the middle width is reported.
  static std::uint32_t MiddlePoint(const RunContext& run) {
    return NearestPoint(run.pattern, run.MiddleAngle());
  }

  double noise_scale_;
  // Each noise probe is a pattern of pure noise (count values) drawn once from the input's error column,
  // kept until the first stage has measured the noise power with it.
  std::vector<std::vector<double>> probes_;
  double noise_level_ = 0.0;           // kappa: the input's scatter over its error column
  std::vector<double> probe_weight_;   // the current stage's weight of each point (width factor over LP)
  std::vector<StageTransfer> stages_;  // the gains of every stage so far; the current one last
  TargetProfile target_;               // the Gaussian every stage leaves its share of; chosen by the first
  std::vector<std::pair<double, double>> step_bound_;  // angles where the steps set it, and its FWHM there
  std::vector<TargetProfile> left_;                    // each stage's share so far, as variances in degrees^2
};

}  // namespace

std::unique_ptr<CorrectionMethod> MakeFilteredMethod(double noise_scale) {
  return std::make_unique<FilteredMethod>(noise_scale);
}

}  // namespace tarnix
