// A picture of a correction: the measured and the corrected pattern, drawn by gnuplot.
#ifndef TARNIX_MAIN_PLOT_H_
#define TARNIX_MAIN_PLOT_H_

#include <string>
#include <vector>

#include "tarnix/tarnix.h"

namespace tarnix {

// The picture's size in pixels.
constexpr int kPlotWidth = 1200;
constexpr int kPlotHeight = 900;

// Writes a PNG to `png_path`: above, the whole range with the measured pattern, the corrected one and
// its band of one standard error; below, the same around the strongest measured peak (within 1 degree
// on either side). Axes: 2-theta in degrees, counts. `measured` holds the intensities before correction,
// point by point with `corrected`. The picture is drawn under a temporary name and renamed. Ends the run
// through FatalError when gnuplot is missing or fails.
void PlotCorrection(const std::string& png_path, const std::string& title,
                    const std::vector<double>& measured, const Correction& corrected);

}  // namespace tarnix

#endif  // TARNIX_MAIN_PLOT_H_
