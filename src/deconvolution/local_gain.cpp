#include "deconvolution/local_gain.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>

#include "numeric/complex.h"
#include "numeric/constants.h"
#include "numeric/square.h"

namespace tarnix {
namespace {

// Below this modulus the instrument passes too little of a frequency to divide by (the classic guard).
constexpr double kSmallestModulus = 1e-2;
// A window's cutoff is at least this share of its neighbour's (see SpreadCutoffs).
constexpr double kSpread = 0.5;
// Power below this share of a window's largest noise power counts as no noise at all: earlier stages
// have cut the noise off above their cutoffs, and a ratio of nothing to nothing is no signal.
constexpr double kNoiseFloor = 1e-6;
// The search for a window's cutoff goes on to this bin at least, even where the data's Nyquist frequency is
// lower: a few bins of a smooth background always stand above their noise.
constexpr std::uint32_t kShortestSearch = 8;

}  // namespace

std::uint32_t WindowLayout::Point(std::uint32_t j, std::uint32_t t) const {
  const std::uint64_t hop = length / 2;
  // j hop - hop + t, taken modulo N without going below zero.
  return static_cast<std::uint32_t>((std::uint64_t{j} * hop + std::uint64_t{grid_length} - hop + t) %
                                    grid_length);
}

WindowLayout LayOutWindows(std::uint32_t grid_length, double span) {
  WindowLayout layout;
  layout.grid_length = grid_length;
  std::uint32_t length = 256;
  while (length < span) length *= 2;
  // A quarter of the grid at most, and two points at the least (the smallest grid has four).
  layout.length = std::min(length, std::max<std::uint32_t>(2, grid_length / 4));
  layout.count = 2 * grid_length / layout.length;
  return layout;
}

LocalGain::LocalGain(const WindowLayout& layout, const double* instrument, const double* echo)
    : layout_(layout) {
  const std::uint32_t l = layout.length;
  const std::uint32_t stride = layout.grid_length / (2 * l);  // window bin k is grid frequency k * stride
  h_re_.resize(std::size_t{l} + 1);
  h_im_.resize(std::size_t{l} + 1);
  h_modulus_.resize(std::size_t{l} + 1);
  for (std::uint32_t k = 0; k <= l; ++k) {
    h_re_[k] = instrument[2 * std::size_t{k} * stride];
    h_im_[k] = instrument[2 * std::size_t{k} * stride + 1];
    h_modulus_[k] = std::sqrt(square(h_re_[k]) + square(h_im_[k]));
  }
  if (echo != nullptr) {
    // Kept as its reciprocal, by which Apply multiplies.
    echo_.resize(std::size_t{layout.grid_length} + 2);
    for (std::size_t i = 0; i < echo_.size(); i += 2)
      c_div_into(&echo_[i], &echo_[i + 1], 1.0, 0.0, echo[i], echo[i + 1]);
    // The windows divide by the rest of the transform.
    for (std::uint32_t k = 0; k <= l; ++k) {
      const double e_re = echo[2 * std::size_t{k} * stride], e_im = echo[2 * std::size_t{k} * stride + 1];
      c_div_into(&h_re_[k], &h_im_[k], h_re_[k], h_im_[k], e_re, e_im);
    }
  }
  // How much of the envelope of what the windows divide by passes at each bin: 1 where it falls smoothly
  // (the lines' widths, axial divergence), less at the zeros of the slits, where the signal is cancelled
  // while the noise is not. The K-alpha doublet, divided out over the whole grid, is not part of it: its
  // dips never reach zero (the noise they raise is at most 1 / (1 - the K-alpha-2 fraction) times the
  // envelope's), and a gain lowered at every one of them, periodic in frequency, would leave a line with
  // ghosts a doublet's separation to either side.
  modulation_.resize(std::size_t{l} + 1);
  double envelope = 0.0;
  for (std::uint32_t k = l + 1; k-- > 0;) {
    const double modulus = std::sqrt(square(h_re_[k]) + square(h_im_[k]));
    envelope = std::max(envelope, modulus);
    modulation_[k] = envelope > 0.0 ? square(modulus / envelope) : 0.0;
  }
  window_.resize(l);
  for (std::uint32_t t = 0; t < l; ++t) window_[t] = square(std::sin(kPi * (t + 0.5) / l));
  // Left unset: the first AddNoise writes it (it is as large as two grids of floats).
  noise_.reset(new float[std::size_t{layout.count} * (l + 1)]);
  gains_.assign(layout.count, WindowGain{l, 0.0, true});
}

void LocalGain::Segment(const double* grid_values, std::uint32_t j, double* segment,
                        const RealFft& fft) const {
  const std::uint32_t l = layout_.length;
  std::fill(segment, segment + l / 2, 0.0);
  std::fill(segment + l / 2 + l, segment + 2 * std::size_t{l} + 2, 0.0);
  // Window j reads grid points j L/2 - L/2 .. j L/2 + L/2 - 1, wrapping round the periodic grid.
  const std::uint32_t n = layout_.grid_length;
  std::uint32_t p = layout_.Point(j, 0);
  for (std::uint32_t t = 0; t < l; ++t) {
    segment[l / 2 + t] = window_[t] * grid_values[p];
    if (++p == n) p = 0;
  }
  fft.Forward(segment);
}

void LocalGain::Prepare(FftPlans& plans) {
  window_fft_ = &plans.For(2 * layout_.length);
  if (!echo_.empty()) whole_fft_ = &plans.For(layout_.grid_length);
}

void LocalGain::AddNoise(const double* grid_values) {
  const std::uint32_t l = layout_.length;
  const RealFft& fft = *window_fft_;
  GridArray segment;
  segment.Resize(2 * std::size_t{l} + 2, "Could not allocate memory for the filter's windows");
  if (noise_probes_ == 0) {
    // A window's power is at most (L times the largest value)^2, which for counts of 10^31 lies beyond the
    // range of a float: the powers are kept in units of the power of two nearest that bound, which scales
    // them exactly.
    double largest = 0.0;
    for (std::uint32_t i = 0; i < layout_.grid_length; ++i)
      largest = std::max(largest, std::fabs(grid_values[i]));
    int exponent = 0;
    std::frexp(square(largest * l), &exponent);
    noise_unit_ = largest > 0.0 ? std::ldexp(1.0, exponent) : 1.0;
  }
  for (std::uint32_t j = 0; j < layout_.count; ++j) {
    Segment(grid_values, j, segment.data(), fft);
    float* noise = noise_.get() + std::size_t{j} * (l + 1);
    for (std::uint32_t k = 0; k <= l; ++k) {
      const float power =
          static_cast<float>((square(segment[2 * k]) + square(segment[2 * k + 1])) / noise_unit_);
      noise[k] = noise_probes_ == 0 ? power : noise[k] + power;
    }
  }
  ++noise_probes_;
}

void LocalGain::ScaleNoise(double factor) {
  if (noise_probes_ == 0) return;
  const std::size_t size = std::size_t{layout_.count} * (layout_.length + 1);
  for (std::size_t i = 0; i < size; ++i) noise_[i] = static_cast<float>(noise_[i] * factor);
}

void LocalGain::Choose(const double* grid_values, double threshold, const LaterTransfer& later,
                       const std::vector<std::uint32_t>& data_band) {
  threshold_ = threshold;
  const std::uint32_t l = layout_.length;
  if (noise_probes_ == 0) std::fill(noise_.get(), noise_.get() + std::size_t{layout_.count} * (l + 1), 0.0f);
  const RealFft& fft = *window_fft_;
  GridArray segment;
  segment.Resize(2 * std::size_t{l} + 2, "Could not allocate memory for the filter's windows");
  // Prefix sums of the signal's excess over the noise, weighted by the modulation, and of the noise
  // weighted by its square: their ratio over a band of bins is the least-squares estimate of the signal's
  // power (as the instrument's envelope passes it) over the noise's, in which a null of the instrument,
  // which carries no signal, has no weight.
  std::vector<double> excess(std::size_t{l} + 2), weight(std::size_t{l} + 2);
  std::vector<double> power(std::size_t{l} + 1), modulus(std::size_t{l} + 1), modulation(std::size_t{l} + 1);
  for (std::uint32_t j = 0; j < layout_.count; ++j) {
    Segment(grid_values, j, segment.data(), fft);
    for (std::uint32_t k = 0; k <= l; ++k) power[k] = square(segment[2 * k]) + square(segment[2 * k + 1]);
    const float* noise_power = noise_.get() + std::size_t{j} * (l + 1);
    const double floor = kNoiseFloor * noise_unit_ * *std::max_element(noise_power, noise_power + l + 1);
    // The modulus of everything the data still carry of the instrument at each bin, this stage's and the
    // later stages' (the slits' zeros, say, which blank the data for this stage too), found as far as the
    // search needs it; the modulation over the envelope, the largest modulus of [k, 2k + 4] ahead.
    std::uint32_t known = 0;  // modulus[0 .. known) are found
    const auto know = [&](std::uint32_t upto) {
      for (; known <= std::min(upto, l); ++known) {
        modulus[known] = h_modulus_[known] * (later ? later(j, known) : 1.0);
      }
    };
    std::deque<std::uint32_t> ahead;  // bins of [k, 2k + 4] in decreasing order of modulus
    std::uint32_t ahead_end = 0;
    std::uint32_t modulated = 0;  // modulation[0 .. modulated) and the sums up to it are found
    excess[0] = 0.0;
    weight[0] = 0.0;
    const auto modulate = [&](std::uint32_t upto) {
      for (; modulated <= std::min(upto, l); ++modulated) {
        const std::uint32_t k = modulated;
        const std::uint32_t end = std::min(l, 2 * k + 4) + 1;
        know(end);
        for (; ahead_end < end; ++ahead_end) {
          while (!ahead.empty() && modulus[ahead.back()] <= modulus[ahead_end]) ahead.pop_back();
          ahead.push_back(ahead_end);
        }
        while (ahead.front() < k) ahead.pop_front();
        const double envelope = modulus[ahead.front()];
        modulation[k] = envelope > 0.0 ? square(modulus[k] / envelope) : 0.0;
        const double noise = noise_unit_ * noise_power[k] + floor;
        excess[k + 1] = excess[k] + (power[k] - noise) * modulation[k];
        weight[k + 1] = weight[k] + noise * square(modulation[k]);
      }
    };
    // The first bin from which that ratio, over [0.8 k, 1.25 k] (two bins either side at least), falls
    // below the threshold: a single bump or dip of the noisy spectrum then neither ends the band early nor
    // carries it on past the point where the noise takes over.
    WindowGain gain{l, 0.0, true};
    const std::uint32_t band = data_band.empty() ? l : std::min(l, std::max(kShortestSearch, data_band[j]));
    for (std::uint32_t k = 1; k < band; ++k) {
      const std::uint32_t lo = std::min(k > 2 ? k - 2 : 0, static_cast<std::uint32_t>(0.8 * k));
      const std::uint32_t hi = std::min(band, std::max(k + 2, static_cast<std::uint32_t>(1.25 * k))) + 1;
      modulate(hi - 1);
      // Without any noise (noise-free data show none) the whole band is signal.
      const double noise = weight[hi] - weight[lo];
      if (noise > 0.0 && (excess[hi] - excess[lo]) < threshold * noise) {
        gain.cutoff = k;
        gain.passes_all = false;
        break;
      }
    }
    if (!gain.passes_all) {
      // The signal over the noise at the low frequencies, a quarter of the way to the cutoff.
      const std::uint32_t k = std::max<std::uint32_t>(2, gain.cutoff / 4);
      const std::uint32_t lo = k - 2, hi = std::min(l, k + 2) + 1;
      modulate(hi - 1);
      const double noise = weight[hi] - weight[lo];
      gain.signal_to_noise = noise > 0.0 ? std::max(threshold, (excess[hi] - excess[lo]) / noise) : threshold;
    }
    gains_[j] = gain;
  }
  noise_.reset();
  SpreadCutoffs();
}

void LocalGain::SpreadCutoffs() {
  // A window beside one whose data hold a strong sharp line holds the line's skirt, weighted down by the
  // window: cut off far below the line's own window, that skirt comes out as ripples on either side of the
  // line. A window's cutoff is therefore at least half its neighbour's, a quarter of the next one's, and so
  // on; in both directions, by a sweep each way.
  const double spread = kSpread;
  const std::uint32_t l = layout_.length;
  const std::uint32_t count = layout_.count;
  std::vector<double> reach(count);
  for (std::uint32_t j = 0; j < count; ++j) reach[j] = gains_[j].passes_all ? l : gains_[j].cutoff;
  std::vector<double> spread_reach = reach;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint32_t step = 1; step < 2 * count; ++step) {
      const std::uint32_t j = step % count, before = (step - 1) % count;
      spread_reach[j] = std::max(spread_reach[j], spread * spread_reach[before]);
    }
    for (std::uint32_t step = 2 * count; step-- > 1;) {
      const std::uint32_t j = (step - 1) % count, after = step % count;
      spread_reach[j] = std::max(spread_reach[j], spread * spread_reach[after]);
    }
  }
  // The top of the band the instrument passes at all (1 % of a frequency or more). A window whose data stand
  // above the noise right up to it still rolls off, from half that frequency to three quarters of it: the
  // plain quotient's sharp edge would give its deconvolution a kernel too long for the window's padding,
  // and the kernel's tails would wrap round into the window as ripples (measured on noise-free patterns,
  // from half the band the error stays within 1.2 times the classic method's).
  std::uint32_t top = l;
  while (top > 1 && h_modulus_[top] < kSmallestModulus) --top;
  const std::uint32_t whole_band = std::max<std::uint32_t>(1, top / 2);
  for (std::uint32_t j = 0; j < count; ++j) {
    WindowGain& gain = gains_[j];
    if (spread_reach[j] > reach[j]) {
      const std::uint32_t cutoff = static_cast<std::uint32_t>(std::ceil(spread_reach[j]));
      gain.passes_all = cutoff >= l;
      gain.cutoff = std::min(cutoff, l);
    }
    if (gain.passes_all) gain.cutoff = whole_band;
    if (gain.cutoff > whole_band) gain.cutoff = whole_band;
    // Inside the roll-off the gain never exceeds the largest below the cutoff, so that the filter does
    // not divide near a zero of the instrument transform.
    double smallest = HUGE_VAL;
    for (std::uint32_t b = 0; b <= gain.cutoff; ++b) smallest = std::min(smallest, h_modulus_[b]);
    gain.floor_modulus = std::max(kSmallestModulus, smallest);
  }
}

