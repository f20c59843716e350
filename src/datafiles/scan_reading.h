// The reading of one diffractometer file itself: what the reader process (src/reader) does with the bytes
// of the file it was handed, and what the fuzzing harness does in-process. The program never calls it in
// its own process: the reading library has faults of its own that a file can reach (see
// diffractometer_files.h).
#ifndef TARNIX_DATAFILES_SCAN_READING_H_
#define TARNIX_DATAFILES_SCAN_READING_H_

#include <string>

#include "datafiles/scan_file.h"

namespace tarnix {

// The scans of a file whose whole content is `bytes`. `name` names the file in messages and, by its
// extension, helps to recognise the format; `format` is xylib's name of a format (any case), or empty to
// recognise it. XRDML is read with libxml2 (xrdml_file.h), every other format with xylib, which also gives
// a Bruker RAW file's wavelengths and counting time. Ends through FatalError, naming the file, when it
// cannot be read, holds no scan, or would lose points without a word: columns of numbers of which some
// lines have an error column and others not, or lines with numbers that xylib passed over.
ScanFile ReadScanBytes(const std::string& bytes, const std::string& name, const std::string& format);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_SCAN_READING_H_
