// PANalytical XRDML, read with libxml2: every scan along 2-theta, with the wavelengths, the goniometer
// radius, the slits and the counting time the file states.
#ifndef TARNIX_DATAFILES_XRDML_FILE_H_
#define TARNIX_DATAFILES_XRDML_FILE_H_

#include <string>

#include "datafiles/scan_file.h"

namespace tarnix {

// The scans of the XRDML document `text`; `name` names the file in messages. Ends through FatalError
// when the text is not well-formed XML (or nests deeper than 256 elements), is not an XRDML document,
// holds a scan along another axis than 2-theta (Omega, Phi, ...; a Gonio or 2Theta-Omega scan is one
// along 2-theta), a scan whose 2-theta positions do not match its counts in number, or no scan. The
// parser fetches nothing from the network and substitutes no entities.
ScanFile ReadXrdml(const std::string& text, const std::string& name);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_XRDML_FILE_H_
