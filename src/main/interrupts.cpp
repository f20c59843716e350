#include "main/interrupts.h"

#include <signal.h>

#include <thread>

#include "datafiles/run_cleanup.h"

namespace tarnix {

void HandleInterrupts() {
  signal(SIGPIPE, SIG_IGN);
  static sigset_t interrupts;
  sigemptyset(&interrupts);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signal);
  pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
  // Cleaning up in a thread of its own, not in a signal handler, may take locks and call anything.
  std::thread([] {
    int signal = 0;
    while (sigwait(&interrupts, &signal) != 0) {
    }
    CleanUpAndExit(128 + signal);
  }).detach();
}

}  // namespace tarnix
