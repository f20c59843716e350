// Measures of one peak in a sampled pattern, for comparing a corrected pattern with the truth.
#ifndef TARNIX_TOOLS_PEAK_MEASURES_H_
#define TARNIX_TOOLS_PEAK_MEASURES_H_

#include <functional>
#include <vector>

namespace peak_measures {

struct PeakMeasures {
  double area;       // trapezoidal sum of intensity minus background over the window
  double centroid;   // first moment of intensity minus background
  double maximum;    // the highest sample above the background
  double position;   // vertex of the parabola through the highest sample and its neighbours
  double fwhm;       // between the half-maximum crossings (linear interpolation)
  double top_centroid;  // first moment of the samples above half the maximum next to the highest one
  double asymmetry;  // (right half-width - left half-width) / fwhm
};

// Over the samples with lo <= angle <= hi.
PeakMeasures MeasurePeak(const std::vector<double>& angle, const std::vector<double>& intensity,
                         const std::function<double(double)>& background, double lo, double hi);

// The sample value nearest to `at`.
double ValueAt(const std::vector<double>& angle, const std::vector<double>& intensity, double at);

}  // namespace peak_measures

#endif  // TARNIX_TOOLS_PEAK_MEASURES_H_
