/*
 * Keeps a process-wide record, under one mutex, of the temporary files and child processes the
 * program makes, so that an interrupted run can undo them. Files are opened and children are
 * spawned while the lock is held, so each is recorded in the same step as it comes to exist, and
 * the Forget calls drop an entry once it is renamed, removed or waited for. CleanUpAndExit takes
 * the lock and never releases it, kills the children, removes the files and ends the process.
 */
#include "datafiles/run_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <set>

namespace tarnix {
namespace {

struct Records {
  std::mutex mutex;
  std::set<std::string> files;
  std::set<pid_t> children;
};

// Never destroyed: the handler may run while static destructors do.
Records& Recorded() {
  static Records* records = new Records;
  return *records;
}

}  // namespace

int CreateRecordedFile(const std::string& path, mode_t mode) {
  Records& records = Recorded();
  const std::lock_guard<std::mutex> lock(records.mutex);
  // O_EXCL makes the open fail when the path already exists, so a file that this run did not make
  // is never recorded and therefore never removed by the cleanup.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) records.files.insert(path);
  return fd;
}

void ForgetFile(const std::string& path) {
  Records& records = Recorded();
  const std::lock_guard<std::mutex> lock(records.mutex);
  records.files.erase(path);
}

int SpawnRecorded(pid_t* pid, const char* program, bool search_path,
                  const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes,
                  char* const argv[]) {
  Records& records = Recorded();
  const std::lock_guard<std::mutex> lock(records.mutex);
  // Spawning inside the lock means a cleanup cannot run between the child's start and its
  // recording.
  const int result = search_path ? posix_spawnp(pid, program, actions, attributes, argv, environ)
                                 : posix_spawn(pid, program, actions, attributes, argv, environ);
  if (result == 0) records.children.insert(*pid);
  return result;
}

void ForgetChild(pid_t pid) {
  Records& records = Recorded();
  const std::lock_guard<std::mutex> lock(records.mutex);
  records.children.erase(pid);
}

void CleanUpAndExit(int status) {
  Records& records = Recorded();
  // Held until the end: a thread that is about to make a file or a child waits for ever instead.
  records.mutex.lock();
  for (const pid_t pid : records.children) kill(pid, SIGKILL);
  // Only the recorded paths are removed; a file forgotten after its rename into place stays.
  for (const std::string& path : records.files) unlink(path.c_str());
  _exit(status);
}

}  // namespace tarnix
