// instr.txt: the eleven instrument parameters, one per line, each with a default.
#ifndef TARNIX_DATAFILES_INSTRUMENT_FILE_H_
#define TARNIX_DATAFILES_INSTRUMENT_FILE_H_

#include <cstdio>
#include <string>
#include <vector>

#include "datafiles/records.h"
#include "datafiles/text_line.h"

namespace tarnix {

// Built-in values of the eleven lines of instr.txt, in file order.
struct ParameterDefaults {
  static constexpr double kalpha1_width = 0.0;
  static constexpr double kalpha2_fraction = 0.5;
  static constexpr double kalpha2_shift = 0.00248;
  static constexpr double kalpha2_extra_width = 6e-05;
  static constexpr double axial_divergence = 2.5;
  static constexpr double equatorial_angle = 1.0;
  static constexpr double gonio_radius = 185.0;
  static constexpr double source_width = 0.0;
  static constexpr double receiving_slit_width = 0.0;
  static constexpr double sample_width = 20.0;
  static constexpr double penetration_depth = 0.0;
};

// One line of instr.txt: the field it sets, its default and its name in messages.
struct ParameterLine {
  double InstrumentParameters::*field;
  double default_value;
  const char* name;
};

// The eleven lines, in file order (element i is line i + 1).
extern const ParameterLine kParameterLines[11];

// The number (1 to 11) of the line of instr.txt that sets `field`.
int ParameterLineNumber(double InstrumentParameters::*field);

// What reading an instrument file found, for the transcript.
struct InstrumentReading {
  bool file_read = false;             // false: no file could be read, every parameter has its default
  std::vector<std::string> warnings;  // one sentence per doubtful line, without "Warning: "
};

// Fills `params` from the file at `path` and computes the derived fields. A missing or unreadable
// file gives every parameter its default. `params` is expected fresh (all zero): a line that holds no
// number leaves its field as it was, and is reported among the warnings. A line that names its
// parameter ("axial = 2.5") or writes its number with a decimal comma ("1,42e-4") ends the run through
// FatalError: read by the line rule it would set a wrong value without a trace.
InstrumentReading ReadInstrumentFile(InstrumentParameters& params, const char* path = "instr.txt");

// What one line of the file held.
enum class ParameterLineContent {
  kNothing,   // an empty or missing line (advance below 3): the default is set
  kNumber,    // the line's leading number is stored
  kNoNumber,  // the field is left unchanged
};

// Reads one line for one parameter into `line` and sets *field by the line rule.
ParameterLineContent ReadParameterLine(std::FILE* file, double* field, double default_value, TextLine* line);

// Parameter values of no real instrument, one sentence each (without "Warning: "), in line order.
// The ranges are those the README lists.
std::vector<std::string> ImplausibleParameters(const InstrumentParameters& params, const char* path);

// Ends the run through FatalError on a value with which no instrument exists and the instrument
// transform has no meaning: a K_alpha_2 fraction outside [0, 1) or a negative line width.
void RefuseImpossibleParameters(const InstrumentParameters& params, const char* path);

// The derived fields from the input fields, in their order of dependence.
void ComputeDerivedParameters(InstrumentParameters& params);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_INSTRUMENT_FILE_H_
