// Patterns as diffractometers write them (Bruker RAW, PANalytical XRDML, Rigaku, Philips, plain columns
// of numbers and the other formats xylib reads), each file read in a process of its own.
//
// The reading library has faults that a file can reach (an index out of range that writes outside an
// array, a loop without end on some text files), and a hostile XML file can nest without end. Each file is
// therefore read by the small program tarnix-read (src/reader), started for that file alone, with limits
// on its processor time and memory and a time limit; it hands the scans back over a pipe. A crash, a hang
// or a blow-up there is that file's failure, named with its reason, and nothing else of the run is
// touched. No lock is held while a file is read, so files are read in parallel.
//
// The exception: a file of plain columns (an .xy or .xye file of two or three columns of decimal numbers
// and nothing else, plain_columns.h), which the program reads itself with a parser of its own that gives
// the numbers the reader would give, bit for bit; starting the reader would cost more than reading such
// a file. Any file that is not plain columns from its first byte to its last goes to the reader.
#ifndef TARNIX_DATAFILES_DIFFRACTOMETER_FILES_H_
#define TARNIX_DATAFILES_DIFFRACTOMETER_FILES_H_

#include <functional>
#include <string>
#include <vector>

#include "datafiles/scan_file.h"
#include "tarnix/tarnix.h"

namespace tarnix {

// Every scan of the file at `path` with what its file states about the measurement (scan_reading.h says
// how each format is read), in the format named `format` (xylib's name, any case; empty: recognised from
// the file). Only a regular file (or a link to one) is read: a directory, a FIFO, a device or a socket is
// refused at once, before anything is read from it. Ends the run through FatalError, naming the file,
// when it cannot be read ("PATH: the file could not be read (the reader crashed ...)" when the reader
// did not answer) or holds no scan.
// `interrupted`, when set, is asked while the reader runs; when it returns true the reader is killed and
// the run ends through FatalError ("Reading PATH was interrupted.").
ScanFile ReadScanFile(const std::string& path, const std::string& format,
                      const std::function<bool()>& interrupted = nullptr);

// The scans of ReadScanFile without what the file states: in the file's order of points, the errors the
// file's third column where it has one, else none (a correction takes those of counts).
std::vector<Pattern> ReadScans(const std::string& path, const std::string& format,
                               const std::function<bool()>& interrupted = nullptr);

// The largest file read as a scan, in bytes: 10^6 points in text columns take 30 MB, and a diffractometer
// writes far less per file. A larger file is refused before anything is read from it.
constexpr long long kLargestScanFile = 512ll << 20;

// The limits of the reader of one file: processor time, address space, and the time it may take in all.
struct ReaderLimits {
  long cpu_seconds;
  long long memory_bytes;
  double wall_seconds;
};
// The most the reader of any file is given.
constexpr long kMostReaderSeconds = 30;
constexpr long long kMostReaderBytes = 4ll << 30;

// The limits for a file of `size` bytes that occupies `blocks` blocks of 512 bytes (st_size, st_blocks):
// two seconds of processor time and 512 MB, and more for every byte the file occupies on its disk (the
// smaller of the two), up to kMostReaderSeconds and kMostReaderBytes; the time in all twice the
// processor time and three seconds.
ReaderLimits ReaderLimitsFor(long long size, long long blocks);

// The reader program: $TARNIX_READER when set; else, found only from where the executable or shared
// library that holds this code lies, tarnix-read or libexec/tarnix/tarnix-read in that directory or one
// of its first four parents, nearest first (a build tree; an installed tree, moved as a whole or not:
// <prefix>/bin, or a Python package in <prefix>/lib/python3.X/dist-packages/tarnix); when none exists,
// tarnix-read beside the program, which then fails to start.
std::string ReaderProgram();

// The directory of the executable or shared library that holds this code, without a trailing slash.
std::string ProgramDirectory();

// Whether xylib reads a format of this name (any case).
bool IsKnownFormat(const std::string& name);

// xylib's format names, separated by blanks, for the help text.
std::string KnownFormatNames();

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_DIFFRACTOMETER_FILES_H_
