#include "datafiles/pattern_files.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "datafiles/atomic_file.h"
#include "datafiles/file_handle.h"
#include "datafiles/number_text.h"
#include "datafiles/text_line.h"
#include "deconvolution/counting_error.h"
#include "numeric/arrays.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

// A correction counts its points with a 32-bit number and holds two more than it counts.
constexpr std::uint32_t kMaxPoints = UINT32_MAX - 2;

struct DataLine {
  double angle;
  double intensity;
  double sigma;
  int values;  // how many numbers the line converted (2 or 3 for a data point)
};

// Applies the line rule to the next line of `file`, read into `line`. Returns true for a data point.
bool ReadDataLine(std::FILE* file, DataLine* point, TextLine* line) {
  ReadTextLine(file, line);
  if (line->advance <= 2) return false;
  double v[3];
  point->values = ScanThreeNumbers(line->text, v);
  point->angle = v[0];
  point->intensity = v[1];
  point->sigma = v[2];
  return (point->values == 2 || point->values == 3) && point->angle != 0.0;
}

// A line that is not a data point but has a comma or a semicolon between two numbers (blanks aside):
// numbers written with other separators, or with a decimal comma. A header such as "2theta,counts" is
// not one.
bool HasOtherSeparators(const char* text) {
  for (const char* p = std::strpbrk(text, ",;"); p != nullptr; p = std::strpbrk(p + 1, ",;")) {
    const char* before = p;
    while (before > text && (before[-1] == ' ' || before[-1] == '\t')) --before;
    const char* after = p + 1 + std::strspn(p + 1, " \t");
    const bool number_before =
        before > text && (std::isdigit(static_cast<unsigned char>(before[-1])) || before[-1] == '.');
    const bool number_after =
        std::isdigit(static_cast<unsigned char>(*after)) || *after == '.' || *after == '-' || *after == '+';
    if (number_before && number_after) return true;
  }
  return false;
}

// The first character of an XML file (after blanks): the reader would take the numbers of its markup
// lines for data points.
bool StartsMarkup(const char* text) { return text[std::strspn(text, " \t\r\n")] == '<'; }

[[noreturn]] void NoDataLine(const char* path, std::uint64_t separator_lines,
                             std::uint64_t first_separator_line) {
  std::string message = std::string(path) +
                        " holds no data line. A data line holds the angle 2-theta in degrees, the intensity "
                        "and optionally its standard error, as numbers separated by blanks or tabs, for "
                        "example \"20.00  153  12.4\".";
  if (separator_lines != 0) {
    message += " " + std::to_string(separator_lines) + (separator_lines == 1 ? " line" : " lines") +
               ", the first of them line " + std::to_string(first_separator_line) +
               ", hold numbers with commas or semicolons, which are not separators here: replace them by "
               "blanks, and write decimals with a point.";
  }
  FatalError(message.c_str());
}
}  // namespace

void ReadSourceData(Pattern& pattern, const char* path, std::uint64_t* given_errors) {
  const FileHandle file = OpenRegularFile(path, "the source data file");
  if (!file) FatalError("Could not open the source data file ?");
  SkipByteOrderMark(file.get());
  // One pass: the arrays grow as the points come. Two extension slots follow the points.
  const char* kNoMemory = "Could not allocate memory for the source data";
  for (std::vector<double>* array : {&pattern.angle, &pattern.intensity, &pattern.sigma}) array->clear();
  std::uint32_t count = 0;
  std::uint64_t errors = 0;
  DataLine point;
  TextLine line;
  std::uint64_t line_number = 0;
  std::uint64_t separator_lines = 0;       // lines with other separators
  std::uint64_t first_separator_line = 0;  // the first of them, from 1
  try {
    // The test for the end follows each line, so a last line without a line end is handled like the
    // others. A read error ends the run rather than looping or passing for the end of the file.
    for (;;) {
      const bool data = ReadDataLine(file.get(), &point, &line);
      ++line_number;
      if (line_number == 1 && StartsMarkup(line.text)) {
        FatalErrorFormat(
            "%s is an XML file (a diffractometer's scan?), not columns of numbers. Give it to Tarnix by "
            "its own name, as in \"tarnix scan.xrdml\", to read it as the diffractometer wrote it.",
            path);
      }
      if (!data && line.advance > 2 && HasOtherSeparators(line.text)) {
        if (separator_lines++ == 0) first_separator_line = line_number;
      }
      if (data) {
        if (count == kMaxPoints) {
          FatalErrorFormat("The source data file holds more than %u data points.",
                           static_cast<unsigned>(kMaxPoints));
        }
        pattern.angle.push_back(point.angle);
        pattern.intensity.push_back(point.intensity);
        pattern.sigma.push_back(point.values == 3 ? point.sigma : CountingError(point.intensity));
        errors += point.values == 3 ? 1 : 0;
        ++count;
      }
      if (std::feof(file.get()) || std::ferror(file.get())) break;
    }
    if (std::ferror(file.get())) FatalError("Could not read the source data file data.txt");
    if (count == 0) NoDataLine(path, separator_lines, first_separator_line);
    if (given_errors != nullptr) *given_errors = errors;
  } catch (const std::bad_alloc&) {
    FatalError(kNoMemory);
  } catch (const std::length_error&) {
    FatalError(kNoMemory);
  }
}

void WriteDestinationData(const Correction& pattern, const char* path) {
  // "%10.4f %10.4f %10.4f\n" per point, formatted into a buffer that is written out whenever it is
  // nearly full (a line takes at most 3 * 352 + 3 characters).
  const auto write = [&pattern](std::FILE* file) {
    constexpr std::size_t kBuffer = 1 << 16;
    constexpr std::size_t kLongestLine = 3 * 352 + 3;
    std::vector<char> buffer(kBuffer);
    char* out = buffer.data();
    bool written = true;
    for (std::size_t i = 0; i < pattern.angle.size() && written; ++i) {
      out = FormatFixed4(out, pattern.angle[i]);
      *out++ = ' ';
      out = FormatFixed4(out, pattern.intensity[i]);
      *out++ = ' ';
      out = FormatFixed4(out, pattern.sigma[i]);
      *out++ = '\n';
      const std::size_t used = static_cast<std::size_t>(out - buffer.data());
      if (used + kLongestLine > kBuffer || i + 1 == pattern.angle.size()) {
        written = std::fwrite(buffer.data(), 1, used, file) == used;
        out = buffer.data();
      }
    }
    return written;
  };
  WriteFileAtomically(path, write,
                      {"Could not open the destination data file",
                       "Could not write the destination data file completely (is the disk full?); tarnix.txt "
                       "was not changed",
                       "Could not replace the destination data file tarnix.txt; it was not changed"});
}

}  // namespace tarnix
