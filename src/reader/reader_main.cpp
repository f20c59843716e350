// tarnix-read: reads one diffractometer file for the program and hands its scans back on standard output
// (datafiles/scan_message.h). The program starts it for each file with the file open as descriptor 3:
//
//     tarnix-read --cpu-seconds S --memory-bytes B --format NAME -- FILE-NAME
//
// FILE-NAME only names the file in messages and, by its extension, helps to recognise the format. The
// reader first limits its own processor time and memory, so that a file that makes the reading library
// loop or allocate without end ends here, not in the program. Its answer is complete (exit status 0)
// whether it holds the scans or the reason the file was refused; any other ending is a failure of the
// reader, which the program reports.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "datafiles/file_handle.h"
#include "datafiles/scan_message.h"
#include "datafiles/scan_reading.h"
#include "numeric/fatal_error.h"

namespace {

// The address and thread sanitizers reserve terabytes of address space for themselves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

void Limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit = {soft, hard};
  setrlimit(resource, &limit);
}

// The whole content of descriptor 3.
bool ReadInput(std::string* bytes) {
  struct stat info;
  if (fstat(3, &info) == 0 && info.st_size > 0) bytes->reserve(static_cast<std::size_t>(info.st_size) + 1);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(3, buffer, sizeof buffer);
    if (n > 0) {
      bytes->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

bool WriteAll(const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(1, text.data() + written, text.size() - written);
    if (n <= 0 && errno != EINTR) return false;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Started by hand with a standard descriptor closed, its messages would go to whatever came there.
  tarnix::OpenStandardDescriptors();
  long cpu_seconds = 0;
  long long memory_bytes = 0;
  std::string format;
  std::string name;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--" && i + 1 < argc) {
      name = argv[++i];
    } else if (arg == "--cpu-seconds" && i + 1 < argc) {
      cpu_seconds = std::atol(argv[++i]);
    } else if (arg == "--memory-bytes" && i + 1 < argc) {
      memory_bytes = std::atoll(argv[++i]);
    } else if (arg == "--format" && i + 1 < argc) {
      format = argv[++i];
    } else {
      std::fprintf(stderr, "tarnix-read: reads one pattern file for tarnix, which starts it\n");
      return 2;
    }
  }
  if (name.empty()) {
    std::fprintf(stderr, "tarnix-read: reads one pattern file for tarnix, which starts it\n");
    return 2;
  }
  // A crash leaves no core file beside the user's data.
  Limit(RLIMIT_CORE, 0, 0);
  if (cpu_seconds > 0)
    Limit(RLIMIT_CPU, static_cast<rlim_t>(cpu_seconds), static_cast<rlim_t>(cpu_seconds) + 1);
  if (memory_bytes > 0 && !kSanitized) {
    Limit(RLIMIT_AS, static_cast<rlim_t>(memory_bytes), static_cast<rlim_t>(memory_bytes));
  }

  std::string answer;
  try {
    std::string bytes;
    if (!ReadInput(&bytes))
      tarnix::FatalErrorFormat("Could not read %s: %s", name.c_str(), std::strerror(errno));
    answer = tarnix::EncodeScanFile(tarnix::ReadScanBytes(bytes, name, format));
  } catch (const tarnix::Error& error) {
    answer = tarnix::EncodeRefusal(error.what());
  } catch (const std::bad_alloc&) {
    answer = tarnix::EncodeRefusal("Could not read " + name +
                                   ": it needs more memory than a file of its size may take");
  } catch (const std::exception& error) {
    answer = tarnix::EncodeRefusal("Could not read " + name + ": " + error.what());
  }
  return WriteAll(answer) ? 0 : 1;
}
