// Doubtful input: the run says what it doubts on a line of its own and goes on.
#ifndef TARNIX_NUMERIC_WARNING_H_
#define TARNIX_NUMERIC_WARNING_H_

#include <cstdio>
#include <string>

namespace tarnix {

// Writes "Warning: " and `sentence` as one line of the transcript.
inline void Warn(std::FILE* transcript, const std::string& sentence) {
  std::fprintf(transcript, "Warning: %s\n", sentence.c_str());
}

}  // namespace tarnix

#endif  // TARNIX_NUMERIC_WARNING_H_
