// Patterns as diffractometers write them (Bruker RAW, PANalytical XRDML, Rigaku, Philips, plain columns
// of numbers and the other formats xylib reads), read with xylib.
#ifndef TARNIX_DATAFILES_DIFFRACTOMETER_FILES_H_
#define TARNIX_DATAFILES_DIFFRACTOMETER_FILES_H_

#include <string>
#include <vector>

#include "datafiles/records.h"

namespace tarnix {

// One scan of a file, in the file's order of points.
struct Scan {
  std::vector<double> angle;      // 2-theta in degrees
  std::vector<double> intensity;  // counts, or whatever the file holds
  std::vector<double> sigma;      // the file's third column where it has one; else sqrt(|I|), 1 for 0
};

// Every scan of the file at `path`, in the format named `format` (as xylib names it; empty: recognised
// from the file). Ends the run through FatalError, naming the file, when it cannot be read or holds no
// scan. xylib is not known to be safe from several threads, so reads are taken one at a time.
std::vector<Scan> ReadScans(const std::string& path, const std::string& format);

// Whether xylib reads a format of this name.
bool IsKnownFormat(const std::string& name);

// xylib's format names, separated by blanks, for the help text.
std::string KnownFormatNames();

// The scan as a pattern with increasing angles: a descending scan is reversed (`reversed` says so).
Pattern ScanToPattern(const Scan& scan, bool* reversed);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_DIFFRACTOMETER_FILES_H_
