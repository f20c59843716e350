// How well the classic and the filtered methods correct patterns made by the forward model with
// counting noise: the measures "Choosing a method" in docs/method-and-accuracy.md reports
// (tools/method_study.cpp prints them) and the filtered-method tests assert, on fewer realisations.
//
// Every pattern runs from 20 to 120 degrees in steps of 0.02; it is the bundled example's intrinsic
// pattern (silicon-like lines on a smooth background), scaled so that its highest point is `height`
// counts. Corrections run the real pipeline in-process, through the instrument file's reader.
#ifndef TARNIX_TOOLS_METHOD_STUDY_H_
#define TARNIX_TOOLS_METHOD_STUDY_H_

#include <string>
#include <vector>

#include "forward_model.h"

namespace method_study {

struct Case {
  std::string name;
  forward_model::Instrument instrument;
  std::vector<int> stages;  // the aberrations the forward model applies
};

// Cu lines with the default geometry (stages 1, 2, 4); the realistic instrument with all five stages
// (Cu lines, 2.5 degrees axial, 1 degree equatorial, radius 185, source 0.04, receiving slit 0.2,
// sample 20, penetration depth 0.05); each stage alone.
Case DefaultStagesCu();
Case AllFive();
std::vector<Case> SingleStages();  // slits (5), transparency (3), spectral (1), axial (1, 2), flat (4)

struct Corrected {
  std::vector<double> intensity, sigma;
  std::vector<double> resolution;  // the filtered method's stated FWHM, degrees; empty for classic
};

// One pattern made by the forward model for a case: the truth, the measured pattern without noise.
struct Made {
  std::vector<double> angle, truth, clean;
  std::vector<double> background;  // the truth's background
  double height = 0;               // the truth's highest point
  forward_model::Pattern truth_at;  // the truth as a function of 2-theta
};
// What a correction should give of the truth, in expectation: the truth itself, or, where the correction
// states a resolution (the filtered method), the truth convolved with a Gaussian of that FWHM.
std::vector<double> Reference(const Made& m, const std::vector<double>& resolution);
Made Make(const Case& c, double height);

// Counting noise from `seed` on the clean pattern.
std::vector<double> Noisy(const Made& m, unsigned long long seed);

// Runs the correction of `data` (with no error column, as data.txt would hold it with four decimals for the
// angles and six digits for the counts) with the case's instrument file.
// `tracers`, when given: series corrected with the gains the data's correction chose (model lines).
Corrected Correct(const Case& c, const std::vector<double>& angle, const std::vector<double>& data,
                  const std::string& method, double noise_scale = 1.0,
                  std::vector<std::vector<double>>* tracers = nullptr);

struct Scores {
  double rms = 0;  // RMS of corrected - reference over 24 to 116 degrees, over the height
  // Per line, signed: the error of its position (centroid of its top half), degrees, and of its area,
  // relative.
  std::vector<double> position, area;
  double noise_gain = 0;      // scatter of the corrected background over that of the measured one
  double first_half_rms = 0;  // RMS of corrected - reference over the first half degree, over the height
};
Scores Score(const Made& m, const std::vector<double>& data, const Corrected& corrected);

// Over seeds 77, 78, ...: the mean RMS, noise gain and first-half-degree RMS, and, worst over the lines,
// the magnitude of the mean position and area errors (what the correction shifts, not what the noise
// scatters).
Scores MeanScores(const Case& c, const Made& m, const std::string& method, int seeds);

// The error column against the scatter it stands for: over `realisations` noisy patterns, the actual
// scatter of each corrected point about the truth over the mean printed error, 24 to 116 degrees.
struct ErrorRatio {
  double median = 0, p5 = 0, p95 = 0;
};
ErrorRatio ErrorColumnRatio(const Case& c, const Made& m, const std::string& method, int realisations);

// A run of 20 zero-count points in front of a peak, no error column: the smallest error over sqrt(I)
// at the peak's points above half its height.
double ZeroCountsErrorRatio(const std::string& method);

}  // namespace method_study

#endif  // TARNIX_TOOLS_METHOD_STUDY_H_
