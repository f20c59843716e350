// NAME.tarnix.lines.csv: the fitted lines of a corrected pattern, one row per line, and the size and
// strain they give.
#ifndef TARNIX_DATAFILES_LINES_FILE_H_
#define TARNIX_DATAFILES_LINES_FILE_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "datafiles/atomic_file.h"
#include "tarnix/tarnix.h"

namespace tarnix {

// What the lines of a corrected pattern are asked for.
struct LinesRequest {
  LineOptions lines;
  double wavelength = 0.0;  // K-alpha-1, Angstrom; 0: from the scan's file or the instrument's K-alpha lines
  double scherrer = 1.0;
  SizeStrainModel model = SizeStrainModel::kVoigt;
};

// The lines of one corrected pattern, and size and strain when they can be had.
struct LinesOutcome {
  LineTable table;
  std::optional<SizeStrain> wh;
  std::vector<std::string> warnings;  // the table's, the analysis's, and why there is none
};

// The wavelength for size and strain: the one given (> 0), else the scan's file's K-alpha-1, else the
// reference wavelength of the instrument's emission spectrum when it is a preset, else that of the anode
// whose K-alpha lines the instrument holds (its K-alpha-2 shift within 0.1 %); 0 when none is known.
double LinesWavelength(double given, const std::optional<double>& scan_kalpha1, const Instrument& instrument);

// The same wavelength with where it came from: `source` reads "given", "the scan's file", "the emission
// spectrum Cu-4" or "the Cu anode preset" (empty when none is known); `from_preset` is true for the last
// two, whose value is the tube's, not a measurement of this instrument's.
struct ChosenWavelength {
  double value = 0.0;
  std::string source;
  bool from_preset = false;
};
ChosenWavelength ChooseWavelength(double given, const std::optional<double>& scan_kalpha1,
                                  const Instrument& instrument);

// Fits the lines of `correction` (at the reflections of request.lines.cell when it holds one, placed by
// `wavelength`) and, with a wavelength, takes size and strain from them. Never throws for what the
// pattern holds: too few lines, no wavelength, or a correction by the built-in tube's lines
// (`built_in_tube`: its lines are then not the sample's, and are not fitted) is a warning; a cell without
// a wavelength ends through FatalError. A fit that lasts gives
// `progress`, when there is one, a line such as "fitting lines: 40 of 120 group fits done" every few
// seconds. Throws Error when request.lines.interrupted says so.
LinesOutcome AnalyseLines(const Correction& correction, const LinesRequest& request, double wavelength,
                          bool built_in_tube, const std::function<void(const std::string&)>& progress = {});

// Whether `warnings` (the instrument's, BuiltInValueWarnings) say the tube's lines are the built-in ones.
bool BuiltInTube(const std::vector<Warning>& warnings);

// The lines printed on standard error after a pattern's result: the summary, the lines left out, and the
// refined cell ("cell: a = ...") when there is one.
std::vector<std::string> LinesReport(const LinesOutcome& outcome);

// The columns of a lines file, in their order, with their units in their names.
const std::vector<std::string>& LineColumns();

// The names of a line's flags joined by '+' ("narrow+at_end"), empty for none.
std::string FlagNames(unsigned flags);

// The plain Williamson-Hall result as one line: "plain Williamson–Hall on total breadths, for comparison
// only: size = ..., strain = ...".
std::string PlainSummary(const SizeStrain& wh);

// Writes `#` lines that say what the file holds (`source` names the pattern; the outcome's size and strain,
// when there are any, add their summaries and the lines left out, then the refined cell when there is one;
// its warnings follow), a line of the column names, then one row per line, into a finished StagedFile the
// caller commits. The note column is quoted; the hkl column, last, is empty without a cell. Ends through
// FatalError, with the system's reason, when it cannot be written.
StagedFile StageLinesFile(const std::string& path, const std::string& source, const LinesOutcome& outcome);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_LINES_FILE_H_
