// The instrument of a run: a file in the instr.txt format, or the built-in defaults, with the tube's
// lines from an anode preset if one is named.
#ifndef TARNIX_DATAFILES_LOAD_INSTRUMENT_H_
#define TARNIX_DATAFILES_LOAD_INSTRUMENT_H_

#include <string>
#include <vector>

#include "tarnix/tarnix.h"

namespace tarnix {

struct InstrumentChoice {
  std::string file;   // an instrument file named on the command line; empty: instr.txt if there is one
  std::string anode;  // an anode preset for lines 1 to 4; empty: none
};

// Where a run's instrument came from, and what is doubtful about it.
struct LoadedInstrument {
  std::string source;                 // for a result file's header
  std::string file;                   // the instrument file whose lines messages name (instr.txt if none)
  std::vector<std::string> warnings;  // one sentence per finding, without "Warning: "
};

// Fills `params` as `choice` says. The warnings name each doubtful finding: a line without a number,
// the built-in defaults in use, a value outside the range of real instruments. Ends the run through
// FatalError when a named file cannot be read, on a line that names its parameter or writes a decimal
// comma, and on values no instrument has.
LoadedInstrument LoadInstrument(const InstrumentChoice& choice, Instrument& params);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_LOAD_INSTRUMENT_H_
