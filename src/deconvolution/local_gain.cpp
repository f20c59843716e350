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
// Power below this share of a window's largest noise power counts as no noise at all: earlier stages
// have cut the noise off above their cutoffs, and a ratio of nothing to nothing is no signal.
constexpr double kNoiseFloor = 1e-6;
// The search for a window's cutoff goes on to this bin at least, even where the data's Nyquist frequency is
// lower: a few bins of a smooth background always stand above their noise.
constexpr std::uint32_t kShortestSearch = 8;
// The sharp cutoff that the Gaussian target is matched to rolls off (cos^2) from the cutoff to this many
// times it.
constexpr double kRollOff = 1.5;
// The target's transform is left out where it has fallen below this: nothing of it could show in a result.
constexpr double kNegligible = 1e-12;
// The most a window's Gaussian may multiply the noise its data carry (as a standard deviation): measured on
// the profile study's patterns, 1.5 brought the background's scatter with all five stages from 3 to 4 times
// the measured noise to 0.6 to 1.1 times it, for the same sizes and strains.
constexpr double kMostNoiseGain = 1.5;
// A stage's target rolls off (cos^2) from this share of the data's Nyquist frequency to nothing at it.
constexpr double kBandEdge = 0.85;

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

LocalGain::LocalGain(const WindowLayout& layout, const double* instrument, EchoFactor echo)
    : layout_(layout), echo_(std::move(echo)) {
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
  if (echo_) {
    // The windows divide by the rest of the transform.
    for (std::uint32_t k = 0; k <= l; ++k) {
      double e_re, e_im;
      echo_(k * stride, &e_re, &e_im);
      c_div_into(&h_re_[k], &h_im_[k], h_re_[k], h_im_[k], e_re, e_im);
    }
  }
  window_.resize(l);
  for (std::uint32_t t = 0; t < l; ++t) window_[t] = square(std::sin(kPi * (t + 0.5) / l));
  transfer_.resize(layout.count);
  factor_.resize(layout.count);
}

void LocalGain::Segment(const double* grid_values, std::uint32_t j, double* segment, const RealFft& fft,
                        bool detrend) const {
  const std::uint32_t l = layout_.length;
  std::fill(segment, segment + l / 2, 0.0);
  std::fill(segment + l / 2 + l, segment + 2 * std::size_t{l} + 2, 0.0);
  // Window j reads grid points j L/2 - L/2 .. j L/2 + L/2 - 1, wrapping round the periodic grid.
  const std::uint32_t n = layout_.grid_length;
  std::uint32_t p = layout_.Point(j, 0);
  for (std::uint32_t t = 0; t < l; ++t) {
    segment[l / 2 + t] = grid_values[p];
    if (++p == n) p = 0;
  }
  if (detrend) {
    // The straight line that fits the segment best, weighted by the window, taken off: a background's
    // level and slope would otherwise leak through the window's side lobes into the bins above its own and
    // stand there as signal out of the noise.
    double s0 = 0, s1 = 0, s2 = 0, sy = 0, sty = 0;
    for (std::uint32_t t = 0; t < l; ++t) {
      const double w = window_[t], x = t - 0.5 * l, y = segment[l / 2 + t];
      s0 += w;
      s1 += w * x;
      s2 += w * x * x;
      sy += w * y;
      sty += w * x * y;
    }
    const double det = s0 * s2 - s1 * s1;
    const double slope = det > 0 ? (s0 * sty - s1 * sy) / det : 0.0;
    const double level = (sy - slope * s1) / s0;
    for (std::uint32_t t = 0; t < l; ++t) segment[l / 2 + t] -= level + slope * (t - 0.5 * l);
  }
  for (std::uint32_t t = 0; t < l; ++t) segment[l / 2 + t] *= window_[t];
  fft.Forward(segment);
}

void LocalGain::Prepare(FftPlans& plans) {
  window_fft_ = &plans.For(2 * layout_.length);
  if (echo_) whole_fft_ = &plans.For(layout_.grid_length);
}

