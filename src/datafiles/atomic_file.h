// Result files that are either complete or not there: a failed run never leaves half a file.
#ifndef TARNIX_DATAFILES_ATOMIC_FILE_H_
#define TARNIX_DATAFILES_ATOMIC_FILE_H_

#include <cstdio>
#include <functional>
#include <string>

namespace tarnix {

// The messages of the three ways writing can fail.
struct AtomicWriteMessages {
  std::string cannot_open;     // the temporary file cannot be created
  std::string incomplete;      // a write, the flush or the closing failed
  std::string cannot_replace;  // the rename over `path` failed
};

// Writes the file through `write` (which returns false when a write failed) under the name `path` +
// ".tmp", then renames it over `path`. On any failure the temporary file is removed, an existing `path`
// is left as it was, and the run ends through FatalError with the matching message.
void WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                         const AtomicWriteMessages& messages);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_ATOMIC_FILE_H_
