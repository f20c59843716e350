#include "datafiles/atomic_file.h"

#include "datafiles/file_handle.h"
#include "numeric/fatal_error.h"

namespace tarnix {

void WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                         const AtomicWriteMessages& messages) {
  const std::string temporary = path + ".tmp";
  FileHandle file = OpenFile(temporary.c_str(), "w");
  if (!file) FatalError(messages.cannot_open.c_str());
  bool written = write(file.get());
  written = written && std::fflush(file.get()) == 0 && !std::ferror(file.get());
  written = (std::fclose(file.release()) == 0) && written;
  if (!written) {
    std::remove(temporary.c_str());
    FatalError(messages.incomplete.c_str());
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    FatalError(messages.cannot_replace.c_str());
  }
}

}  // namespace tarnix