void LocalGain::AddNoise(const double* grid_values) {
  const std::uint32_t l = layout_.length;
  const RealFft& fft = *window_fft_;
  GridArray segment;
  segment.Resize(2 * std::size_t{l} + 2, "Could not allocate memory for the filter's windows");
  if (noise_probes_ == 0) {
    // Left unset: this first probe writes it (it is as large as two grids of floats).
    noise_.reset(new float[std::size_t{layout_.count} * (l + 1)]);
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

std::vector<WindowNeed> LocalGain::Measure(const double* grid_values, double threshold,
                                           const LaterTransfer& later, const std::vector<double>& data_band,
                                           const std::vector<WindowRange>& pool) {
  const std::uint32_t l = layout_.length;
  const RealFft& fft = *window_fft_;
  GridArray segment;
  segment.Resize(2 * std::size_t{l} + 2, "Could not allocate memory for the filter's windows");
  // Prefix sums of the signal's excess over the noise, weighted by the modulation, and of the noise
  // weighted by its square: their ratio over a band of bins is the least-squares estimate of the signal's
  // power (as the instrument's envelope passes it) over the noise's, in which a null of the instrument,
  // which carries no signal, has no weight.
  std::vector<double> excess(std::size_t{l} + 2), weight(std::size_t{l} + 2);
  std::vector<double> power(std::size_t{l} + 1), modulus(std::size_t{l} + 1), modulation(std::size_t{l} + 1);
  std::vector<double> envelope(std::size_t{l} + 2);
  // Each window's data power, in the noise power's unit, to pool over neighbouring windows.
  std::vector<float> data_power(std::size_t{layout_.count} * (l + 1));
  for (std::uint32_t j = 0; j < layout_.count; ++j) {
    Segment(grid_values, j, segment.data(), fft, true);
    float* row = data_power.data() + std::size_t{j} * (l + 1);
    for (std::uint32_t k = 0; k <= l; ++k)
      row[k] = static_cast<float>((square(segment[2 * k]) + square(segment[2 * k + 1])) / noise_unit_);
  }
  std::vector<double> noise_power(std::size_t{l} + 1);
  std::vector<WindowNeed> needs(layout_.count);
  for (std::uint32_t j = 0; j < layout_.count; ++j) {
    // The powers of windows j - pool .. j + pool summed (Welch's estimate): one short window's spectrum
    // scatters too much to judge by, and where a strong line is among them its power leads the sum.
    const std::uint32_t first = pool.empty() ? j : pool[j].first;
    const std::uint32_t last = pool.empty() ? j : std::min(layout_.count - 1, pool[j].second);
    std::fill(power.begin(), power.end(), 0.0);
    std::fill(noise_power.begin(), noise_power.end(), 0.0);
    for (std::uint32_t i = first; i <= last; ++i) {
      const float* row = data_power.data() + std::size_t{i} * (l + 1);
      for (std::uint32_t k = 0; k <= l; ++k) power[k] += noise_unit_ * row[k];
      if (noise_probes_ == 0) continue;
      const float* noise_row = noise_.get() + std::size_t{i} * (l + 1);
      for (std::uint32_t k = 0; k <= l; ++k) noise_power[k] += noise_row[k];
    }
    const double floor =
        kNoiseFloor * noise_unit_ * *std::max_element(noise_power.begin(), noise_power.end());
    // The modulus of everything the data still carry of the instrument at each bin, this stage's and the
    // later stages', found as far as the search needs it; the modulation over the envelope, the largest
    // modulus of [k, 2k + 4] ahead.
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
        const double top = modulus[ahead.front()];
        modulation[k] = top > 0.0 ? square(modulus[k] / top) : 0.0;
        const double noise = noise_unit_ * noise_power[k] + floor;
        excess[k + 1] = excess[k] + (power[k] - noise) * modulation[k];
        weight[k + 1] = weight[k] + noise * square(modulation[k]);
      }
    };
    // The first bin from which that ratio, over [0.8 k, 1.25 k] (two bins either side at least), falls
    // below the threshold: a single bump or dip of the noisy spectrum then neither ends the band early nor
    // carries it on past the point where the noise takes over.
    WindowNeed& need = needs[j];
    bool noisy = false;
    const std::uint32_t band =
        data_band.empty() ? l
                          : std::min(l, std::max(kShortestSearch, static_cast<std::uint32_t>(data_band[j])));
    std::uint32_t cutoff = band;  // the bin where the signal sinks into the noise
    for (std::uint32_t k = 1; k < band; ++k) {
      const std::uint32_t lo = std::min(k > 2 ? k - 2 : 0, static_cast<std::uint32_t>(0.8 * k));
      const std::uint32_t hi = std::min(band, std::max(k + 2, static_cast<std::uint32_t>(1.25 * k))) + 1;
      modulate(hi - 1);
      // Without any noise (noise-free data show none) the whole band is signal.
      const double noise = weight[hi] - weight[lo];
      if (noise > 0.0 && (excess[hi] - excess[lo]) < threshold * noise) {
        cutoff = k;
        noisy = true;
        break;
      }
    }
    // The bins the target can reach: three times the cutoff (a Gaussian that passed as much noise as the
    // cutoff does has fallen to nothing there), and the envelope of the instrument over them.
    const std::uint32_t reach = std::min(l, std::max<std::uint32_t>(16, 3 * cutoff));
    know(reach);
    envelope[reach + 1] = 0.0;
    for (std::uint32_t k = reach + 1; k-- > 0;) envelope[k] = std::max(envelope[k + 1], modulus[k]);
    // The widest target that multiplies no frequency by more than 1/0.01: where the instrument passes less
    // (at a null of the slits, or far out), the guard would cut the target off, and what the target still
    // had there would be missing from the Gaussian.
    double widest = static_cast<double>(reach) / 3;
    for (std::uint32_t k = 1; k <= reach; ++k) {
      if (modulus[k] < kSmallestModulus)
        widest =
            std::min(widest, k / std::sqrt(-2 * std::log(std::max(modulus[k], 1e-300) / kSmallestModulus)));
    }
    if (!noisy) {
      need.sigma_bins = widest;
      continue;
    }
    // The noise a sharp cutoff passes through the whole correction: the gain 1/H up to the cutoff, a cos^2
    // roll-off beyond. Both it and the Gaussian's are reckoned on the instrument's envelope: at a null of
    // the slits, the stage's guard stops the division, and what passes beside it is what passes on the
    // envelope.
    const double roll_off = (kRollOff - 1) * cutoff;
    double sharp = 0.0;
    for (std::uint32_t k = 0; k <= reach && k < cutoff + roll_off; ++k) {
      if (envelope[k] < kSmallestModulus) break;
      double taper = 1.0;
      if (k > cutoff) taper = square(std::cos(0.5 * kPi * (k - cutoff) / roll_off));
      sharp += noise_power[k] * square(taper / envelope[k]);
    }
    // The noise a Gaussian target of width s bins passes, exp(-k^2 / s^2) in power, by the recurrence
    // t(k + 1) = t(k) q^(2k + 1), q = exp(-1 / s^2).
    const auto gaussian_noise = [&](double s) {
      const double q = std::exp(-1.0 / square(s));
      double t = 1.0, step = q, sum = 0.0;
      for (std::uint32_t k = 0; k <= reach && t > kNegligible; ++k) {
        if (envelope[k] > 0.0) sum += noise_power[k] * t / square(envelope[k]);
        t *= step;
        step *= q * q;
      }
      return sum;
    };
    // And never more than kMostNoiseGain times the noise the window's data carry up to their Nyquist
    // frequency (as a standard deviation; over the threshold, which a larger noise scale raises): where the
    // instrument is broad (slits, transparency), the noise a sharp cutoff beside a strong line lets through
    // is many times the measured noise, and the Gaussian would carry it to the background around the line.
    double carried = 0.0;
    for (std::uint32_t k = 0; k <= band; ++k) carried += noise_power[k];
    sharp = std::min(sharp, square(kMostNoiseGain) * carried / threshold);
    double lo = 0.25, hi = widest;
    if (gaussian_noise(hi) <= sharp) {
      need.sigma_bins = hi;
      continue;
    }
    if (hi <= lo) {
      need.sigma_bins = hi;
      continue;
    }
    for (int i = 0; i < 24; ++i) {
      const double mid = std::sqrt(lo * hi);
      (gaussian_noise(mid) <= sharp ? lo : hi) = mid;
    }
    need.sigma_bins = lo;
  }
  noise_.reset();
  return needs;
}

