// The five stages of a correction, one row each: everything that makes one stage differ from another.
// The stage routines (run_context.h) take a stage's row and never ask which stage it is; adding a stage
// means adding a row.
#ifndef TARNIX_DECONVOLUTION_STAGE_TABLE_H_
#define TARNIX_DECONVOLUTION_STAGE_TABLE_H_

#include <string>
#include <vector>

#include "deconvolution/instrument_parameters.h"

namespace tarnix {

// A line of the stage's heading that echoes a parameter: printf format with one %f.
struct EchoLine {
  const char* format;
  double InstrumentParameters::*field;
  // The format when the axial geometry gives the value (it says so), or nullptr: always `format`.
  const char* geometry_format = nullptr;
};

// A parameter the stage uses, as messages name it: an input field by its line of the instrument file, a
// derived ratio by its name and the lines of its numerator and of the goniometer radius.
struct StageParameter {
  double InstrumentParameters::*field;
  double Instrument::*line;  // the input field named by its line: the field itself, or a ratio's numerator
  const char* name;          // a derived ratio's name; nullptr for an input field
};

struct StageRow {
  int number;                  // 1 to 5, in the order the stages run
  const char* heading;         // the transcript's first line of the stage
  std::vector<EchoLine> echo;  // the parameter lines that follow it
  // Whether the stage runs: one of its deciding parameters is not exactly zero.
  bool (*runs)(const InstrumentParameters& p);
  // The stage's scale u(2theta), on which its aberration has the same shape at every angle, and its
  // reciprocal slope d(2theta)/du, the width conversion factor; angles 2-theta in degrees.
  double (*scale)(const InstrumentParameters& p, double angle);
  double (*slope)(const InstrumentParameters& p, double angle);
  // How far beyond the last point the classic method extends the pattern, in the unit of the scale.
  double (*extension)(const InstrumentParameters& p);
  // The Fourier transform of the stage's aberration profile on its scale at frequency f, with the
  // positive exponent (see src/instrument).
  void (*transform)(const InstrumentParameters& p, double f, double* re, double* im);
  // A factor of the transform whose inverse is a long train of echoes (the K-alpha doublet, or a spectrum's
  // K-alpha-2 group: Kalpha-2's echo is answered by echoes ever further on), which the filtered method
  // divides out over the whole grid rather than window by window; or nullptr.
  void (*echo_train)(const InstrumentParameters& p, double f, double* re, double* im);
  // The parameters the scale and the transform use; a stage refuses to run when one is not finite.
  std::vector<StageParameter> parameters;
  // Further refusals of the stage's parameters (FatalError), or nullptr. `file` names the instrument file.
  void (*check)(const InstrumentParameters& p, const char* file);
  // The refusal of an extension width too small to extend the pattern, when the stage can say why
  // better than the generic message; or nullptr.
  void (*refuse_extension)(double ext, const char* file);
  // The variance the stage adds to the specific widths when it says so itself, the same at every angle
  // (W^2 of a Gaussian exp(-(x/W)^2) in degrees 2-theta); nullptr: from the instrument transform at the
  // highest frequency of the grid.
  double (*specific_variance)(const InstrumentParameters& p);
  // Lines of the stage's heading that say what takes the place of echoed parameters, or nullptr.
  std::vector<std::string> (*notes)(const InstrumentParameters& p) = nullptr;
};

// The stages in the order they run.
const std::vector<StageRow>& Stages();

// The row of stage `number` (1 to 5).
const StageRow& Stage(int number);

}  // namespace tarnix

#endif  // TARNIX_DECONVOLUTION_STAGE_TABLE_H_
