#include "datafiles/scan_result_file.h"

#include <cstdint>
#include <cstdio>

#include "datafiles/atomic_file.h"
#include "datafiles/number_text.h"

namespace tarnix {

void WriteScanResult(const std::string& path, const std::vector<std::string>& header,
                     const Correction& pattern) {
  const auto write = [&](std::FILE* file) {
    bool written = true;
    for (const std::string& line : header)
      written = written && std::fprintf(file, "# %s\n", line.c_str()) > 0;
    std::string buffer;
    buffer.reserve(1 << 16);
    const std::size_t n = pattern.angle.size();
    const bool resolution = pattern.resolution.size() == n;
    char text[32];
    for (std::size_t i = 0; i < n && written; ++i) {
      for (const double value : {pattern.angle[i], pattern.intensity[i], pattern.sigma[i]}) {
        buffer += ShortestText(value);
        buffer += ' ';
      }
      // The stated resolution is an estimate: four digits say all it knows.
      if (resolution) {
        std::snprintf(text, sizeof text, "%.4g ", pattern.resolution[i]);
        buffer += text;
      }
      buffer.back() = '\n';
      if (buffer.size() > (1 << 16) - 100 || i + 1 == n) {
        written = std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
        buffer.clear();
      }
    }
    return written;
  };
  WriteFileAtomically(path, write,
                      {"Could not create " + path + ".tmp",
                       "Could not write " + path + " completely (is the disk full?); it was not changed",
                       "Could not replace " + path + "; it was not changed"});
}

}  // namespace tarnix