void LocalGain::Apply(GridArray& values) const {
  const std::uint32_t l = layout_.length;
  const std::uint32_t h = l / 2;
  const std::uint32_t n = layout_.grid_length;
  const RealFft& fft = *window_fft_;
  GridArray segment;
  segment.Resize(2 * std::size_t{l} + 2, "Could not allocate memory for the filter's windows");
  double* grid_values = values.data();
  if (echo_) {
    // Divided by the echo factor over the whole grid, computed afresh rather than kept: it would hold a
    // grid's worth of doubles through the stage.
    const RealFft& whole = *whole_fft_;
    whole.Forward(grid_values);
    for (std::uint32_t k = 0; k <= n / 2; ++k) {
      double e_re, e_im, r_re, r_im;
      echo_(k, &e_re, &e_im);
      c_div_into(&r_re, &r_im, 1.0, 0.0, e_re, e_im);
      double* pair = grid_values + 2 * std::size_t{k};
      c_mul_into(&pair[0], &pair[1], pair[0], pair[1], r_re, r_im);
    }
    whole.Inverse(grid_values);
  }
  // The windows' sum is made in place. Window j reads grid points j h - h .. j h + h - 1 and adds into
  // j h - 2h .. j h + 2h - 1 (h = L/2, unwrapped), so once it is done no later window reads below j h,
  // and nothing more is added below (j - 1) h: those points take their sums from a ring of 4h pending
  // sums. Windows 0 and 1 add round the start into the grid's last 2h points, which the last windows
  // still read: their sums wait in `wrapped` until those points come due. The last window adds round the
  // end into points 0 .. h - 1, whose sums are already in place. Each point's sum is taken in the order
  // of the windows, as one pass into a second grid array would take it.
  GridArray ring, wrapped;
  ring.Resize(4 * std::size_t{h}, "Could not allocate memory for the filter's windows");
  wrapped.Resize(2 * std::size_t{h}, "Could not allocate memory for the filter's windows");
  const std::int64_t size = n;
  const auto slot = [&](std::int64_t q) -> double& { return ring[static_cast<std::size_t>(q % (4 * h))]; };
  const auto flush = [&](std::int64_t from, std::int64_t to) {
    for (std::int64_t q = from; q < to; ++q) grid_values[q] = slot(q);
  };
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
    // Buffer place b holds grid point q = j h - 2h + b (unwrapped).
    const std::int64_t start = std::int64_t{j} * h - 2 * std::int64_t{h};
    for (std::uint32_t b = 0; b < 2 * l; ++b) {
      const std::int64_t q = start + b;
      const double value = segment[b];
      if (q < 0) {
        double& sum = wrapped[static_cast<std::size_t>(q + 2 * h)];
        sum = j == 0 ? value : sum + value;
      } else if (q >= size) {
        grid_values[q - size] += value;
      } else if (j == 0 || b >= 3 * h) {
        // The window that reaches the point first.
        slot(q) = q >= size - 2 * h ? wrapped[static_cast<std::size_t>(q - (size - 2 * h))] + value : value;
      } else {
        slot(q) += value;
      }
    }
    if (j >= 2) flush((std::int64_t{j} - 2) * h, (std::int64_t{j} - 1) * h);
  }
  flush((std::int64_t{layout_.count} - 2) * h, size);
}

