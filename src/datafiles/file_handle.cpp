#include "datafiles/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "numeric/fatal_error.h"

namespace tarnix {

const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

FileHandle OpenRegularFile(const char* path, const char* what) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, for ever.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return FileHandle();
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    FatalErrorFormat("Could not read %s %s: %s", what, path, std::strerror(error));
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    FatalErrorFormat("Could not read %s %s: it is %s, not a regular file.", what, path,
                     KindOfFile(info.st_mode));
  }
  // A regular file never blocks; the flag goes so that reads behave as they always have.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "r");
  if (file == nullptr) close(fd);
  return FileHandle(file);
}

void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free descriptor, this one, since those below it are open by now. A higher one
    // means that another thread has just taken this one: nothing is written over it.
    const int null = open("/dev/null", O_RDWR);
    if (null > fd) close(null);
  }
}

}  // namespace tarnix
