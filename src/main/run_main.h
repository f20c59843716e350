// One whole run of the program, as main performs it.
#ifndef TARNIX_MAIN_RUN_MAIN_H_
#define TARNIX_MAIN_RUN_MAIN_H_

#include <cstdio>

namespace tarnix {

// Parses the command line; then reads instr.txt and data.txt from the working directory, runs the five
// stages by the chosen method, writes tarnix.txt, reports " ... Finished. " and asks on `prompt_out` for
// a line beginning with "1" from `answers`. Returns the exit status: 0 after the quit line (or when
// `answers` ends) and after --help or --version, 1 after a fatal error, which it reports in three lines
// on the standard error stream, 2 after a usage error.
int RunMain(int argc, const char* const* argv, std::FILE* answers = stdin, std::FILE* prompt_out = stdout);

// Repeats the quit prompt until a line that begins with "1", the end of `answers` or a read error.
void QuitLoop(std::FILE* answers, std::FILE* prompt_out);

}  // namespace tarnix

#endif  // TARNIX_MAIN_RUN_MAIN_H_
