// <stem>.tarnix.xye: a corrected scan with a header that records how it was made.
#ifndef TARNIX_DATAFILES_SCAN_RESULT_FILE_H_
#define TARNIX_DATAFILES_SCAN_RESULT_FILE_H_

#include <string>
#include <vector>

#include "tarnix/tarnix.h"

namespace tarnix {

// Writes `header` (each line gets "# " in front) and then one line per point: the angle, the corrected
// intensity and its standard error, each in the shortest form that reads back as the same double, and,
// when the correction states one, the resolution (to four significant digits), in the correction's order
// of points. Written under a temporary name and renamed, as tarnix.txt.
void WriteScanResult(const std::string& path, const std::vector<std::string>& header,
                     const Correction& correction);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_SCAN_RESULT_FILE_H_
