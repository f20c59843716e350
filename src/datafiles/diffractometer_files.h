// Patterns as diffractometers write them (Bruker RAW, PANalytical XRDML, Rigaku, Philips, plain columns
// of numbers and the other formats xylib reads), read with xylib.
#ifndef TARNIX_DATAFILES_DIFFRACTOMETER_FILES_H_
#define TARNIX_DATAFILES_DIFFRACTOMETER_FILES_H_

#include <string>
#include <vector>

#include "tarnix/tarnix.h"

namespace tarnix {

// Every scan of the file at `path`, in the file's order of points, in the format named `format` (as xylib
// names it; empty: recognised from the file). The errors are the file's third column where it has one;
// else none are given (a correction takes those of counts). Ends the run through FatalError, naming the file,
// when it cannot be read or holds no scan. xylib is not known to be safe from several threads, so reads are
// taken one at a time.
std::vector<Pattern> ReadScans(const std::string& path, const std::string& format);

// Whether xylib reads a format of this name.
bool IsKnownFormat(const std::string& name);

// xylib's format names, separated by blanks, for the help text.
std::string KnownFormatNames();

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_DIFFRACTOMETER_FILES_H_
