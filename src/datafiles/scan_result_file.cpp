/*
 * Writes a corrected pattern as a text file in one of three layouts and builds the header lines
 * that describe it. ResultExtension, ResultTitle, ResultStages and ResultColumns each give one
 * piece the caller puts into `header`. StageScanResult checks that the columns match in length,
 * then writes the header, an optional column or BANK line, and one line per point into a
 * StagedFile that it returns unfinished for commit. WriteScanResult stages and commits in a single
 * call.
 */
#include "datafiles/scan_result_file.h"

#include <cstdint>
#include <cstdio>

#include "datafiles/atomic_file.h"
#include "datafiles/number_text.h"
#include "datafiles/text_line.h"
#include "numeric/fatal_error.h"

namespace tarnix {

const char* ResultExtension(ResultFormat format) {
  switch (format) {
    case ResultFormat::kXye:
      return ".xye";
    case ResultFormat::kCsv:
      return ".csv";
    case ResultFormat::kGsas:
      return ".fxye";
  }
  // Reached only for a value outside the three enumerators, which then gets the blank-separated
  // extension.
  return ".xye";
}

std::string ResultTitle() {
  return std::string("Tarnix ") + Version() + ": a pattern corrected for the instrumental aberrations";
}

// Stages that did not run, or whose number falls outside 1 to 5, are skipped. For stages 1 and 3
// that ran, the line reads "stages: 1 (K-alpha lines and higher-order axial divergence), 3 (sample
// transparency)".
std::string ResultStages(const Report& report) {
  static const char* const kCorrects[5] = {"K-alpha lines and higher-order axial divergence",
                                           "lower-order axial divergence", "sample transparency",
                                           "flat specimen", "source and receiving-slit widths"};
  std::string text;
  for (const StageReport& stage : report.stages) {
    if (!stage.ran || stage.number < 1 || stage.number > 5) continue;
    text +=
        (text.empty() ? "" : ", ") + std::to_string(stage.number) + " (" + kCorrects[stage.number - 1] + ")";
  }
  return "stages: " + (text.empty() ? std::string("none (the pattern as read)") : text);
}

std::string ResultColumns(ResultFormat format, bool resolution) {
  // FXYE has three columns, its angles in centidegrees.
  std::string columns = format == ResultFormat::kGsas
                            ? "columns: 2-theta (centidegrees), corrected intensity, standard error"
                            : "columns: 2-theta (degrees), corrected intensity, standard error";
  // GSAS gets no resolution column, so the text names one only for the other layouts, matching the
  // rows written below.
  if (resolution && format != ResultFormat::kGsas) {
    columns +=
        ", resolution (the FWHM in degrees of the Gaussian the correction leaves in place of the "
        "instrument: a Voigt line's Gaussian width adds to it in quadrature)";
  }
  return columns;
}

StagedFile StageScanResult(const std::string& path, const std::vector<std::string>& header,
                           const Correction& pattern, ResultFormat format) {
  // Every column is read at each angle's index: a shorter one would be read past its end.
  const std::size_t points = pattern.angle.size();
  // A resolution column may be empty, meaning none is stated, or hold exactly one value per angle;
  // any other length stops the run before the file is created.
  if (pattern.intensity.size() != points || pattern.sigma.size() != points ||
      (!pattern.resolution.empty() && pattern.resolution.size() != points)) {
    FatalErrorFormat("The result for %s holds %zu angles but %zu intensities, %zu standard errors and %zu "
                     "resolutions; nothing was written.",
                     path.c_str(), points, pattern.intensity.size(), pattern.sigma.size(),
                     pattern.resolution.size());
  }
  // Every write is chained through `written`, so the first failure skips the writes after it. The
  // result tells Finish whether the whole file went out.
  const auto write = [&](std::FILE* file) {
    bool written = true;
    const std::size_t n = pattern.angle.size();
    // GSAS's first line is the title, and the start and step of its BANK line are in centidegrees; its
    // readers take the points from the lines themselves.
    const bool gsas = format == ResultFormat::kGsas;
    const double angle_unit = gsas ? 100.0 : 1.0;
    for (std::size_t k = 0; k < header.size(); ++k) {
      // In GSAS the first header line is the bare title, cut to 80 characters; every other line is
      // a "# " comment.
      const char* prefix = gsas && k == 0 ? "" : "# ";
      written =
          written &&
          std::fprintf(file, "%s%s\n", prefix,
                       OneLine(header[k]).substr(0, gsas && k == 0 ? 80 : std::string::npos).c_str()) > 0;
    }
    if (format == ResultFormat::kCsv) {
      written = written && std::fputs(pattern.resolution.size() == n ? "2theta,intensity,sigma,resolution\n"
                                                                     : "2theta,intensity,sigma\n",
                                      file) >= 0;
    }
    if (gsas) {
      const double start = n > 0 ? pattern.angle[0] * angle_unit : 0.0;
      // The step is the mean spacing. For example, 5 angles from 10.00 to 10.04 degrees give a
      // start of 1000.00 and a step of 1.0000 centidegrees.
      const double step =
          n > 1 ? (pattern.angle[n - 1] - pattern.angle[0]) / static_cast<double>(n - 1) * angle_unit : 0.0;
      written =
          written && std::fprintf(file, "BANK 1 %zu %zu CONS %.2f %.4f 0 0 FXYE\n", n, n, start, step) > 0;
    }
    const char separator = format == ResultFormat::kCsv ? ',' : ' ';
    std::string buffer;
    buffer.reserve(1 << 16);
    // FXYE has three columns.
    const bool resolution = pattern.resolution.size() == n && !gsas;
    char text[32];
    for (std::size_t i = 0; i < n && written; ++i) {
      for (const double value : {pattern.angle[i] * angle_unit, pattern.intensity[i], pattern.sigma[i]}) {
        buffer += ShortestText(value);
        buffer += separator;
      }
      // The stated resolution is an estimate: four digits say all it knows.
      if (resolution) {
        std::snprintf(text, sizeof text, "%.4g%c", pattern.resolution[i], separator);
        buffer += text;
      }
      // This replaces the separator after the last value with the line end.
      buffer.back() = '\n';
      // Points collect in a buffer of about 64 KiB that is written when it nearly fills and after
      // the last point. With no points, the loop never runs and nothing follows the header.
      if (buffer.size() > (1 << 16) - 100 || i + 1 == n) {
        written = std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
        buffer.clear();
      }
    }
    return written;
  };
  StagedFile staged(path, {"Could not create " + path, "Could not write " + path + " completely",
                           "Could not replace " + path, true});
  // The lambda writes into the staged stream, and its success decides how the staged file is
  // finished; the returned StagedFile still awaits Commit.
  staged.Finish(write(staged.stream()));
  return staged;
}

void WriteScanResult(const std::string& path, const std::vector<std::string>& header,
                     const Correction& correction, ResultFormat format) {
  // The staged file is committed as soon as StageScanResult returns it.
  StageScanResult(path, header, correction, format).Commit();
}

}  // namespace tarnix
