// An open C stream that closes itself, so that no failure path has to remember to close it; the opening of
// the files the program reads, which takes nothing but a regular file; the standard descriptors.
#ifndef TARNIX_DATAFILES_FILE_HANDLE_H_
#define TARNIX_DATAFILES_FILE_HANDLE_H_

#include <sys/types.h>

#include <cstdio>
#include <memory>

namespace tarnix {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Empty (false) when the file could not be opened. A writer that must know whether the close succeeded
// closes with std::fclose(handle.release()).
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The file at `path` (or the file a link there leads to) opened for reading, when it is a regular file.
// Opening does not wait for the writer of a named pipe, and nothing is read from anything but a regular
// file: a FIFO, a device (/dev/zero), a directory or a socket ends the run through FatalError with
// "Could not read `what` PATH: it is a named pipe (FIFO), not a regular file." Empty, with errno set,
// when the file cannot be opened at all (it does not exist, say), which each caller reports in its way.
FileHandle OpenRegularFile(const char* path, const char* what);

// What a file of this mode is, for a message: "a directory", "a named pipe (FIFO)", "a device", ...
const char* KindOfFile(mode_t mode);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, as a daemon does, so that no
// file the program opens later becomes its standard input, output or error: a pattern file on descriptor
// 0 would be overwritten by the reader's pipe, a result file on descriptor 2 would receive the transcript.
// Called first thing by the programs and by the Python module when it is imported.
void OpenStandardDescriptors();

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_FILE_HANDLE_H_
