// Result files that are either complete or not there: a failed or interrupted run never leaves half a
// file, and no file name planted by someone else is ever written through.
#ifndef TARNIX_DATAFILES_ATOMIC_FILE_H_
#define TARNIX_DATAFILES_ATOMIC_FILE_H_

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tarnix {

// The messages of the three ways writing can fail.
struct AtomicWriteMessages {
  std::string cannot_open;     // the temporary file cannot be created
  std::string incomplete;      // a write, the flush or the closing failed
  std::string cannot_replace;  // the rename over `path` failed
  // Whether each message ends with ": " and the system's reason (strerror).
  bool with_reason = false;
};

// One file being written under a temporary name beside its destination: `path` + "." + the process id +
// "-" + six random characters + ".tmp" (the name of `path` cut short when that would be longer than the
// directory allows), created exclusively and without following links, with the permissions an ordinary
// new file gets, and held under an exclusive flock until it is renamed or removed. Recorded for an
// interruption (run_cleanup.h) and removed by the destructor unless Commit has renamed it over `path`.
// Creating one also removes the temporary files of the same destination that writers no longer alive
// left behind (a killed run's): those nobody holds locked that have not changed for an hour.
class StagedFile {
 public:
  // Ends the run through FatalError (messages.cannot_open) when the temporary cannot be created.
  StagedFile(std::string path, AtomicWriteMessages messages);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile(StagedFile&& other) noexcept;

  std::FILE* stream() const { return stream_; }
  const std::string& path() const { return path_; }
  const std::string& temporary() const { return temporary_; }
  // Flushes and closes the temporary. `written` says whether every write succeeded; on any failure the
  // temporary is removed and the run ends through FatalError (messages.incomplete).
  void Finish(bool written);
  // Renames the finished temporary over `path`; on failure it is removed and the run ends through
  // FatalError (messages.cannot_replace).
  void Commit();

 private:
  [[noreturn]] void Fail(const std::string& message, int error);
  void RemoveTemporary();
  void ReleaseLock();

  std::string path_;
  AtomicWriteMessages messages_;
  std::string temporary_;
  std::FILE* stream_ = nullptr;
  int lock_ = -1;  // a descriptor of the temporary that holds its flock
  bool committed_ = false;
};

// Writes the file through `write` (which returns false when a write failed) into a StagedFile and
// commits it. On any failure an existing `path` is left as it was, no temporary file remains, and the
// run ends through FatalError with the matching message.
void WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                         const AtomicWriteMessages& messages);

// A file a run reads, for RefuseReplacingInputs: "the scan" and its path.
struct RunInput {
  std::string what;
  std::string path;  // empty: none
};

// Ends the run through FatalError, before anything is computed or written, when one of `outputs` is the
// same file as one of `inputs` (the same device and inode: a link, "./x" or another spelling of
// the path leads there too): writing the result would replace what the run read. An input
// or an output that is not there (a standard's or a spectrum's preset name, a result not yet written)
// clashes with nothing. Each file is looked up once, so a batch of many inputs costs no more than its
// number of files.
void RefuseReplacingInputs(const std::vector<std::string>& outputs, const std::vector<RunInput>& inputs);

// Ends the run through FatalError when `output` is a directory, where the result could never be put in
// place: said before the work rather than after it.
void RefuseDirectoryResult(const std::string& output);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_ATOMIC_FILE_H_
