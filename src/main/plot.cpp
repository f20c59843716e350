#include "main/plot.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "datafiles/atomic_file.h"
#include "datafiles/child_process.h"
#include "lines/voigt.h"
#include "numeric/constants.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

// gnuplot gets a minute for a picture of a few thousand points per curve; it needs well under a second.
constexpr double kPlotSeconds = 60;

// `text` as a string in a gnuplot script: single quotes, in which only a doubled quote is special (no
// backslash escapes, no backquote or macro substitution), and no control character that could end the
// line and with it the string.
std::string GnuplotString(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\'') {
      quoted += "''";
    } else if (u < 0x20 || u == 0x7f) {
      quoted += '?';
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The series y(i) for i in [begin, end) as a data block, thinned to what `columns` columns of pixels over
// [low, high] can show: of the points that fall into one column, the first, the lowest, the highest and
// the last, in their order. The angles may run either way.
template <typename Value>
std::string DataBlock(const char* name, const std::vector<double>& x, std::size_t begin, std::size_t end,
                      double low, double high, int columns, const Value& y) {
  std::string block = std::string(name) + " << EOD\n";
  char line[96];
  const double width = high > low ? high - low : 1.0;
  const auto column_of = [&](std::size_t i) {
    return std::clamp(static_cast<long>((x[i] - low) / width * columns), 0l, static_cast<long>(columns));
  };
  const auto emit = [&](std::size_t i) {
    const auto [a, b] = y(i);
    std::snprintf(line, sizeof line, "%.10g %.10g %.10g\n", x[i], a, b);
    block += line;
  };
  std::size_t first = begin;
  while (first < end) {
    const long column = column_of(first);
    std::size_t last = first, lowest = first, highest = first;
    while (last + 1 < end && column_of(last + 1) == column) {
      ++last;
      if (y(last).first < y(lowest).first) lowest = last;
      if (y(last).second > y(highest).second) highest = last;
    }
    std::size_t kept[4] = {first, lowest, highest, last};
    std::sort(kept, kept + 4);
    for (int k = 0; k < 4; ++k) {
      if (k == 0 || kept[k] != kept[k - 1]) emit(kept[k]);
    }
    first = last + 1;
  }
  return block + "EOD\n";
}

// The three curves of one panel, over the points [begin, end) that lie in [low, high].
std::string PanelBlocks(const std::string& prefix, const std::vector<double>& measured, const Correction& c,
                        std::size_t begin, std::size_t end, double low, double high) {
  const int columns = kPlotWidth;
  std::string blocks;
  blocks += DataBlock(("$" + prefix + "m").c_str(), c.angle, begin, end, low, high, columns,
                      [&](std::size_t i) { return std::make_pair(measured[i], measured[i]); });
  blocks += DataBlock(("$" + prefix + "c").c_str(), c.angle, begin, end, low, high, columns,
                      [&](std::size_t i) { return std::make_pair(c.intensity[i], c.intensity[i]); });
  blocks +=
      DataBlock(("$" + prefix + "b").c_str(), c.angle, begin, end, low, high, columns, [&](std::size_t i) {
        return std::make_pair(c.intensity[i] - c.sigma[i], c.intensity[i] + c.sigma[i]);
      });
  return blocks;
}

std::string ScaleCommands(PlotScale scale, const std::string& unit) {
  switch (scale) {
    case PlotScale::kLinear:
      break;
    case PlotScale::kSqrt:
      // Signed, so that the corrected pattern's excursions below zero stay in the picture.
      return "set nonlinear y via sgn(y)*sqrt(abs(y)) inverse sgn(y)*y**2\nset ylabel " +
             GnuplotString(unit + " (square-root scale)") + "\n";
    case PlotScale::kLog:
      return "set logscale y\nset ylabel " + GnuplotString(unit + " (logarithmic scale)") + "\n";
  }
  return "set ylabel " + GnuplotString(unit) + "\n";
}

// The intensity range of the whole-pattern panel: that of the measured and the corrected values (with
// their band) at the points a degree or more inside the ends, so that ringing at the ends does not stretch
// the axis; all points when the pattern is narrower than 4 degrees. Padded by 5 %; on the logarithmic scale
// from the smallest positive value.
std::string WholeRange(const std::vector<double>& measured, const Correction& c, PlotScale scale) {
  const auto [first, last] = std::minmax_element(c.angle.begin(), c.angle.end());
  const bool narrow = *last - *first < 4;
  double low = INFINITY, high = -INFINITY;
  for (std::size_t i = 0; i < c.angle.size(); ++i) {
    if (!narrow && (c.angle[i] < *first + 1 || c.angle[i] > *last - 1)) continue;
    for (double v : {measured[i], c.intensity[i] - c.sigma[i], c.intensity[i] + c.sigma[i]}) {
      if (!std::isfinite(v) || (scale == PlotScale::kLog && v <= 0)) continue;
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  if (!(low < high)) return "";
  char text[96];
  if (scale == PlotScale::kLog) {
    std::snprintf(text, sizeof text, "set yrange [%.10g:%.10g]\n", low / 1.2, high * 1.2);
  } else {
    const double pad = 0.05 * (high - low);
    std::snprintf(text, sizeof text, "set yrange [%.10g:%.10g]\n", low - pad, high + pad);
  }
  return text;
}

// The band first, then the measured curve, broad, and the corrected one over it, thin: where the
// correction changes little, the measured curve still shows on either side of the corrected one.
std::string PlotCommand(const std::string& prefix) {
  const std::string d = "$" + prefix;
  return "plot " + d +
         "b using 1:2:3 with filledcurves lc rgb '#9ecae1' title 'corrected ± 1 standard error', " + d +
         "m using 1:2 with lines lw 2.5 lc rgb '#e6550d' title 'measured', " + d +
         "c using 1:2 with lines lw 1 lc rgb '#08519c' title 'corrected'\n";
}

// Runs gnuplot on `script`, which writes a PNG to its standard output, and puts the picture at png_path.
void DrawWithGnuplot(const std::string& script, const std::string& png_path) {
  ChildRun run;
  run.argv = {"gnuplot"};
  run.search_path = true;
  run.input = script;
  run.time_limit = kPlotSeconds;
  const ChildOutcome outcome = RunChild(run);
  if (outcome.spawn_error == ENOENT) {
    FatalError("the picture needs gnuplot, which is not installed (Debian: apt-get install gnuplot-nox)");
  }
  if (outcome.spawn_error != 0)
    FatalErrorFormat("gnuplot could not be started: %s", std::strerror(outcome.spawn_error));
  const bool picture = outcome.output.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
  if (outcome.timed_out || !WIFEXITED(outcome.status) || WEXITSTATUS(outcome.status) != 0 || !picture) {
    std::string reason = outcome.errors.substr(0, outcome.errors.find('\n'));
    if (reason.empty()) reason = "it " + ChildEnding(outcome, kPlotSeconds);
    FatalErrorFormat("gnuplot could not draw the picture: %s", reason.c_str());
  }
  WriteFileAtomically(png_path,
                      [&](std::FILE* file) {
                        return std::fwrite(outcome.output.data(), 1, outcome.output.size(), file) ==
                               outcome.output.size();
                      },
                      {"Could not create " + png_path, "Could not write " + png_path + " completely",
                       "Could not replace " + png_path, true});
}

}  // namespace

std::string IntensityUnit(bool given_errors, double counting_time) {
  if (given_errors) return "intensity";
  return counting_time > 0 ? "counts/s" : "counts";
}

void PlotCorrection(const std::string& png_path, const std::string& title,
                    const std::vector<double>& measured, const Correction& corrected,
                    const PlotStyle& style) {
  const std::vector<double>& angle = corrected.angle;
  const std::size_t n = angle.size();
  if (measured.size() != n || n == 0)
    FatalError("the picture needs the measured intensity of every corrected point");
  std::size_t peak = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const bool better = style.zoom ? std::fabs(angle[i] - *style.zoom) < std::fabs(angle[peak] - *style.zoom)
                                   : measured[i] > measured[peak];
    if (better) peak = i;
  }
  const auto [first, last] = std::minmax_element(angle.begin(), angle.end());
  const double low = std::max(*first, angle[peak] - style.zoom_width);
  const double high = std::min(*last, angle[peak] + style.zoom_width);
  // The points of the zoom panel: a run of consecutive points, whichever way the angles run.
  std::size_t zoom_begin = peak, zoom_end = peak + 1;
  while (zoom_begin > 0 && angle[zoom_begin - 1] >= low && angle[zoom_begin - 1] <= high) --zoom_begin;
  while (zoom_end < n && angle[zoom_end] >= low && angle[zoom_end] <= high) ++zoom_end;

  std::ostringstream script;
  script << "set encoding utf8\n"
         << "set terminal pngcairo size " << kPlotWidth << "," << kPlotHeight
         << " font 'DejaVu Sans,11' noenhanced\n"
         << PanelBlocks("w", measured, corrected, 0, n, *first, *last)
         << PanelBlocks("z", measured, corrected, zoom_begin, zoom_end, low, high)
         << "set multiplot layout 2,1 title " << GnuplotString(title) << " font ',13'\n"
         << "set xlabel '2θ (degrees)'\nset grid\nset key top right opaque\n"
         << ScaleCommands(style.scale, style.unit) << "set style fill transparent solid 0.5 noborder\n"
         << "set title 'whole pattern'\n" << WholeRange(measured, corrected, style.scale);
  // The axis over the data's own range, not rounded out to the next tick (10-130 degrees drawn as 0-140).
  char whole[96];
  std::snprintf(whole, sizeof whole, "set xrange [%.10g:%.10g]\n", *first, *last);
  script << whole << PlotCommand("w");
  char zoom[160];
  std::snprintf(zoom, sizeof zoom, "set title '%s %.3f°'\nset xrange [%.10g:%.10g]\n",
                style.zoom ? "the line at" : "the strongest peak at", angle[peak], low, high);
  script << zoom << "set autoscale y\nset samples 2000\n";
  std::string plot = PlotCommand("z");
  if (!corrected.resolution.empty()) {
    // The Gaussian the correction leaves in place of the instrument, at the corrected line's top and
    // height above the panel's lowest corrected value.
    double top = -INFINITY, bottom = INFINITY;
    std::size_t line = peak;
    for (std::size_t i = zoom_begin; i < zoom_end; ++i) {
      if (corrected.intensity[i] > top) line = i;
      top = std::max(top, corrected.intensity[i]);
      bottom = std::min(bottom, corrected.intensity[i]);
    }
    const double fwhm = corrected.ResolutionAt(angle[line]);
    if (fwhm > 0 && std::isfinite(top) && top > bottom) {
      char gauss[320];
      std::snprintf(gauss, sizeof gauss,
                    ", %.10g + %.10g * exp(-4*log(2)*((x-%.10g)/%.10g)**2) with lines dt 2 lw 1.5 lc rgb "
                    "'#31a354' title 'resolution: the Gaussian left, FWHM %.4f°'\n",
                    bottom, top - bottom, angle[line], fwhm, fwhm);
      plot.pop_back();  // the line end
      plot += gauss;
    }
  }
  script << plot << "unset multiplot\n";

  DrawWithGnuplot(script.str(), png_path);
}

void PlotLines(const std::string& png_path, const std::string& title, const LinesOutcome& lines) {
  // beta cos(theta) in milliradians against sin(theta), for the lines the analysis used.
  std::string lorentz = "$l << EOD\n", gauss = "$g << EOD\n", left = "$x << EOD\n";
  char row[160];
  double widest = 0;
  for (const Line& l : lines.table.lines) {
    const double theta = 0.5 * l.position / kDegreesPerRadian;
    const double c = std::cos(theta) * 1e3 / kDegreesPerRadian, x = std::sin(theta);
    const double yl = l.lorentzian_fwhm * kLorentzianBreadthPerFwhm * c;
    const double el = l.lorentzian_fwhm_error * kLorentzianBreadthPerFwhm * c;
    const double yg = l.sample_gaussian_fwhm * kGaussianBreadthPerFwhm * c;
    const double eg = l.sample_gaussian_fwhm_error * kGaussianBreadthPerFwhm * c;
    if (l.flags != 0) {
      std::snprintf(row, sizeof row, "%.8g %.8g\n%.8g %.8g\n", x, yl, x, yg);
      left += row;
      continue;
    }
    widest = std::max({widest, yl + el, yg + eg});
    std::snprintf(row, sizeof row, "%.8g %.8g %.8g\n", x, yl, el);
    lorentz += row;
    std::snprintf(row, sizeof row, "%.8g %.8g %.8g\n", x, yg, eg);
    gauss += row;
  }
  std::ostringstream script;
  script << "set encoding utf8\n"
         << "set terminal pngcairo size " << kPlotWidth << "," << kPlotHeight * 2 / 3
         << " font 'DejaVu Sans,11' noenhanced\n"
         << lorentz << "EOD\n" << gauss << "EOD\n" << left << "EOD\n"
         << "set title "
         << GnuplotString(title + (lines.wh && lines.wh->model == SizeStrainModel::kDoubleVoigt
                                       ? ": double-Voigt"
                                       : ": Voigt Williamson–Hall"))
         << "\n"
         << "set xlabel 'sin θ'\nset ylabel 'β cos θ (mrad)'\nset grid\nset key top left opaque\n"
         << "set xrange [0:1]\nset yrange [0:" << std::max(widest * 1.2, 1e-3) << "]\n";
  std::string plot = "plot $l using 1:2:3 with yerrorbars pt 7 lc rgb '#e6550d' title 'Lorentzian (size)', "
                     "$g using 1:2:3 with yerrorbars pt 5 lc rgb '#08519c' title 'Gaussian, resolution removed "
                     "(strain)'";
  if (lines.wh && lines.wh->model == SizeStrainModel::kDoubleVoigt) {
    // The double-Voigt's Lorentzian line, lambda beta_SL + 4 e_L sin(theta); its Gaussian curve needs the
    // size's Gaussian part, which the result does not hold, and is left out.
    const SizeStrain& wh = *lines.wh;
    const double intercept = wh.area_size_determined ? wh.breadth_per_size / (2 * wh.area_size) : 0.0;
    const double slope = wh.strain_lorentzian_determined ? 4 * wh.strain_lorentzian : 0.0;
    std::snprintf(row, sizeof row, ", %.10g + %.10g * x with lines lc rgb '#e6550d' title 'double-Voigt, Lorentzian'",
                  1e3 * intercept, 1e3 * slope);
    plot += row;
  } else if (lines.wh) {
    const SizeStrain& wh = *lines.wh;
    if (wh.size_determined) {
      std::snprintf(row, sizeof row, ", %.10g with lines lc rgb '#e6550d' title %s", wh.breadth_per_size * 1e3 / wh.size,
                    GnuplotString("K λ / D, D = " + std::to_string(static_cast<long>(std::lround(wh.size))) + " nm").c_str());
      plot += row;
    }
    if (wh.strain_determined) {
      std::snprintf(row, sizeof row, ", %.10g * x with lines lc rgb '#08519c' title '4 ε sin θ, ε = %.2e'",
                    4e3 * wh.strain, wh.strain);
      plot += row;
    }
  }
  if (left.size() > std::string("$x << EOD\n").size()) {
    plot += ", $x using 1:2 with points pt 6 lc rgb '#969696' title 'left out'";
  }
  script << plot << "\n";
  DrawWithGnuplot(script.str(), png_path);
}

void PlotCalibration(const std::string& png_path, const std::string& title, const Calibration& c) {
  if (c.angle.empty()) FatalError("the calibration fitted no point");
  std::string fit = "$f << EOD\n";
  char row[160];
  for (std::size_t i = 0; i < c.angle.size(); ++i) {
    // A blank line between the fitted stretches keeps the model from being drawn across the gaps.
    if (i > 0 && c.angle[i] - c.angle[i - 1] > 0.1) fit += "\n";
    std::snprintf(row, sizeof row, "%.10g %.10g %.10g %.10g\n", c.angle[i], c.intensity[i], c.model[i],
                  (c.intensity[i] - c.model[i]) / c.sigma[i]);
    fit += row;
  }
  std::ostringstream script;
  script << "set encoding utf8\n"
         << "set terminal pngcairo size " << kPlotWidth << "," << kPlotHeight
         << " font 'DejaVu Sans,11' noenhanced\n"
         << fit << "EOD\n"
         << "set multiplot layout 2,1 title " << GnuplotString(title) << " font ',13'\n"
         << "set xlabel '2θ (degrees)'\nset grid\nset key top right opaque\n"
         << "set title 'the measured standard and the fitted model'\nset ylabel 'counts'\n"
         << "plot $f using 1:2 with points pt 7 ps 0.3 lc rgb '#636363' title 'measured', "
            "$f using 1:3 with lines lw 1.5 lc rgb '#e6550d' title 'model'\n"
         << "set title 'residual'\nset ylabel '(measured - model) / error'\n"
         << "plot $f using 1:4 with lines lc rgb '#08519c' notitle\n"
         << "unset multiplot\n";
  DrawWithGnuplot(script.str(), png_path);
}

}  // namespace tarnix
