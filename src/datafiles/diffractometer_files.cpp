#include "datafiles/diffractometer_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xylib/xylib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "datafiles/child_process.h"
#include "datafiles/file_handle.h"
#include "datafiles/plain_columns.h"
#include "datafiles/scan_message.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

std::string Lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Plain columns of this size and less are read in the program's process; a larger file's reading takes
// far longer than the start of the reader process, and its bytes are better held there.
constexpr long long kLargestPlainColumns = 64ll << 20;

// The `size` bytes of the regular file `fd` from its start, leaving its offset for the reader; false when
// they cannot be read.
bool ReadWhole(int fd, long long size, std::string* bytes) {
  bytes->resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = pread(fd, &(*bytes)[done], bytes->size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // A file that grew since fstat is left to the reader, which reads it to its end.
  char more;
  return pread(fd, &more, 1, static_cast<off_t>(done)) == 0;
}

}  // namespace

// xylib reads some 70 MB of columns a second and holds about twice a file's size, so these leave a file
// more than ten times what it needs, and a small file two seconds of processor time, which no loop without
// end survives for long. Only the bytes a file occupies count: a sparse file's holes read as zeros, which
// hold no scan, and must not buy the reader gigabytes and minutes.
ReaderLimits ReaderLimitsFor(long long size, long long blocks) {
  const long long bytes = std::max(0ll, std::min(size, blocks * 512));
  ReaderLimits limits;
  limits.cpu_seconds = std::min(kMostReaderSeconds, 2 + static_cast<long>(bytes / (4ll << 20)));
  limits.memory_bytes = std::min(kMostReaderBytes, (512ll << 20) + 32 * bytes);
  // A reader that waits (for a disk, say) uses no processor time.
  limits.wall_seconds = 2.0 * static_cast<double>(limits.cpu_seconds) + 3.0;
  return limits;
}

std::string ProgramDirectory() {
  Dl_info info;
  std::string object;
  // A shared library (a Python module) is named by its absolute path; the main program by the name it was
  // started with, which /proc/self/exe resolves.
  if (dladdr(reinterpret_cast<void*>(&ProgramDirectory), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/') {
    object = info.dli_fname;
  } else {
    std::error_code error;
    object = std::filesystem::read_symlink("/proc/self/exe", error).string();
  }
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(object, error);
  return (error ? std::filesystem::path(object) : resolved).parent_path().string();
}

std::string ReaderProgram() {
  const char* chosen = std::getenv("TARNIX_READER");
  if (chosen != nullptr && chosen[0] != '\0') return chosen;
  // Only where the running program (or module) lies tells which reader belongs to it: a path compiled in
  // would have a copy of the program elsewhere run the reader of another build. Beside it: the command
  // line of a build or an installed tree in one directory. Under it or its first four parents: the
  // build's Python module (python/tarnix), its tools and benchmarks one level down, and installed trees
  // (<prefix>/bin, a Python package in <prefix>/lib/python3.X/dist-packages/tarnix) in libexec/tarnix.
  const std::filesystem::path dir = ProgramDirectory();
  std::filesystem::path prefix = dir;
  for (int level = 0; level < 5 && !prefix.empty(); ++level, prefix = prefix.parent_path()) {
    for (const std::filesystem::path& candidate :
         {prefix / "tarnix-read", prefix / "libexec" / "tarnix" / "tarnix-read"}) {
      if (Executable(candidate.string())) return candidate.string();
    }
    if (prefix == prefix.root_path()) break;
  }
  return (dir / "tarnix-read").string();
}

ScanFile ReadScanFile(const std::string& path, const std::string& format,
                      const std::function<bool()>& interrupted) {
  // Opening does not wait for a writer of a FIFO; nothing is read from anything but a regular file.
  const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) FatalErrorFormat("Could not read %s: %s", path.c_str(), std::strerror(errno));
  struct stat info;
  if (fstat(file.get(), &info) != 0)
    FatalErrorFormat("Could not read %s: %s", path.c_str(), std::strerror(errno));
  if (!S_ISREG(info.st_mode)) {
    FatalErrorFormat("Could not read %s: it is %s, not a file of a scan.", path.c_str(),
                     KindOfFile(info.st_mode));
  }
  if (info.st_size > kLargestScanFile) {
    FatalErrorFormat(
        "Could not read %s: it holds %.3g GB, more than any diffractometer writes for a scan (at "
        "most %.3g GB are read).",
        path.c_str(), static_cast<double>(info.st_size) / 1e9, static_cast<double>(kLargestScanFile) / 1e9);
  }
  if (info.st_size <= kLargestPlainColumns && MayBePlainColumns(path, format)) {
    std::string bytes;
    if (ReadWhole(file.get(), static_cast<long long>(info.st_size), &bytes)) {
      std::optional<ScanFile> plain = ReadPlainColumns(bytes);
      if (plain) return std::move(*plain);
    }
  }
  const ReaderLimits limits =
      ReaderLimitsFor(static_cast<long long>(info.st_size), static_cast<long long>(info.st_blocks));
  ChildRun run;
  run.argv = {ReaderProgram(),
              "--cpu-seconds",
              std::to_string(limits.cpu_seconds),
              "--memory-bytes",
              std::to_string(limits.memory_bytes),
              "--format",
              format,
              "--",
              path};
  run.input_fd = file.get();
  run.time_limit = limits.wall_seconds;
  run.interrupted = interrupted;
  const ChildOutcome outcome = RunChild(run);
  if (outcome.spawn_error != 0) {
    FatalErrorFormat("Could not read %s: the reader program %s could not be started (%s)", path.c_str(),
                     run.argv[0].c_str(), std::strerror(outcome.spawn_error));
  }
  if (outcome.interrupted) FatalErrorFormat("Reading %s was interrupted.", path.c_str());
  ScanFile scans;
  if (!outcome.timed_out && WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0 &&
      DecodeScanFile(outcome.output, &scans)) {
    return scans;
  }
  FatalErrorFormat("Could not read %s: the reader %s", path.c_str(),
                   ChildEnding(outcome, run.time_limit).c_str());
}

std::vector<Pattern> ReadScans(const std::string& path, const std::string& format,
                               const std::function<bool()>& interrupted) {
  ScanFile file = ReadScanFile(path, format, interrupted);
  std::vector<Pattern> patterns;
  for (Scan& scan : file.scans) patterns.push_back(std::move(scan.pattern));
  return patterns;
}

bool IsKnownFormat(const std::string& name) {
  return xylib_get_format_by_name(Lowercase(name).c_str()) != nullptr;
}

std::string KnownFormatNames() {
  std::string names;
  for (int i = 0; const xylibFormat* format = xylib_get_format(i); ++i) {
    if (!names.empty()) names += ' ';
    names += format->name;
  }
  return names;
}

}  // namespace tarnix
