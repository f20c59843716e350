// <stem>.tarnix.xye: a corrected scan with a header that records how it was made.
#ifndef TARNIX_DATAFILES_SCAN_RESULT_FILE_H_
#define TARNIX_DATAFILES_SCAN_RESULT_FILE_H_

#include <string>
#include <vector>

#include "datafiles/atomic_file.h"
#include "tarnix/tarnix.h"

namespace tarnix {

// The layouts of a result, all of them columns of the angle, the corrected intensity and its error, each
// in the shortest form that reads back as the same double, after `#` lines that say how it was made.
enum class ResultFormat {
  kXye,   // separated by blanks
  kCsv,   // separated by commas, after a line that names the columns ("2theta,intensity,sigma[,resolution]")
  kGsas,  // GSAS's FXYE as GSAS-II reads it: the header's first line as the title (80 characters at most),
          // the rest as `#` lines, a line "BANK 1 N N CONS START STEP 0 0 FXYE" (the first angle and the
          // mean step in centidegrees), then the points with their angles in centidegrees
};

// ".xye", ".csv" or ".fxye".
const char* ResultExtension(ResultFormat format);

// The header's first line: the program, its version and what the file holds.
std::string ResultTitle();

// The header's line "stages: ..." of a correction: the stages that ran, each with what it corrects.
std::string ResultStages(const Report& report);

// The header's line "columns: ..." of a result in `format`, with the resolution's column when the
// correction states one.
std::string ResultColumns(ResultFormat format, bool resolution);

// Writes `header` (each line gets "# " in front; a control character in it, which would end the line,
// becomes '?') and then one line per point: the angle, the corrected intensity and its standard error, each
// in the shortest form that reads back as the same double, and, when the correction states one (and the
// layout is not GSAS's), the resolution (to four significant digits), in the correction's order of points,
// into a finished StagedFile that the caller commits (so that several results can be committed together).
// Ends through FatalError, with the system's reason, when it cannot be written, and before writing anything
// when the intensities, the errors or a stated resolution are not one per angle.
StagedFile StageScanResult(const std::string& path, const std::vector<std::string>& header,
                           const Correction& correction, ResultFormat format = ResultFormat::kXye);

// StageScanResult, committed at once.
void WriteScanResult(const std::string& path, const std::vector<std::string>& header,
                     const Correction& correction, ResultFormat format = ResultFormat::kXye);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_SCAN_RESULT_FILE_H_