void LocalGain::ReleaseApply() {
  echo_ = nullptr;
  whole_fft_ = nullptr;
}

void LocalGain::SetTarget(std::uint32_t j, double sigma_bins, double band) {
  const std::uint32_t l = layout_.length;
  // Out to where the target's transform, exp(-k^2 / (2 s^2)), falls below kNegligible, and no further than
  // the data's band.
  const double extent = std::min(band, sigma_bins * std::sqrt(-2 * std::log(kNegligible)));
  const std::uint32_t end = extent >= l ? l : static_cast<std::uint32_t>(extent) + 1;
  const double band_edge = kBandEdge * band;
  std::vector<double>& t = transfer_[j];
  std::vector<double>& f = factor_[j];
  t.assign(std::size_t{end} + 1, 0.0);
  f.assign(2 * (std::size_t{end} + 1), 0.0);
  for (std::uint32_t k = 0; k <= end; ++k) {
    double target = std::isinf(sigma_bins) ? 1.0 : std::exp(-0.5 * square(k / sigma_bins));
    // Above the data's band the grid holds only the resampling's images of the band below; divided by the
    // instrument, they would fold back into the band when the stage's result is sampled at the points.
    if (k >= band) continue;
    if (k > band_edge) target *= square(std::cos(0.5 * kPi * (k - band_edge) / (band - band_edge)));
    // The guard: no bin is multiplied by more than 1/0.01.
    if (target > h_modulus_[k] / kSmallestModulus) continue;
    t[k] = target;
    // What Apply multiplies the bin by: the target over H (over what is left of it once the echo factor is
    // divided out), as a complex factor.
    c_div_into(&f[2 * k], &f[2 * k + 1], target, 0.0, h_re_[k], h_im_[k]);
  }
}