double LocalGain::Taper(const WindowGain& gain, std::uint32_t k) const {
  const double modulus = h_modulus_[k];
  if (modulus < kSmallestModulus) return 0.0;
  double taper = 1.0;
  if (k > gain.cutoff) {
    const double roll_off = 0.5 * gain.cutoff;
    if (k >= gain.cutoff + roll_off) return 0.0;
    const double c = std::cos(0.5 * kPi * (static_cast<double>(k) - gain.cutoff) / roll_off);
    taper = c * c * (modulus < gain.floor_modulus ? modulus / gain.floor_modulus : 1.0);
  }
  if (modulation_[k] < 1.0 && std::isfinite(gain.signal_to_noise) && gain.cutoff > 0) {
    // The signal's power over the noise's on the envelope, falling from signal_to_noise at frequency 0 to
    // the threshold at the cutoff and on below it; times the modulation, what this bin carries.
    const double fall =
        std::log(gain.signal_to_noise / threshold_) * (1.0 - static_cast<double>(k) / gain.cutoff);
    const double carried = modulation_[k] * std::exp(fall);
    if (carried < 1.0) taper *= carried;
  }
  return taper;
}

void LocalGain::Apply(GridArray& values, GridArray& scratch) const {
  const std::uint32_t l = layout_.length;
  const std::uint32_t h = l / 2;
  const std::uint32_t n = layout_.grid_length;
  const RealFft& fft = *window_fft_;
  GridArray segment;
  segment.Resize(2 * std::size_t{l} + 2, "Could not allocate memory for the filter's windows");
  double* grid_values = values.data();
  if (!echo_.empty()) {
    const RealFft& whole = *whole_fft_;
    whole.Forward(grid_values);
    for (std::size_t k = 0; k <= n / 2; ++k) {
      double* pair = grid_values + 2 * k;
      c_mul_into(&pair[0], &pair[1], pair[0], pair[1], echo_[2 * k], echo_[2 * k + 1]);
    }
    whole.Inverse(grid_values);
  }
  scratch.Resize(std::size_t{n} + 2, "Could not allocate memory for the filter's result");
  for (std::uint32_t j = 0; j < layout_.count; ++j) {
    Segment(grid_values, j, segment.data(), fft);
    const std::vector<double>& factor = factor_[j];
    const std::size_t bins = factor.size() / 2;
    for (std::size_t k = 0; k < bins; ++k) {
      double* pair = segment.data() + 2 * k;
      c_mul_into(&pair[0], &pair[1], pair[0], pair[1], factor[2 * k], factor[2 * k + 1]);
    }
    std::fill(segment.data() + 2 * bins, segment.data() + 2 * std::size_t{l} + 2, 0.0);
    fft.Inverse(segment.data());
    // Buffer place b holds grid point j L/2 - L + b (unwrapped). Every grid point is covered by four
    // windows; the first of them in this order writes it and the others add to it, so that the sum needs
    // no clearing first: window 0 writes all it covers, each later one the last quarter of its buffer,
    // up to the points that window 0 reached round the end of the grid.
    const std::int64_t start = std::int64_t{j} * h - l;
    std::uint32_t p = static_cast<std::uint32_t>((start + 2 * std::int64_t{n}) % n);
    for (std::uint32_t b = 0; b < 2 * l; ++b) {
      const bool first = j == 0 || (b >= 3 * h && start + b < std::int64_t{n} - l);
      scratch[p] = first ? segment[b] : scratch[p] + segment[b];
      if (++p == n) p = 0;
    }
  }
  std::swap(values, scratch);
}

