// instr.txt: the eleven instrument parameters, one per line, each with a default (the order and the
// defaults are those of tarnix::Instrument and of kParameterLines).
#ifndef TARNIX_DATAFILES_INSTRUMENT_FILE_H_
#define TARNIX_DATAFILES_INSTRUMENT_FILE_H_

#include <cstdio>
#include <string>
#include <vector>

#include "datafiles/text_line.h"
#include "tarnix/tarnix.h"

namespace tarnix {

// What reading an instrument file found, for the transcript.
struct InstrumentReading {
  bool file_read = false;             // false: no file could be read, every parameter has its default
  std::vector<std::string> warnings;  // one sentence per doubtful line, without "Warning: "
  bool given[11] = {};                // whether line i + 1 set its parameter (a number, or none: 0)
  // How many of the eleven lines the file holds, empty ones included: an empty line keeps its built-in
  // value by choice, a file that ends before a line gives nothing there.
  int lines_held = 0;
  // For a file read none of whose eleven lines holds anything (a line that is not a number is warned of)
  // and that holds NUL bytes, why: "holds NUL bytes and no number"; else null. An empty file and one of
  // empty lines keep every built-in value, as no file does.
  const char* nothing_given = nullptr;
  // The values given by name on the lines after the eleventh ("sample_length = 15"), in file order.
  std::vector<std::string> named_given;
  // The text of a "spectrum = ..." line (a preset's name or a spectrum file), and its line; empty: none.
  std::string spectrum;
  int spectrum_line = 0;
};

// Fills `params` from the file at `path`. A missing or unreadable file gives every parameter its default.
// A line that holds no number sets its field to 0 (the value before reading), and is reported among the
// warnings; with `strict` it ends the run through FatalError instead, naming the line (a comment line
// would move every later value to the wrong parameter). A line that names its parameter ("axial = 2.5")
// or writes its number with a decimal comma ("1,42e-4") ends the run through FatalError: read by the line
// rule it would set a wrong value without a trace.
//
// After the eleventh line the file is read by whole lines (the rest of a line longer than a piece is never
// a line of its own, there or after the eleventh): a line "name = value" whose name is one of
// NamedParameters() sets that value (the last such line wins), and "spectrum = TEXT" names the emission
// spectrum; every other text there is a comment, but a near miss of a known name (within two letters, another
// spelling such as "zero-error" or "zero error", a common synonym, ':' for '=' or no '=') is warned of and
// ignored. A known name with a value that is not a number, or on a line longer than 4096 bytes, ends the
// run through FatalError. Every line, comments included, must be UTF-8 (a character split between two
// pieces of a long line is checked whole); a line that is not ends the run through FatalError.
InstrumentReading ReadInstrumentFile(Instrument& params, const char* path = "instr.txt", bool strict = false);

// What one line of the file held.
enum class ParameterLineContent {
  kNothing,   // an empty or missing line (advance below 3): the default is set
  kNumber,    // the line's leading number is stored
  kNoNumber,  // the field is left unchanged
};

// Reads one line for one parameter into `line` and sets *field by the line rule.
ParameterLineContent ReadParameterLine(std::FILE* file, double* field, double default_value, TextLine* line);

// Writes `instrument` as an instrument file that ReadInstrumentFile reads back to the same values: line i
// holds the value of parameter i in the shortest text that reads back as the same double, then the
// parameter's name; the values given by name that are not 0 follow as "name = value" lines, and the
// spectrum's name as "spectrum = NAME" when it has one (a spectrum file's by its absolute path, since the
// file is read relative to its own directory); `notes` follow, a control character in one
// made '?'. Written atomically: `path` is either replaced whole or left as it was. Ends through
// FatalError, with the system's reason, when it cannot be written.
void WriteInstrumentFile(const std::string& path, const Instrument& instrument,
                         const std::vector<std::string>& notes);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_INSTRUMENT_FILE_H_
