// The answer the reading process hands back over its pipe: every scan of the file, or the reason the file
// was refused. A binary stream of records (a tag byte, a 64-bit length and the payload), between a first
// line that names the stream and an end record; the numbers are the reader's own doubles, bit for bit.
#ifndef TARNIX_DATAFILES_SCAN_MESSAGE_H_
#define TARNIX_DATAFILES_SCAN_MESSAGE_H_

#include <string>

#include "datafiles/scan_file.h"

namespace tarnix {

std::string EncodeScanFile(const ScanFile& file);
// The answer of a file that was refused: `reason` says why, as a message to the user.
std::string EncodeRefusal(const std::string& reason);

// What the answer says. Ends through FatalError with the reader's reason when the file was refused;
// returns false (leaving `file` unspecified) when `answer` is not a complete, well-formed answer, which
// only a reader that failed on its way can give.
bool DecodeScanFile(const std::string& answer, ScanFile* file);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_SCAN_MESSAGE_H_
