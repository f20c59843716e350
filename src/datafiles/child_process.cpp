/*
 * Runs a child program through posix_spawn with three pipes as its standard streams, then polls
 * them in one loop: it writes the input, drains standard output and standard error, and stops when
 * both output pipes end, the time limit passes, the output limit is exceeded or the caller reports
 * an interruption. In the last three cases the child is killed before it is reaped. SigpipeBlocked
 * covers the whole exchange, so writing to a child that has exited gives EPIPE instead of a
 * signal. ChildEnding then turns the outcome into a phrase for a message.
 */
#include "datafiles/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "datafiles/run_cleanup.h"

namespace tarnix {
namespace {

// Standard error beyond this is still read but dropped, so a chatty child never stalls on a full
// pipe.
constexpr std::size_t kKeptErrors = 64 * 1024;

// How often a child's caller is asked whether it has been interrupted, in milliseconds.
constexpr int kInterruptPollMs = 50;

// Both ends close on exec; the program's own end does not block.
bool MakePipe(int ends[2], int parent_end) {
  // O_CLOEXEC is a descriptor flag, so the F_SETFL below, which replaces only status flags, leaves
  // it in place.
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  fcntl(ends[parent_end], F_SETFL, O_NONBLOCK);
  return true;
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// SIGPIPE kept from the calling thread while it writes to a child that may have ended; a SIGPIPE raised
// meanwhile is taken off before the old mask returns.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlocked() {
    sigset_t pending;
    sigpending(&pending);
    // Only a SIGPIPE that the old mask did not already block is taken off; one the caller was
    // holding stays pending for the caller.
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
      const timespec none = {0, 0};
      sigtimedwait(&pipe_, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
};

// Starts the child with the pipes' far ends as its standard streams. Returns posix_spawn's result.
int Spawn(const ChildRun& run, int in, int out, int err, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  if (run.input_fd >= 0) posix_spawn_file_actions_adddup2(&actions, run.input_fd, 3);
  // Descriptors that other threads opened without close-on-exec stay out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, run.input_fd >= 0 ? 4 : 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGXCPU}) sigaddset(&defaults, signal);
  // An empty mask is needed because the child would otherwise inherit the SIGPIPE block that
  // RunChild holds while spawning.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const std::string& arg : run.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The pointers refer into run.argv's strings, which outlive the spawn.
  const int result = SpawnRecorded(pid, argv[0], run.search_path, &actions, &attributes, argv.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

// Appends what is ready on `fd` to `into` (at most `keep` bytes in all; the rest is read and dropped).
// Returns false at the end of the stream.
bool Drain(int fd, std::string& into, std::size_t keep, bool* over) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // For example, with keep 64, 60 bytes already kept and 10 read, room is 4: 4 bytes are
      // appended and *over is set.
      const std::size_t room = into.size() < keep ? keep - into.size() : 0;
      into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      if (static_cast<std::size_t>(n) > room && over != nullptr) *over = true;
      continue;
    }
    if (n == 0) return false;
    // EAGAIN means nothing more is ready yet, so the pipe stays open; any other error is treated
    // like the end of the stream.
    return errno == EAGAIN || errno == EINTR;
  }
}

}  // namespace

ChildOutcome RunChild(const ChildRun& run) {
  ChildOutcome outcome;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // For `in` the program keeps the write end (1); for `out` and `err` it keeps the read end (0).
  if (!MakePipe(in, 1) || !MakePipe(out, 0) || !MakePipe(err, 0)) {
    outcome.spawn_error = errno;
    for (int* ends : {in, out, err}) CloseIfOpen(ends[0]), CloseIfOpen(ends[1]);
    return outcome;
  }
  pid_t pid = -1;
  // This is constructed before the spawn and destroyed only after waitpid, so every write to the
  // child's input is covered.
  const SigpipeBlocked sigpipe_blocked;
  outcome.spawn_error = Spawn(run, in[0], out[1], err[1], &pid);
  // The child's ends must close here, or the output pipes would never report end of stream after
  // the child exits.
  CloseIfOpen(in[0]);
  CloseIfOpen(out[1]);
  CloseIfOpen(err[1]);
  if (outcome.spawn_error != 0) {
    for (int* ends : {in, out, err}) CloseIfOpen(ends[0]), CloseIfOpen(ends[1]);
    return outcome;
  }

  const auto start = std::chrono::steady_clock::now();
  std::size_t written = 0;
  // With nothing to feed, standard input closes at once and the child sees end of file
  // immediately.
  if (run.input.empty()) CloseIfOpen(in[1]);
  while (out[0] >= 0 || err[0] >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    for (const auto& [fd, events] :
         {std::pair<int, short>{in[1], POLLOUT}, {out[0], POLLIN}, {err[0], POLLIN}}) {
      if (fd >= 0) fds[count++] = {fd, events, 0};
    }
    int wait_ms = -1;
    if (run.time_limit > 0) {
      const double left =
          run.time_limit - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (left <= 0) {
        outcome.timed_out = true;
        break;
      }
      // The +1 ms keeps the truncated wait from waking just short of the limit: 2.5 s left gives
      // 2501 ms.
      wait_ms = static_cast<int>(left * 1000) + 1;
    }
    if (run.interrupted) {
      if (run.interrupted()) {
        outcome.interrupted = true;
        break;
      }
      // With a 5 s limit this gives min(5001, 50) = 50 ms, so `interrupted` is asked at least that
      // often.
      wait_ms = wait_ms < 0 ? kInterruptPollMs : std::min(wait_ms, kInterruptPollMs);
    }
    // Any poll error other than EINTR leaves the loop without a kill, and waitpid then waits for
    // the child to end.
    if (poll(fds, count, wait_ms) < 0 && errno != EINTR) break;
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == in[1]) {
        const ssize_t n = write(in[1], run.input.data() + written, run.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // Input also closes on a hard error such as EPIPE from a child that has exited, because
        // SIGPIPE is blocked.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == run.input.size()) CloseIfOpen(in[1]);
      } else if (fds[k].fd == out[0]) {
        if (!Drain(out[0], outcome.output, run.output_limit, &outcome.too_much_output)) CloseIfOpen(out[0]);
      } else if (!Drain(err[0], outcome.errors, kKeptErrors, nullptr)) {
        CloseIfOpen(err[0]);
      }
    }
    if (outcome.too_much_output) break;
  }
  // The kill must come before waitpid, which would otherwise wait for a child that may never end.
  if (outcome.timed_out || outcome.too_much_output || outcome.interrupted) kill(pid, SIGKILL);
  for (int* ends : {in, out, err}) CloseIfOpen(ends[0]), CloseIfOpen(ends[1]);
  while (waitpid(pid, &outcome.status, 0) < 0 && errno == EINTR) {
  }
  ForgetChild(pid);
  return outcome;
}

// The timeout and output cases are checked first, because their status only shows the SIGKILL sent
// by RunChild. SIGXCPU is checked before other signals.
std::string ChildEnding(const ChildOutcome& outcome, double time_limit) {
  char text[160];
  if (outcome.timed_out) {
    std::snprintf(text, sizeof text, "did not finish within %g s", time_limit);
  } else if (outcome.too_much_output) {
    std::snprintf(text, sizeof text, "wrote more than it may");
  } else if (WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == SIGXCPU) {
    std::snprintf(text, sizeof text, "was stopped at its limit of processor time");
  } else if (WIFSIGNALED(outcome.status)) {
    const int signal = WTERMSIG(outcome.status);
    std::snprintf(text, sizeof text, "crashed (signal %d, %s)", signal, strsignal(signal));
  } else if (WIFEXITED(outcome.status)) {
    std::snprintf(text, sizeof text, "ended with status %d", WEXITSTATUS(outcome.status));
  } else {
    std::snprintf(text, sizeof text, "ended abnormally");
  }
  return text;
}

}  // namespace tarnix
