// tarnix calibrate: the instrument fitted to a measured standard, written as an instrument file.
#ifndef TARNIX_MAIN_CALIBRATE_COMMAND_H_
#define TARNIX_MAIN_CALIBRATE_COMMAND_H_

#include <cstdio>

namespace tarnix {

// Runs "tarnix calibrate STANDARD-SCAN --standard NAME|FILE [options]" (argv[0] is "calibrate"): reads the
// scan (through the file reader, as a PATTERN is read), the start instrument (-i FILE or instr.txt, the
// scan's own statements, --anode), fits the freed values and writes them with their errors and
// correlations as an instrument file (default <stem>.tarnix.instr.txt beside the scan), and with --plot
// a picture of the fit. Messages go to `err`. Returns the exit status: 0, 1 after a failure (three lines,
// no file written), 2 after a usage error.
int RunCalibrateCommand(int argc, const char* const* argv, std::FILE* err);

}  // namespace tarnix

#endif  // TARNIX_MAIN_CALIBRATE_COMMAND_H_
