// What an interrupted run must undo: the temporary files it has made and the processes it has started.
//
// Every temporary file and every child process of the program is made through these calls, which record
// it under one lock in the same step as they make it; an interruption (the command line's handler of
// SIGINT and SIGTERM) therefore never finds one that was made but not recorded.
#ifndef TARNIX_DATAFILES_RUN_CLEANUP_H_
#define TARNIX_DATAFILES_RUN_CLEANUP_H_

#include <spawn.h>
#include <sys/types.h>

#include <string>

namespace tarnix {

// Creates the file `path` exclusively, never through a link (O_CREAT | O_EXCL | O_NOFOLLOW, close on
// exec) with permissions `mode` as the umask leaves them, and records it. Returns the descriptor, or -1
// with errno set.
int CreateRecordedFile(const std::string& path, mode_t mode);
// Forgets `path` (after it was renamed into place or removed).
void ForgetFile(const std::string& path);

// posix_spawn (or posix_spawnp when `search_path`), recording the child. Returns posix_spawn's result.
int SpawnRecorded(pid_t* pid, const char* program, bool search_path,
                  const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes,
                  char* const argv[]);
// Forgets a child that has been waited for.
void ForgetChild(pid_t pid);

// Removes every recorded file, kills every recorded child and ends the process with `status` (without
// running destructors or flushing streams, so that it is safe while other threads work). Nothing new is
// recorded from the moment it starts.
[[noreturn]] void CleanUpAndExit(int status);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_RUN_CLEANUP_H_
