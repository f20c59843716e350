// UTF-8 text as messages carry it: cut only between characters, checked for bytes that are not UTF-8.
#ifndef TARNIX_NUMERIC_UTF8_TEXT_H_
#define TARNIX_NUMERIC_UTF8_TEXT_H_

#include <cstddef>

namespace tarnix {

// The bytes of the UTF-8 sequence that `lead` begins: 1 to 4, or 0 for a byte that begins none.
inline std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The longest length up to `length` at which `text` can be cut without splitting a UTF-8 character: a
// sequence that the cut would split is left out whole.
inline std::size_t Utf8Cut(const char* text, std::size_t length) {
  std::size_t start = length;
  while (start > 0 && length - start < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
    --start;
  if (start == 0) return length;
  const std::size_t lead = start - 1;
  const std::size_t needed = Utf8SequenceLength(static_cast<unsigned char>(text[lead]));
  return needed > 1 && lead + needed > length ? lead : length;
}

// Whether the `length` bytes of `text` are UTF-8 (well-formed, no overlong forms or surrogates).
inline bool IsUtf8(const char* text, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < length;) {
    const std::size_t n = Utf8SequenceLength(bytes[i]);
    if (n == 0 || i + n > length) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    if ((bytes[i] == 0xE0 && bytes[i + 1] < 0xA0) || (bytes[i] == 0xED && bytes[i + 1] > 0x9F) ||
        (bytes[i] == 0xF0 && bytes[i + 1] < 0x90) || (bytes[i] == 0xF4 && bytes[i + 1] > 0x8F))
      return false;
    i += n;
  }
  return true;
}

}  // namespace tarnix

#endif  // TARNIX_NUMERIC_UTF8_TEXT_H_
