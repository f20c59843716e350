#include "datafiles/scan_result_file.h"

#include <cstdint>
#include <cstdio>

#include "datafiles/atomic_file.h"
#include "datafiles/number_text.h"

namespace tarnix {

namespace {

std::string Printable(std::string line) {
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return line;
}

}  // namespace

StagedFile StageScanResult(const std::string& path, const std::vector<std::string>& header,
                           const Correction& pattern) {
  const auto write = [&](std::FILE* file) {
    bool written = true;
    for (const std::string& line : header)
      written = written && std::fprintf(file, "# %s\n", Printable(line).c_str()) > 0;
    std::string buffer;
    buffer.reserve(1 << 16);
    const std::size_t n = pattern.angle.size();
    for (std::size_t i = 0; i < n && written; ++i) {
      for (const double value : {pattern.angle[i], pattern.intensity[i], pattern.sigma[i]}) {
        buffer += ShortestText(value);
        buffer += ' ';
      }
      buffer.back() = '\n';
      if (buffer.size() > (1 << 16) - 100 || i + 1 == n) {
        written = std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
        buffer.clear();
      }
    }
    return written;
  };
  StagedFile staged(path, {"Could not create " + path, "Could not write " + path + " completely",
                           "Could not replace " + path, true});
  staged.Finish(write(staged.stream()));
  return staged;
}

void WriteScanResult(const std::string& path, const std::vector<std::string>& header,
                     const Correction& correction) {
  StageScanResult(path, header, correction).Commit();
}

}  // namespace tarnix
