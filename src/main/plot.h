// A picture of a correction: the measured and the corrected pattern, drawn by gnuplot.
#ifndef TARNIX_MAIN_PLOT_H_
#define TARNIX_MAIN_PLOT_H_

#include <optional>
#include <string>
#include <vector>

#include "datafiles/lines_file.h"
#include "tarnix/tarnix.h"

namespace tarnix {

// The picture's size in pixels.
constexpr int kPlotWidth = 1200;
constexpr int kPlotHeight = 900;

// The intensity axis: linear, square root (weak lines beside strong ones, the field's usual choice), or
// logarithmic (where values at or below 0 are not drawn).
enum class PlotScale { kLinear, kSqrt, kLog };

struct PlotStyle {
  PlotScale scale = PlotScale::kLinear;
  std::optional<double> zoom;  // the angle the lower panel shows; none: the strongest measured point
  double zoom_width = 1.0;     // how far the lower panel reaches either side of it, degrees
  std::string unit = "counts";  // the intensity axis's label: "counts", "counts/s" or "intensity"
};

// The label of the intensity axis for a pattern whose errors came from an error column (`given_errors`),
// from counts per second over a counting time (`counting_time` > 0), or from counts.
std::string IntensityUnit(bool given_errors, double counting_time);

// Writes a PNG to `png_path`: above, the whole range with the measured pattern, the corrected one and
// its band of one standard error, the intensity axis over the points a degree or more inside the ends
// (where the correction may ring; beyond, the curves are clipped); below, the same within style.zoom_width
// degrees on either side of the strongest measured point, or of the point nearest to style.zoom, with the
// Gaussian the correction leaves in place of the instrument there (its stated resolution), drawn at the
// line's height. Axes: 2-theta in degrees, style.unit. `measured` holds
// the intensities before correction, point by point with `corrected`; `title` is drawn as it is, character
// for character (control characters as '?'), never read as markup or as a command.
//
// gnuplot is started directly (found in PATH), reads the script and the curves on its standard input and
// writes the picture to its standard output: no file name reaches it, and it makes no file. Each curve is
// thinned to what a column of pixels can show (its first, lowest, highest and last value), so that the
// drawing takes about as long for 10^6 points as for 10^4. The picture is written as StagedFile writes
// (atomic_file.h). Ends through FatalError, with the reason, when gnuplot is missing, fails or takes more
// than a minute, or the picture cannot be written.
void PlotCorrection(const std::string& png_path, const std::string& title,
                    const std::vector<double>& measured, const Correction& corrected,
                    const PlotStyle& style = PlotStyle());

// Writes a PNG to `png_path`: the Voigt Williamson-Hall plot of `lines`, beta cos(theta) against
// sin(theta) for the Lorentzian breadths (size) and the Gaussian ones with the resolution removed (strain),
// with their errors, the two fitted lines where the analysis determined them, and the lines it left out as
// open circles. gnuplot runs as for PlotCorrection; ends through FatalError as it does.
void PlotLines(const std::string& png_path, const std::string& title, const LinesOutcome& lines);

// Writes a PNG to `png_path`: above, the measured standard at the points the calibration fitted, with the
// fitted model; below, the residual in standard errors, (measured - model) / error. gnuplot runs as for
// PlotCorrection; ends through FatalError as it does.
void PlotCalibration(const std::string& png_path, const std::string& title, const Calibration& calibration);

}  // namespace tarnix

#endif  // TARNIX_MAIN_PLOT_H_
