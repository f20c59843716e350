// Ctrl-C, kill and a closed terminal end a run cleanly.
#ifndef TARNIX_MAIN_INTERRUPTS_H_
#define TARNIX_MAIN_INTERRUPTS_H_

namespace tarnix {

// From here on SIGINT, SIGTERM and SIGHUP remove every temporary file the run has made, kill the programs
// it has started (readers, gnuplot) and end it with status 128 + the signal (130, 143, 129); results
// already in place stay. SIGPIPE is ignored: a program that ends before it has read its input is reported
// by its exit status. Call before any thread starts: the signals are blocked in the calling thread, whose
// later threads inherit that, and one thread of its own waits for them.
void HandleInterrupts();

}  // namespace tarnix

#endif  // TARNIX_MAIN_INTERRUPTS_H_
