#include "datafiles/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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
#include <map>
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

// How long a temporary file must have gone unchanged before one that nobody holds locked counts as left
// behind. Its writer holds an exclusive flock on it from just after creating it until it is renamed or
// removed, so a free lock means the writer has gone, wherever it ran (another host over a shared file
// system, a container with process ids of its own). The age covers the moment between the creation and
// the lock, and file systems whose locks other hosts do not see.
constexpr std::time_t kAbandonedAfterSeconds = 60 * 60;

// The longest "." + process id + "-" + six characters + ".tmp" that a temporary's name adds to its stem:
// process ids have at most 7 digits (pid_max is at most 2^22).
constexpr std::size_t kTemporarySuffixBytes = 1 + 7 + 1 + 6 + 4;

// The stem of the temporary names of a file called `base` in `dir`: `base` itself, or as much of it as
// leaves room for the suffix within the directory's longest name (cut between UTF-8 characters), so that
// a temporary fits wherever its result's name fits.
std::string TemporaryStem(const std::string& dir, const std::string& base) {
  const long longest = pathconf(dir.c_str(), _PC_NAME_MAX);
  const std::size_t name_max = longest > 0 ? static_cast<std::size_t>(longest) : 255;
  if (base.size() + kTemporarySuffixBytes <= name_max || name_max <= kTemporarySuffixBytes) return base;
  std::size_t cut = name_max - kTemporarySuffixBytes;
  while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
  return base.substr(0, cut);
}

// Whether `name` has the form of a temporary of `stem`: "<stem>.<pid>-XXXXXX.tmp".
bool IsTemporaryName(const std::string& name, const std::string& stem) {
  const std::string tail = ".tmp";
  if (name.size() < stem.size() + 1 + 1 + 1 + 6 + tail.size()) return false;
  if (name.compare(0, stem.size() + 1, stem + ".") != 0) return false;
  if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
  const std::string middle = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - tail.size());
  const std::size_t dash = middle.find('-');
  if (dash == std::string::npos || dash == 0 || middle.size() - dash - 1 != 6) return false;
  return middle.find_first_not_of("0123456789") == dash;
}

// Removes the temporary file `candidate` if its writer has gone: a regular file that nobody holds locked
// and that has not changed for kAbandonedAfterSeconds. The file is locked while it is checked and
// removed, so that it is never taken from a writer; what is removed is the file that was checked.
void RemoveIfAbandoned(const std::string& candidate) {
  const int fd = open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held, named;
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
      std::time(nullptr) - held.st_mtime >= kAbandonedAfterSeconds && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      lstat(candidate.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
    unlink(candidate.c_str());
  }
  close(fd);
}

// Temporary files of `path` that killed runs left behind (a run that ends any other way removes its own).
void RemoveAbandonedTemporaries(const std::string& dir, const std::string& stem) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (IsTemporaryName(name, stem)) RemoveIfAbandoned(dir + "/" + name);
  }
  closedir(listing);
}

}  // namespace

StagedFile::StagedFile(std::string path, AtomicWriteMessages messages)
    : path_(std::move(path)), messages_(std::move(messages)) {
  const std::filesystem::path target(path_);
  const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
  const std::string stem = TemporaryStem(dir, target.filename().string());
  RemoveAbandonedTemporaries(dir, stem);
  const std::string prefix = (target.parent_path() / (stem + "." + std::to_string(getpid()) + "-")).string();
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
  // Held until the file is renamed or removed: the sign, for the clean-up of other runs, that its writer
  // is alive. The lock belongs to the open file, which the duplicate keeps open after the stream closes.
  // On a file system without locks the file goes unlocked, and only its age tells that it was left.
  lock_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (lock_ < 0) {
    const int error = errno;
    close(fd);
    Fail(messages_.cannot_open, error);
  }
  static_cast<void>(flock(lock_, LOCK_EX | LOCK_NB));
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
      lock_(other.lock_),
      committed_(other.committed_) {
  other.stream_ = nullptr;
  other.lock_ = -1;
  other.temporary_.clear();
}

StagedFile::~StagedFile() {
  if (!committed_) RemoveTemporary();
}

void StagedFile::RemoveTemporary() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    ForgetFile(temporary_);
    temporary_.clear();
  }
  ReleaseLock();
}

void StagedFile::ReleaseLock() {
  if (lock_ >= 0) close(lock_);
  lock_ = -1;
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
  ReleaseLock();
}

void RefuseReplacingInputs(const std::vector<std::string>& outputs, const std::vector<RunInput>& inputs) {
  std::map<std::pair<dev_t, ino_t>, const RunInput*> read;
  for (const RunInput& input : inputs) {
    struct stat info;
    if (!input.path.empty() && stat(input.path.c_str(), &info) == 0) read.emplace(std::make_pair(info.st_dev, info.st_ino), &input);
  }
  for (const std::string& output : outputs) {
    struct stat info;
    if (stat(output.c_str(), &info) != 0) continue;
    const auto clash = read.find({info.st_dev, info.st_ino});
    if (clash == read.end()) continue;
    FatalErrorFormat("The result %s would replace %s %s, which this run reads: write the result to another file.",
                     output.c_str(), clash->second->what.c_str(), clash->second->path.c_str());
  }
}

void RefuseDirectoryResult(const std::string& output) {
  struct stat info;
  if (stat(output.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    FatalErrorFormat("Could not write %s: it is a directory. Name a file for the result.", output.c_str());
}

void WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                         const AtomicWriteMessages& messages) {
  StagedFile file(path, messages);
  file.Finish(write(file.stream()));
  file.Commit();
}

}  // namespace tarnix
