#include "datafiles/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace tarnix {
namespace {

// The white space that "%le" skips (isspace in the C locale).
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A character with which no conversion of "%le" can begin: it fails at once, consuming nothing.
bool CannotStartNumber(char c) {
  return !(IsDigit(c) || c == '+' || c == '-' || c == '.' || c == 'i' || c == 'I' || c == 'n' || c == 'N');
}

}  // namespace

int ScanThreeNumbers(const char* text, double v[3]) {
  const char* p = text;
  const char* end = text + std::strlen(text);
  int converted = 0;
  while (converted < 3) {
    while (p < end && IsSpace(*p)) ++p;
    if (p == end) return converted == 0 ? EOF : converted;
    if (CannotStartNumber(*p)) return converted;
    // The fast path takes a token of digits, sign, point and exponent that ends at white space or at the
    // end of the text, where both conversions agree; any other token goes to sscanf with the whole line.
    const char first = *p;
    double value;
    const std::from_chars_result r = std::from_chars(p, end, value);
    const bool plain = (IsDigit(first) || first == '-' || first == '.') && r.ec == std::errc() &&
                       (r.ptr == end || IsSpace(*r.ptr)) && std::isfinite(value);
    if (!plain) return std::sscanf(text, "%le%le%le", &v[0], &v[1], &v[2]);
    v[converted++] = value;
    p = r.ptr;
  }
  return converted;
}

char* FormatFixed4(char* out, double value) {
  if (!std::isfinite(value)) return out + std::sprintf(out, "%10.4f", value);
  char digits[352];
  const std::to_chars_result r =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 4);
  const std::size_t length = static_cast<std::size_t>(r.ptr - digits);
  for (std::size_t pad = length; pad < 10; ++pad) *out++ = ' ';
  std::memcpy(out, digits, length);
  return out + length;
}

std::string ShortestText(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

int DecimalPlaces(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return -1;
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  const std::string number = text.substr(first, last - first + 1);
  const std::size_t digits = number.find_first_not_of("+-");
  if (digits == std::string::npos || number.find_first_not_of("0123456789.", digits) != std::string::npos)
    return -1;
  const std::size_t point = number.find('.');
  if (point == std::string::npos) return 0;
  if (number.find('.', point + 1) != std::string::npos) return -1;
  return static_cast<int>(number.size() - point - 1);
}

double RoundedToPlaces(double value, int places) {
  if (places < 0 || places > 17 || !std::isfinite(value)) return value;
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return std::strtod(text, nullptr);
}

}  // namespace tarnix
