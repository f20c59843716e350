#include "datafiles/scan_result_file.h"

#include <cstdint>
#include <cstdio>

#include "datafiles/atomic_file.h"
#include "datafiles/number_text.h"

namespace tarnix {

void WriteScanResult(const std::string& path, const std::vector<std::string>& header, const Pattern& pattern,
                     bool descending) {
  const auto write = [&](std::FILE* file) {
    bool written = true;
    for (const std::string& line : header)
      written = written && std::fprintf(file, "# %s\n", line.c_str()) > 0;
    std::string buffer;
    buffer.reserve(1 << 16);
    for (std::uint32_t k = 0; k < pattern.count && written; ++k) {
      const std::uint32_t i = descending ? pattern.count - 1 - k : k;
      for (const double value : {pattern.angle[i], pattern.intensity[i], pattern.sigma[i]}) {
        buffer += ShortestText(value);
        buffer += ' ';
      }
      buffer.back() = '\n';
      if (buffer.size() > (1 << 16) - 100 || k + 1 == pattern.count) {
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
