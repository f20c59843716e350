#include "datafiles/plain_columns.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>
#include <vector>

namespace tarnix {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` ends with `tail` (lower case), in any case.
bool EndsWith(const std::string& text, const char* tail) {
  const std::string lower_tail(tail);
  if (text.size() < lower_tail.size()) return false;
  for (std::size_t i = 0; i < lower_tail.size(); ++i) {
    const char c = text[text.size() - lower_tail.size() + i];
    if (std::tolower(static_cast<unsigned char>(c)) != lower_tail[i]) return false;
  }
  return true;
}

// Reads one decimal number at p (before end) into *value; returns the first character after it, or
// nullptr when there is none of the plain form, or its double would be infinite or subnormal (where
// libraries are known to round differently).
const char* ReadNumber(const char* p, const char* end, double* value) {
  const char* start = p;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  const char* digits = p;
  while (p < end && IsDigit(*p)) ++p;
  bool any = p > digits;
  if (p < end && *p == '.') {
    ++p;
    const char* fraction = p;
    while (p < end && IsDigit(*p)) ++p;
    any = any || p > fraction;
  }
  if (!any) return nullptr;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* exponent = p;
    while (p < end && IsDigit(*p)) ++p;
    if (p == exponent) return nullptr;
  }
  // std::from_chars takes no '+'; it converts exactly as strtod does, to the nearest double.
  const char* first = *start == '+' ? start + 1 : start;
  const std::from_chars_result result = std::from_chars(first, p, *value);
  if (result.ec != std::errc() || result.ptr != p) return nullptr;
  if (!std::isfinite(*value) || (*value != 0.0 && !std::isnormal(*value))) return nullptr;
  return p;
}

}  // namespace

bool MayBePlainColumns(const std::string& name, const std::string& format) {
  if (!format.empty()) {
    return format.size() == 4 && EndsWith(format, "text");
  }
  return EndsWith(name, ".xy") || EndsWith(name, ".xye");
}

std::optional<ScanFile> ReadPlainColumns(const std::string& bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  std::vector<double> columns[3];
  int width = 0;  // the columns of every line, from the first
  while (p < end) {
    double values[3];
    int count = 0;
    while (p < end && IsBlank(*p)) ++p;
    while (p < end && *p != '\n' && *p != '\r') {
      if (count == 3) return std::nullopt;
      p = ReadNumber(p, end, &values[count]);
      if (p == nullptr) return std::nullopt;
      ++count;
      // Numbers are separated by blanks; after the last, blanks may end the line.
      const char* number_end = p;
      while (p < end && IsBlank(*p)) ++p;
      if (p < end && *p != '\n' && *p != '\r' && p == number_end) return std::nullopt;
    }
    if (p < end && *p == '\r') {
      ++p;
      if (p == end || *p != '\n') return std::nullopt;
    }
    if (p < end) ++p;  // the '\n'
    if (count < 2 || (width != 0 && count != width)) return std::nullopt;
    width = count;
    for (int c = 0; c < count; ++c) columns[c].push_back(values[c]);
  }
  // xylib finds no data in a single line.
  if (columns[0].size() < 2) return std::nullopt;
  ScanFile file;
  file.format = "text";
  file.scans.emplace_back();
  Pattern& pattern = file.scans.back().pattern;
  pattern.angle = std::move(columns[0]);
  pattern.intensity = std::move(columns[1]);
  pattern.sigma = std::move(columns[2]);
  return file;
}

}  // namespace tarnix
