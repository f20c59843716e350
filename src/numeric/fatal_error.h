// The single exit for every failure the program detects.
//
// FatalError never returns: it throws tarnix::Error (FatalErrorException), which leaves the correction
// through tarnix::Correct. Each front end catches it where it reports failures: the data.txt run writes
// the three-line report to the standard error stream and ends with exit status 1, before any result file
// has been opened; the batch names the file and goes on with the others; Python raises it.
#ifndef TARNIX_NUMERIC_FATAL_ERROR_H_
#define TARNIX_NUMERIC_FATAL_ERROR_H_

#include "tarnix/tarnix.h"

namespace tarnix {

using FatalErrorException = Error;

// `message` is the report's middle line, without a line end of its own.
[[noreturn]] void FatalError(const char* message);

// As FatalError, with the message built by a printf format.
[[noreturn]] void FatalErrorFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarnix

#endif  // TARNIX_NUMERIC_FATAL_ERROR_H_