double LocalGain::Transfer(std::uint32_t j, double bin) const {
  // The gain is the target over H, so that gain times H is the target itself.
  const std::vector<double>& t = transfer_[j];
  if (t.empty() || !(bin >= 0.0) || bin >= static_cast<double>(t.size() - 1)) return 0.0;
  const std::size_t k = static_cast<std::size_t>(bin);
  const double frac = bin - static_cast<double>(k);
  return t[k] * (1 - frac) + t[k + 1] * frac;
}

double LocalGain::NoisePower(std::uint32_t j, double bin) const {
  // The target over the whole of H, the echo factor included, which Apply divides out first. The window
  // filters its 2L points at the bins alone: a power between two bins is the straight line between
  // theirs, so that the integral over the bins is their sum.
  const std::vector<double>& t = transfer_[j];
  if (t.empty() || !(bin >= 0.0) || bin >= static_cast<double>(t.size() - 1)) return 0.0;
  const std::size_t k = static_cast<std::size_t>(bin);
  const double frac = bin - static_cast<double>(k);
  const auto gain = [&](std::size_t b) { return t[b] > 0.0 ? t[b] / h_modulus_[b] : 0.0; };
  return square(gain(k) * (1 - frac) + gain(k + 1) * frac);
}

Complex LocalGain::Factor(std::uint32_t j, double bin) const {
  const std::vector<double>& f = factor_[j];
  const std::size_t bins = f.size() / 2;
  if (bins < 2 || !(bin >= 0.0) || bin >= static_cast<double>(bins - 1)) return Complex{0.0, 0.0};
  const std::size_t k = static_cast<std::size_t>(bin);
  const double frac = bin - static_cast<double>(k);
  return Complex{f[2 * k] * (1 - frac) + f[2 * k + 2] * frac, f[2 * k + 1] * (1 - frac) + f[2 * k + 3] * frac};
}

}  // namespace tarnix
