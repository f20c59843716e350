// <stem>.tarnix.xye: a corrected scan with a header that records how it was made.
#ifndef TARNIX_DATAFILES_SCAN_RESULT_FILE_H_
#define TARNIX_DATAFILES_SCAN_RESULT_FILE_H_

#include <string>
#include <vector>

#include "datafiles/atomic_file.h"
#include "tarnix/tarnix.h"

namespace tarnix {

// Writes `header` (each line gets "# " in front; a control character in it, which would end the line,
// becomes '?') and then one line per point: the angle, the corrected intensity and its standard error, each
// in the shortest form that reads back as the same double, in the correction's order of points, into a
// finished StagedFile that the caller commits (so that several results can be committed together).
// Ends through FatalError, with the system's reason, when it cannot be written.
StagedFile StageScanResult(const std::string& path, const std::vector<std::string>& header,
                           const Correction& correction);

// StageScanResult, committed at once.
void WriteScanResult(const std::string& path, const std::vector<std::string>& header,
                     const Correction& correction);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_SCAN_RESULT_FILE_H_
