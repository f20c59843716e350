// Cases for the warning of a misfitting instrument: forward-model patterns (the bundled example's lines,
// 20 to 120 degrees in steps of 0.02) made by one instrument and corrected by the same one or by a wrong
// one. tools/misfit_study.cpp reports the warning's rates over many noise realisations
// (docs/user-guide.md, "Warnings"); tests/deconvolution/misfit_check_test.cpp asserts them on a few.
#ifndef TARNIX_TOOLS_MISFIT_CASES_H_
#define TARNIX_TOOLS_MISFIT_CASES_H_

#include <string>
#include <vector>

#include "method_study.h"
#include "tarnix/tarnix.h"

namespace misfit_cases {

struct Case {
  std::string name;               // "<data>, corrected with <instrument>"
  method_study::Case truth;       // what made the pattern
  tarnix::Instrument correction;  // what corrects it
  bool wrong;                     // whether `correction` is not `truth`'s instrument
};

// The bundled example's instrument (Cu lines, the default geometry) and a real diffractometer (Cu lines,
// Soller slits of 0.02 rad, a 1/4 degree divergence slit, 240 mm, a 0.1 mm receiving slit, a 0.04 mm
// source), each corrected with itself, with Mo's lines, with Co's lines (the example) or with the built-in
// geometry (the real one).
std::vector<Case> Cases();

struct Outcome {
  int warned = 0;              // realisations the warning fired on
  std::vector<double> misfit;  // Report::misfit of each realisation
};

// The pattern of `c` with its highest point at `height` counts and counting noise from seeds `first` to
// `last`, corrected by `method`. The noise-free pattern of each data set and height is made once (not
// thread-safe).
Outcome Run(const Case& c, double height, const std::string& method, int first, int last);

}  // namespace misfit_cases

#endif  // TARNIX_TOOLS_MISFIT_CASES_H_
