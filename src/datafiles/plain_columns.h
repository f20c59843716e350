// Plain columns of numbers, read in the program's own process: the common case of a pattern file (an .xy
// or .xye file of two or three columns) without the start of a reader process, which costs more than the
// reading itself for a file of some thousand points.
#ifndef TARNIX_DATAFILES_PLAIN_COLUMNS_H_
#define TARNIX_DATAFILES_PLAIN_COLUMNS_H_

#include <optional>
#include <string>

#include "datafiles/scan_file.h"

namespace tarnix {

// Whether a file of this name, read as `format` (xylib's name, any case; empty: recognised from the
// file), is read as xylib's "text" format whenever its content is plain columns: an explicit "text", or
// no format and the extension .xy or .xye (any case). Other extensions may be recognised as other
// formats by their content (a .csv of integers is read as CSV).
bool MayBePlainColumns(const std::string& name, const std::string& format);

// The scan of `bytes` when every line of it is plain columns, exactly as the reader process would give
// it (format "text", one scan, angles and intensities as written, the third column as the errors, no
// header); nothing when any line is not, so that the reader reads the file as before. A line of plain
// columns holds two or three decimal numbers ([+-]digits[.digits][e[+-]digits], "5." and ".5" too) that
// are finite and normal or zero as doubles, separated by spaces or tabs, with blanks before and after and
// a line end of "\n" or "\r\n" (the last line may have none). Every line has the same number of columns;
// no line is empty; there are at least two lines (xylib finds no data in one).
std::optional<ScanFile> ReadPlainColumns(const std::string& bytes);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_PLAIN_COLUMNS_H_
