#include "datafiles/pattern_files.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "datafiles/file_handle.h"
#include "datafiles/number_text.h"
#include "datafiles/text_line.h"
#include "numeric/arrays.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

// The arrays hold count + 2 doubles, and count is a 32-bit number.
constexpr std::uint32_t kMaxPoints = UINT32_MAX - 2;

struct DataLine {
  double angle;
  double intensity;
  double sigma;
  int values;  // how many numbers the line converted (2 or 3 for a data point)
};

// Applies the line rule to the next line of `file`. Returns true for a data point.
bool ReadDataLine(std::FILE* file, DataLine* point) {
  TextLine line;
  ReadTextLine(file, &line);
  if (line.advance <= 2) return false;
  double v[3];
  point->values = ScanThreeNumbers(line.text, v);
  point->angle = v[0];
  point->intensity = v[1];
  point->sigma = v[2];
  return (point->values == 2 || point->values == 3) && point->angle != 0.0;
}

// The error of a point read without one: sqrt(|I|), as for counts, and 1 for a count of 0, the usual
// convention, since an error of 0 would give the point infinite weight.
double CountingError(double intensity) { return intensity == 0.0 ? 1.0 : std::sqrt(std::fabs(intensity)); }

}  // namespace

void ReadSourceData(Pattern& pattern, const char* path) {
  const FileHandle file = OpenFile(path, "r");
  if (!file) FatalError("Could not open the source data file ?");
  SkipByteOrderMark(file.get());
  // One pass: the arrays grow as the points come. Two extension slots follow the points.
  const char* kNoMemory = "Could not allocate memory for the source data";
  for (std::vector<double>* array : {&pattern.angle, &pattern.intensity, &pattern.sigma}) array->clear();
  std::uint32_t count = 0;
  DataLine point;
  try {
    // The test for the end follows each line, so a last line without a line end is handled like the
    // others. A read error ends the run rather than looping or passing for the end of the file.
    for (;;) {
      if (ReadDataLine(file.get(), &point)) {
        if (count == kMaxPoints) {
          FatalErrorFormat("The source data file holds more than %u data points.",
                           static_cast<unsigned>(kMaxPoints));
        }
        pattern.angle.push_back(point.angle);
        pattern.intensity.push_back(point.intensity);
        pattern.sigma.push_back(point.values == 3 ? point.sigma : CountingError(point.intensity));
        ++count;
      }
      if (std::feof(file.get()) || std::ferror(file.get())) break;
    }
    if (std::ferror(file.get())) FatalError("Could not read the source data file data.txt");
    for (std::vector<double>* array : {&pattern.angle, &pattern.intensity, &pattern.sigma}) {
      array->resize(std::size_t{count} + 2);
    }
  } catch (const std::bad_alloc&) {
    FatalError(kNoMemory);
  } catch (const std::length_error&) {
    FatalError(kNoMemory);
  }
  pattern.count = count;
}

void WriteDestinationData(const Pattern& pattern, const char* path) {
  const std::string temporary = std::string(path) + ".tmp";
  FileHandle file = OpenFile(temporary.c_str(), "w");
  if (!file) FatalError("Could not open the destination data file");
  // "%10.4f %10.4f %10.4f\n" per point, formatted into a buffer that is written out whenever it is
  // nearly full (a line takes at most 3 * 352 + 3 characters).
  constexpr std::size_t kBuffer = 1 << 16;
  constexpr std::size_t kLongestLine = 3 * 352 + 3;
  std::vector<char> buffer(kBuffer);
  char* out = buffer.data();
  bool written = true;
  for (std::uint32_t i = 0; i < pattern.count && written; ++i) {
    out = FormatFixed4(out, pattern.angle[i]);
    *out++ = ' ';
    out = FormatFixed4(out, pattern.intensity[i]);
    *out++ = ' ';
    out = FormatFixed4(out, pattern.sigma[i]);
    *out++ = '\n';
    const std::size_t used = static_cast<std::size_t>(out - buffer.data());
    if (used + kLongestLine > kBuffer || i + 1 == pattern.count) {
      written = std::fwrite(buffer.data(), 1, used, file.get()) == used;
      out = buffer.data();
    }
  }
  written = written && std::fflush(file.get()) == 0 && !std::ferror(file.get());
  written = (std::fclose(file.release()) == 0) && written;
  if (!written) {
    std::remove(temporary.c_str());
    FatalError(
        "Could not write the destination data file completely (is the disk full?); tarnix.txt was not "
        "changed");
  }
  if (std::rename(temporary.c_str(), path) != 0) {
    std::remove(temporary.c_str());
    FatalError("Could not replace the destination data file tarnix.txt; it was not changed");
  }
}

void FreePattern(Pattern& pattern) {
  ReleaseArray(pattern.sigma);
  ReleaseArray(pattern.intensity);
  ReleaseArray(pattern.angle);
  pattern.count = 0;
}

}  // namespace tarnix
