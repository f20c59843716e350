#include "numeric/fatal_error.h"

#include <cstdarg>
#include <cstdio>

#include "numeric/utf8_text.h"

namespace tarnix {

void FatalError(const char* message) { throw FatalErrorException(message); }

void FatalErrorFormat(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // A message too long for the buffer ends with whole characters: the file names and lines it quotes
  // may be UTF-8 text.
  if (length >= static_cast<int>(sizeof message)) message[Utf8Cut(message, sizeof message - 1)] = '\0';
  FatalError(message);
}

}  // namespace tarnix
