// Programs the run starts (the reader of pattern files, the plotting program): started directly, never
// through a shell, so that no byte of a file name or title can become a command; fed and drained through
// pipes; ended after a time limit.
#ifndef TARNIX_DATAFILES_CHILD_PROCESS_H_
#define TARNIX_DATAFILES_CHILD_PROCESS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tarnix {

struct ChildRun {
  std::vector<std::string> argv;  // argv[0]: the program, a path or (search_path) a name found in PATH
  bool search_path = false;
  int input_fd = -1;      // when not -1, handed to the child as its descriptor 3
  std::string input;      // written to the child's standard input, which is then closed
  double time_limit = 0;  // seconds of wall time after which the child is killed; 0: none
  std::size_t output_limit = std::size_t{1} << 33;  // bytes of standard output kept; beyond, killed
  // Asked about every 50 ms while the child runs; when it returns true the child is killed.
  std::function<bool()> interrupted;
};

struct ChildOutcome {
  int spawn_error = 0;     // not 0: the program could not be started (errno; ENOENT: not found)
  bool timed_out = false;  // killed after the time limit
  bool too_much_output = false;
  bool interrupted = false;  // killed because `interrupted` said so
  int status = 0;      // waitpid's status
  std::string output;  // the child's standard output
  std::string errors;  // the first 64 KiB of its standard error
};

// Runs the child to its end. Its signal mask is empty and SIGINT, SIGTERM and SIGPIPE have their default
// actions whatever the caller has set; its descriptors are 0 to 2 (and 3) only. A SIGPIPE of writing to
// a child that has ended is kept from the calling thread. The child is recorded (run_cleanup.h) while
// it runs.
ChildOutcome RunChild(const ChildRun& run);

// How a child that did not end with status 0 ended, for a message that names the program first: "did not
// finish within 5 s", "crashed (signal 11, Segmentation fault)", "ended with status 3".
std::string ChildEnding(const ChildOutcome& outcome, double time_limit);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_CHILD_PROCESS_H_
