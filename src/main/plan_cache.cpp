#include "main/plan_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tarnix {
namespace {

// FFTW's wisdom for the short lengths of many runs takes some tens of kilobytes.
constexpr off_t kLargestCache = off_t{16} << 20;

}  // namespace

std::string WisdomFile::Load() {
  // Not blocking on a FIFO, and no following of a link planted at the name.
  const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kLargestCache) {
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = read(fd, text.data() + got, text.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  close(fd);
  return text;
}

void WisdomFile::Save(const std::string& wisdom) {
  std::error_code ignored;
  const std::filesystem::path dir = std::filesystem::path(path_).parent_path();
  std::filesystem::create_directories(dir, ignored);
  std::string temporary = (dir / ".fftw-wisdom-XXXXXX").string();
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return;
  std::size_t written = 0;
  while (written < wisdom.size()) {
    const ssize_t n = write(fd, wisdom.data() + written, wisdom.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool complete = written == wisdom.size();
  if (close(fd) != 0 || !complete || std::rename(temporary.c_str(), path_.c_str()) != 0) {
    std::remove(temporary.c_str());
  }
}

std::shared_ptr<PlanCache> UserPlanCache() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/')
    return std::make_shared<WisdomFile>(std::string(cache) + "/tarnix/fftw-wisdom");
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/')
    return std::make_shared<WisdomFile>(std::string(home) + "/.cache/tarnix/fftw-wisdom");
  return nullptr;
}

}  // namespace tarnix