void LocalGain::HoldEdges(std::uint32_t data_points) {
  const std::uint64_t hop = layout_.length / 2;
  const auto inside = [&](std::uint32_t j) {
    const std::uint64_t centre = std::uint64_t{j} * hop;
    return centre >= hop && centre + hop <= data_points;
  };
  std::uint32_t first = 0;
  while (first < layout_.count && !inside(first)) ++first;
  if (first == layout_.count) return;  // the data are shorter than a window: nothing to hold to
  std::uint32_t last = first;
  while (last + 1 < layout_.count && inside(last + 1)) ++last;
  for (std::uint32_t j = 0; j < first; ++j) gains_[j] = gains_[first];
  for (std::uint32_t j = last + 1; j < layout_.count; ++j) {
    // Past the end of the data the extension runs back to the first point: the nearer end's gain.
    const std::uint64_t centre = std::uint64_t{j} * hop;
    const std::uint64_t after = centre > data_points ? centre - data_points : 0;
    const std::uint64_t before = std::uint64_t{layout_.grid_length} - centre;
    gains_[j] = after <= before ? gains_[last] : gains_[first];
  }
}

void LocalGain::Tabulate() {
  const std::uint32_t l = layout_.length;
  transfer_.resize(layout_.count);
  factor_.resize(layout_.count);
  for (std::uint32_t j = 0; j < layout_.count; ++j) {
    const WindowGain& gain = gains_[j];
    const std::uint32_t end = std::min(l, static_cast<std::uint32_t>(std::ceil(1.5 * gain.cutoff)) + 1);
    std::vector<double>& t = transfer_[j];
    t.resize(std::size_t{end} + 1);
    for (std::uint32_t k = 0; k <= end; ++k) t[k] = Taper(gain, k);
    // What Apply multiplies each bin by: the taper over H, as a complex factor.
    std::vector<double>& f = factor_[j];
    f.assign(2 * (std::size_t{end} + 1), 0.0);
    for (std::uint32_t k = 0; k <= end; ++k) {
      if (t[k] != 0.0) c_div_into(&f[2 * k], &f[2 * k + 1], t[k], 0.0, h_re_[k], h_im_[k]);
    }
  }
}

double LocalGain::Transfer(std::uint32_t j, double bin) const {
  // The gain is the taper over H, so that gain times H is the taper itself.
  const std::vector<double>& t = transfer_[j];
  if (!(bin >= 0.0) || bin >= static_cast<double>(t.size() - 1)) return 0.0;
  const std::size_t k = static_cast<std::size_t>(bin);
  const double frac = bin - static_cast<double>(k);
  return t[k] * (1 - frac) + t[k + 1] * frac;
}

}  // namespace tarnix
