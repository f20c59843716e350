#include "main/plot.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "datafiles/file_handle.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

// `text` as a string in a gnuplot script (single quotes, a quote doubled).
std::string GnuplotString(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// `text` as one word for the shell (single quotes, a quote closed, escaped and reopened).
std::string ShellWord(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A file in the temporary directory that is removed with the object.
class TemporaryFile {
 public:
  explicit TemporaryFile(const char* suffix) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/tarnix-plot-XXXXXX" + suffix;
    const int fd = mkstemps(path_.data(), static_cast<int>(std::string(suffix).size()));
    if (fd < 0) FatalError("Could not create a temporary file for the plot");
    close(fd);
  }
  ~TemporaryFile() { std::remove(path_.c_str()); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

void PlotCorrection(const std::string& png_path, const std::string& title,
                    const std::vector<double>& measured, const Correction& corrected) {
  const std::size_t n = corrected.angle.size();
  TemporaryFile data(".dat");
  {
    const FileHandle file = OpenFile(data.path().c_str(), "w");
    bool written = file != nullptr;
    for (std::size_t i = 0; i < n && written; ++i) {
      written = std::fprintf(file.get(), "%.10g %.10g %.10g %.10g\n", corrected.angle[i], measured[i],
                             corrected.intensity[i], corrected.sigma[i]) > 0;
    }
    if (!written || std::fflush(file.get()) != 0) FatalError("Could not write the plot's data");
  }
  std::size_t peak = 0;
  for (std::size_t i = 1; i < n; ++i) peak = measured[i] > measured[peak] ? i : peak;
  const auto [first, last] = std::minmax(corrected.angle.front(), corrected.angle.back());
  const double low = std::max(first, corrected.angle[peak] - 1.0);
  const double high = std::min(last, corrected.angle[peak] + 1.0);

  const std::string temporary_png = png_path + ".tmp";
  const std::string d = GnuplotString(data.path());
  std::ostringstream script;
  script << "set encoding utf8\n"
         << "set terminal pngcairo size " << kPlotWidth << "," << kPlotHeight << " font 'DejaVu Sans,11'\n"
         << "set output " << GnuplotString(temporary_png) << "\n"
         << "set multiplot layout 2,1 title " << GnuplotString(title) << " font ',13'\n"
         << "set xlabel '2θ (degrees)'\nset ylabel 'counts'\nset grid\nset key top right opaque\n"
         << "set style fill transparent solid 0.5 noborder\n";
  const std::string curves =
      d +
      " using 1:($3-$4):($3+$4) with filledcurves lc rgb '#9ecae1' title 'corrected ± 1 standard error', " +
      d + " using 1:2 with lines lw 1 lc rgb '#e6550d' title 'measured', " + d +
      " using 1:3 with lines lw 1 lc rgb '#08519c' title 'corrected'\n";
  script << "set title 'whole pattern'\nplot " << curves;
  char zoom[160];
  std::snprintf(zoom, sizeof zoom, "set title 'strongest peak, %.3f°'\nset xrange [%.10g:%.10g]\n",
                corrected.angle[peak], low, high);
  script << zoom << "plot " << curves << "unset multiplot\n";

  TemporaryFile messages(".txt");
  const std::string command = "gnuplot 2>" + ShellWord(messages.path());
  std::FILE* gnuplot = popen(command.c_str(), "w");
  if (gnuplot == nullptr) FatalError("Could not start gnuplot for the plot");
  const std::string text = script.str();
  std::fwrite(text.data(), 1, text.size(), gnuplot);
  const int status = pclose(gnuplot);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::remove(temporary_png.c_str());
    std::ifstream in(messages.path());
    std::string first_line;
    std::getline(in, first_line);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      FatalError("The plot needs gnuplot, which is not installed (Debian: apt-get install gnuplot-nox)");
    }
    FatalErrorFormat("gnuplot could not draw the plot %s: %s", png_path.c_str(), first_line.c_str());
  }
  if (std::rename(temporary_png.c_str(), png_path.c_str()) != 0) {
    std::remove(temporary_png.c_str());
    FatalErrorFormat("Could not write the plot %s", png_path.c_str());
  }
}

}  // namespace tarnix
