// An open C stream that closes itself, so that no failure path has to remember to close it.
#ifndef TARNIX_DATAFILES_FILE_HANDLE_H_
#define TARNIX_DATAFILES_FILE_HANDLE_H_

#include <cstdio>
#include <memory>

namespace tarnix {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Empty (false) when the file could not be opened. A writer that must know whether the close succeeded
// closes with std::fclose(handle.release()).
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

inline FileHandle OpenFile(const char* path, const char* mode) { return FileHandle(std::fopen(path, mode)); }

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_FILE_HANDLE_H_
