#include "datafiles/atomic_file.h"

#include <dirent.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>

#include "datafiles/run_cleanup.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

// The process's umask, read without changing it (umask() would, for every thread at once).
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Umask:", 0) == 0)
        return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

std::string RandomCharacters() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits)
    bits = static_cast<std::uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ull;
  bits ^= counter++ * 0xBF58476D1CE4E5B9ull;
  std::string text;
  for (int i = 0; i < 6; ++i, bits /= 62) text += kAlphabet[bits % 62];
  return text;
}

// Whether `name` is "<base>.<pid>-XXXXXX.tmp" of a process that no longer exists.
bool IsAbandonedTemporary(const std::string& name, const std::string& base) {
  const std::string tail = ".tmp";
  if (name.size() < base.size() + 1 + 1 + 1 + 6 + tail.size()) return false;
  if (name.compare(0, base.size() + 1, base + ".") != 0) return false;
  if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
  const std::string middle = name.substr(base.size() + 1, name.size() - base.size() - 1 - tail.size());
  const std::size_t dash = middle.find('-');
  if (dash == std::string::npos || dash == 0 || middle.size() - dash - 1 != 6) return false;
  if (middle.find_first_not_of("0123456789") != dash) return false;
  const long pid = std::strtol(middle.c_str(), nullptr, 10);
  if (pid <= 0 || pid == static_cast<long>(getpid())) return false;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Temporary files of `path` that killed runs left behind (a run that ends any other way removes its own).
void RemoveAbandonedTemporaries(const std::string& path) {
  const std::filesystem::path target(path);
  const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
  const std::string base = target.filename().string();
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (!IsAbandonedTemporary(name, base)) continue;
    const std::string candidate = dir + "/" + name;
    struct stat info;
    if (lstat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(candidate.c_str());
  }
  closedir(listing);
}

}  // namespace

StagedFile::StagedFile(std::string path, AtomicWriteMessages messages)
    : path_(std::move(path)), messages_(std::move(messages)) {
  RemoveAbandonedTemporaries(path_);
  const std::string prefix = path_ + "." + std::to_string(getpid()) + "-";
  int fd = -1;
  // A name another file already has (another run's, or one planted there) is never opened: try another.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary_ = prefix + RandomCharacters() + ".tmp";
    fd = CreateRecordedFile(temporary_, 0666 & ~ProcessUmask());
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int error = errno;
    temporary_.clear();
    Fail(messages_.cannot_open, error);
  }
  stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    const int error = errno;
    close(fd);
    Fail(messages_.cannot_open, error);
  }
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)),
      messages_(std::move(other.messages_)),
      temporary_(std::move(other.temporary_)),
      stream_(other.stream_),
      committed_(other.committed_) {
  other.stream_ = nullptr;
  other.temporary_.clear();
}

StagedFile::~StagedFile() {
  if (!committed_) RemoveTemporary();
}

void StagedFile::RemoveTemporary() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (temporary_.empty()) return;
  unlink(temporary_.c_str());
  ForgetFile(temporary_);
  temporary_.clear();
}

void StagedFile::Fail(const std::string& message, int error) {
  RemoveTemporary();
  if (messages_.with_reason) FatalErrorFormat("%s: %s", message.c_str(), std::strerror(error));
  FatalError(message.c_str());
}

void StagedFile::Finish(bool written) {
  // The reason of the first failure: the writer's, else the flush's, else the closing's.
  int error = written ? 0 : errno;
  if (written) {
    errno = 0;
    written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    error = errno;
  }
  const bool closed = std::fclose(stream_) == 0;
  if (!closed && error == 0) error = errno;
  stream_ = nullptr;
  if (!written || !closed) Fail(messages_.incomplete, error != 0 ? error : EIO);
}

void StagedFile::Commit() {
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) Fail(messages_.cannot_replace, errno);
  ForgetFile(temporary_);
  committed_ = true;
}

void WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                         const AtomicWriteMessages& messages) {
  StagedFile file(path, messages);
  file.Finish(write(file.stream()));
  file.Commit();
}

}  // namespace tarnix
