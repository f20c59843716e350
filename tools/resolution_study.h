// How sharp the filtered method leaves lines, regime by regime: patterns made by the forward model with
// seeded Poisson noise, corrected by the real pipeline, and every line measured by a pseudo-Voigt fit
// against the same fit of the truth. "Choosing a method" in docs/method-and-accuracy.md reports these
// numbers (tools/study_main.cpp prints them) and the filtered-method tests assert them on fewer seeds.
#ifndef TARNIX_TOOLS_RESOLUTION_STUDY_H_
#define TARNIX_TOOLS_RESOLUTION_STUDY_H_

#include <functional>
#include <string>
#include <vector>

#include "forward_model.h"

namespace resolution_study {

// A pattern to correct: intrinsic lines on a background, the instrument that measures it, the sampling
// and the counts.
struct Regime {
  std::string name;
  forward_model::Instrument instrument;
  std::vector<int> stages;   // the aberrations the forward model applies (and Tarnix removes)
  double first, last, step;  // degrees 2-theta
  std::vector<forward_model::Peak> lines;
  std::function<double(double)> background;
  double height;  // counts at the highest point of the truth above the background
};

// Lines whose widths grow with angle (a silicon-like powder, 20-120 degrees in 0.02 steps, Cu lines and the
// default geometry, or all five stages: source 0.04, receiving slit 0.2, penetration depth 0.05), at 10^5
// (the bundled example's counts), 10^4 or 10^3 counts.
Regime Ordinary(double height, bool all_five = false);
// The same lines over a background rising from 1500 to 4000 counts under lines of 10^4.
Regime HighSlopingBackground();
// 5 to 150 degrees with a line near 11 degrees, 10^4 counts.
Regime Wide();
// Instrument-limited lines (LaB6-like, intrinsic FWHM 0.02 degrees) sampled every 0.01 degrees, with the
// default stages or all five.
Regime InstrumentLimited(double height, bool all_five);

// Every regime above, in that order: ordinary at 10^5, 10^4 and 10^3 and at 10^4 with all five stages, 5-150,
// high sloping background, instrument-limited at 10^4 and 10^5, and at 10^5 with all five stages.
std::vector<Regime> AllRegimes();

// The index of the angle nearest `at` among ascending `angle`.
std::size_t Nearest(const std::vector<double>& angle, double at);

// The regime made: the truth and the measured pattern without noise, at the regime's angles.
struct Made {
  std::vector<double> angle, truth, clean, background;
  forward_model::Pattern truth_at;  // the truth as a function of 2-theta
};
Made Make(const Regime& regime);

// Counts drawn from Poisson distributions of the clean pattern's means, from `seed`.
std::vector<double> PoissonCounts(const std::vector<double>& clean, unsigned long long seed);

// One correction of `data` (counts, no error column) as a user's run makes it.
struct Corrected {
  std::vector<double> intensity, sigma, resolution;
};
Corrected Correct(const Regime& regime, const Made& made, const std::vector<double>& data,
                  const std::string& method, double noise_scale = 1.0);

// Per line, the mean over the realisations of its fitted FWHM over the truth's, and of its area (the
// intensity above the true background over the fit window) over the truth's.
struct LineScore {
  double position = 0;
  double fwhm_ratio = 0;
  double area_ratio = 0;
  double measured_fwhm_ratio = 0;  // the uncorrected (clean) line's FWHM over the truth's
  double top_bias = 0;             // mean of corrected - truth at the line's top, in mean printed errors
};

struct RegimeScore {
  std::vector<LineScore> lines;  // the lines inside the range that the fits measured
  double strongest_fwhm_ratio = 0;
  double worst_fwhm_ratio = 0;
  double rms = 0;           // RMS of corrected - truth over the inner range, over the height
  double noise_gain = 0;    // scatter of the corrected background over that of the measured one
  double error_median = 0;  // the error column: actual scatter over printed error, median over points,
                            // over what that median is for a right error column and as many seeds
};

// The regime corrected `seeds` times (seeds 8101, 8102, ...), or once without noise when `seeds` is 0. The
// error column's median needs at least 5 realisations and is left 0 below that.
RegimeScore Score(const Regime& regime, const Made& made, const std::string& method, int seeds,
                  double noise_scale = 1.0);

// The same for corrections made by `correct` (of the data, counts without an error column), for instance
// by another build of the program.
using Corrector = std::function<Corrected(const std::vector<double>& data)>;
RegimeScore Score(const Regime& regime, const Made& made, const Corrector& correct, int seeds);

// A corrector that runs the program at `executable` on data.txt and instr.txt in a temporary directory
// (the method given by `arguments`) and reads its tarnix.txt.
Corrector ExternalProgram(const Regime& regime, const Made& made, const std::string& executable,
                          const std::string& arguments);

// The stated resolution column against what the correction leaves of a noise-free line of negligible
// width (0.002 degrees) a degree from the first angle, at 90 degrees (or the middle) and a degree from the
// last angle,
// carried through the gains that one noisy realisation chose; the FWHM measured between the half-maximum
// crossings of the corrected line.
struct ResolutionCheck {
  double angle = 0;
  double stated = 0;    // the resolution column at the line
  double measured = 0;  // the corrected narrow line's FWHM
  // Against the unit-area Gaussian of the stated FWHM at the line's position: the corrected line's
  // deepest value below zero within five FWHM, and its largest difference from the Gaussian there, both
  // over the Gaussian's top.
  double lobe = 0, shape = 0;
};
std::vector<ResolutionCheck> CheckStatedResolution(const Regime& regime, const Made& made, int seed);

}  // namespace resolution_study

#endif  // TARNIX_TOOLS_RESOLUTION_STUDY_H_
