// The instrument of a run: a file in the instr.txt format, or the built-in defaults, with the tube's
// lines from an anode preset if one is named.
#ifndef TARNIX_DATAFILES_LOAD_INSTRUMENT_H_
#define TARNIX_DATAFILES_LOAD_INSTRUMENT_H_

#include <functional>
#include <string>
#include <vector>

#include "tarnix/tarnix.h"

namespace tarnix {

struct InstrumentChoice {
  std::string file;   // an instrument file named on the command line; empty: instr.txt if there is one
  std::string anode;  // an anode preset for lines 1 to 4; empty: none
  // An emission spectrum (a preset's name or a spectrum file) in place of lines 1 to 4, over the instrument
  // file's "spectrum = ..." line; empty: the file's, if any.
  std::string spectrum;
  // A line of the file that holds no number is refused rather than warned of (with -i FILE, and for
  // PATTERN files, where no transcript shows the values).
  bool strict = false;
  // Whether the warnings say that built-in values are in use. A batch says it per file instead, after the
  // file's own header has given what it states.
  bool warn_of_built_in_values = true;
  // The aberrations the run corrects: built-in values of lines no chosen stage uses are not warned of.
  unsigned aberrations = kAllAberrations;
  // Asked now and then while a spectrum file is read; when it returns true, the reading ends through
  // FatalError. None: never.
  std::function<bool()> interrupted;
};

// Where an instrument value came from, in the order in which one overrides another: the command line
// over the instrument file over what a scan's file states over the built-in value.
enum class ValueSource { kBuiltIn, kScanHeader, kInstrumentFile, kCommandLine };

// Where a run's instrument came from, and what is doubtful about it.
struct LoadedInstrument {
  std::string source;                 // for a result file's header
  std::string file;                   // the instrument file whose lines messages name (instr.txt if none)
  bool file_read = false;             // whether `file` was read
  std::string anode;                  // the preset of --anode, as named in the preset table; empty: none
  // Where the emission spectrum was named ("--spectrum", "line 12 of instr.txt"); empty: none.
  std::string spectrum_source;
  ValueSource line_source[11] = {};   // where each of the eleven values came from
  int file_lines = 0;                 // how many of the eleven lines `file` holds, empty ones included
  // Whether the file is held to its format (-i FILE, PATTERN runs) and gives no axial geometry by name:
  // there, a file whose lines 5 to 11 are all empty (an anode preset as shipped) is said to leave the
  // geometry built in.
  bool strict = false;
  std::vector<std::string> warnings;  // one sentence per finding, without "Warning: "
};

// Fills `params` as `choice` says. The warnings name each doubtful finding: a line without a number,
// the built-in defaults in use, a value outside the range of real instruments. Ends the run through
// FatalError when a named file cannot be read, on a line that names its parameter or writes a decimal
// comma (and with `strict` on a line without a number), and on values no instrument has.
LoadedInstrument LoadInstrument(const InstrumentChoice& choice, Instrument& params);

// The aberrations each of the eleven lines describes: the tube's lines K-alpha (line 1 the K-alpha-1 width,
// lines 2 to 4 the K-alpha-2 line too), the radius every geometric one, whose widths it scales.
unsigned LineAberrations(int line);

// The warnings that built-in values are in use, for an instrument whose values came from `sources` and
// `loaded`, of values that a stage of `aberrations` uses: without an instrument file, one about the tube's
// lines (lines 1 to 4, with the built-in K-alpha-2 fraction of 0.5), or one about the geometry when the
// tube's lines were given (by --anode or the scan's file); with a file that ends before its eleventh line,
// one that names each value it leaves built in. An empty line keeps its built-in value by choice and is
// not warned of. Advice names options as `front_end` does. Category kInstrument.
std::vector<Warning> BuiltInValueWarnings(const ValueSource (&sources)[11], const LoadedInstrument& loaded,
                                          unsigned aberrations = kAllAberrations,
                                          FrontEnd front_end = FrontEnd::kCommandLine);

// The aberrations whose built-in values are worth a warning: those chosen, without the tube's lines when
// `instrument` has an emission spectrum in their place.
unsigned AberrationsWithBuiltInValues(const Instrument& instrument, unsigned aberrations);

// How a value's source reads in a result's header: "built-in", "instr.txt", "--anode Cu", or `header`
// (which says what of the scan's file gave it).
std::string SourceText(ValueSource source, const LoadedInstrument& loaded, const std::string& header);

// The directory of the anode presets: share/tarnix/anodes beside the installed program (found from where
// the program is), or anodes beside the Python module pip installed, else examples/anodes of the source
// tree it was built from, else where it was to be installed.
std::string AnodePresetDirectory();

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_LOAD_INSTRUMENT_H_
