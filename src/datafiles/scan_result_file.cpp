#include "datafiles/scan_result_file.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "datafiles/atomic_file.h"

namespace tarnix {

void WriteScanResult(const std::string& path, const std::vector<std::string>& header, const Pattern& pattern,
                     bool descending) {
  const auto write = [&](std::FILE* file) {
    bool written = true;
    for (const std::string& line : header)
      written = written && std::fprintf(file, "# %s\n", line.c_str()) > 0;
    // A line takes at most 3 * 24 + 3 characters.
    std::string buffer;
    buffer.reserve(1 << 16);
    char number[32];
    for (std::uint32_t k = 0; k < pattern.count && written; ++k) {
      const std::uint32_t i = descending ? pattern.count - 1 - k : k;
      for (const double value : {pattern.angle[i], pattern.intensity[i], pattern.sigma[i]}) {
        const std::to_chars_result end = std::to_chars(number, number + sizeof number, value);
        buffer.append(number, end.ptr);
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
