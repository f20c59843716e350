// tarnix [OPTIONS] PATTERN...: each file corrected into <stem>.tarnix.xye, several at once.
#ifndef TARNIX_MAIN_BATCH_H_
#define TARNIX_MAIN_BATCH_H_

#include <cstdio>

#include "main/command_line.h"

namespace tarnix {

// Corrects options.patterns, options.jobs at a time. A file that fails is reported on `err` with its
// name and leaves no result; the others go on. Each file gets one summary line on `err`, and each
// warning a "Warning: " line that names the file. Returns the exit status: 0 when every file was
// corrected, 1 when any failed (or the instrument was refused), 2 when two inputs would write one
// result.
int CorrectPatternFiles(const CommandLine& options, std::FILE* err);

}  // namespace tarnix

#endif  // TARNIX_MAIN_BATCH_H_
