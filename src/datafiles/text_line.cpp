#include "datafiles/text_line.h"

#include <cstring>

namespace tarnix {

void SkipByteOrderMark(std::FILE* file) {
  const unsigned char mark[3] = {0xEF, 0xBB, 0xBF};
  for (unsigned char expected : mark) {
    const int c = getc_unlocked(file);
    if (c != expected) {
      std::fseek(file, 0, SEEK_SET);
      return;
    }
  }
}

bool ReadTextLine(std::FILE* file, TextLine* line) {
  std::size_t length = 0;
  bool line_end = false;
  int c = EOF;
  while (length < sizeof line->text - 1) {
    c = getc_unlocked(file);
    if (c == EOF) break;
    if (c == '\n') {
      line_end = true;
      break;
    }
    if (c == '\r') {
      // CR LF, or a lone CR as older Macintosh files and some instruments write: either ends the line.
      const int next = getc_unlocked(file);
      if (next != '\n' && next != EOF) std::ungetc(next, file);
      line_end = true;
      break;
    }
    line->text[length++] = static_cast<char>(c);
  }
  line->text[length] = '\0';
  line->ends_line = line_end;
  if (length == 0 && !line_end) {
    line->advance = 0;
    return false;
  }
  // A NUL byte ends the text, as it always has for this rule.
  line->advance = static_cast<unsigned>(std::strlen(line->text)) + (line_end ? 2 : 0);
  return true;
}

std::string OneLine(std::string line) {
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return line;
}

}  // namespace tarnix
