// A calibration standard's file: its cubic cell or its spacings, and its own size broadening.
#ifndef TARNIX_DATAFILES_STANDARD_FILE_H_
#define TARNIX_DATAFILES_STANDARD_FILE_H_

#include <string>

#include "tarnix/tarnix.h"

namespace tarnix {

// The standard `name_or_path` names: a built-in one (LaB6, Si, CeO2, any case) or a file of
// "name = value" lines ('#' starts a comment):
//     name = my corundum        (optional; else the file's name)
//     a = 4.1568                (a cubic cell's edge, Angstrom) and
//     lattice = P               (P, I, F or diamond), or instead one line per spacing:
//     d = 2.5511                (Angstrom; as many as there are lines)
//     size = 2000               (optional: the crystallites' volume-weighted size, nm)
// Ends the run through FatalError, naming the line, on a file that cannot be read, an unknown name, a
// value that is not a number, or a file that gives neither a cell nor spacings.
Standard LoadStandard(const std::string& name_or_path);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_STANDARD_FILE_H_
