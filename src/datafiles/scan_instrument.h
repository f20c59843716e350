// The instrument for one scan: the run's instrument with what the scan's own file states about the
// measurement in place of the values that nothing else gave.
#ifndef TARNIX_DATAFILES_SCAN_INSTRUMENT_H_
#define TARNIX_DATAFILES_SCAN_INSTRUMENT_H_

#include <string>
#include <vector>

#include "datafiles/load_instrument.h"
#include "datafiles/scan_file.h"
#include "tarnix/tarnix.h"

namespace tarnix {

struct ScanInstrument {
  Instrument instrument;
  ValueSource source[11] = {};
  std::string stated[11];  // for a value taken from the scan's file: what of the file gave it
  // A value the file states that the command line or the instrument file overrides by more than rounding
  // (0.5 %), naming both; a file measured with another tube than --anode or a preset spectrum names.
  std::vector<std::string> warnings;
  // Findings that do not depend on the file, said once for a whole batch: --anode over the file's tube,
  // the file's conventional K-alpha-2 ratio not taken.
  std::vector<std::string> run_warnings;
};

// The instrument for a scan of the file `name` whose header is `header`, from the run's instrument
// `base` whose values came from `loaded`. Taken from the header where `loaded` has the built-in value:
// lines 2 and 3 from the wavelengths and their intensity ratio (fraction = ratio / (1 + ratio), shift =
// lambda2 / lambda1 - 1), lines 1 and 4 from the anode preset whose K-alpha-1 wavelength is the file's,
// line 5 from the Soller slits, line 6 from a fixed divergence slit, line 7 from the goniometer radius,
// and line 9 from the receiving slit (in the file's millimetres, so only when the radius is the file's
// too).
ScanInstrument InstrumentForScan(const Instrument& base, const LoadedInstrument& loaded,
                                 const ScanHeader& header, const std::string& name);

// Whether nothing describes the instrument of `scan`: no instrument file was read, no anode preset or
// emission spectrum was named, no axial geometry given, and the scan's file states none of the eleven
// values. A calibration refuses to start from the built-in values alone (see NoInstrumentText).
bool NothingDescribesInstrument(const LoadedInstrument& loaded, const ScanInstrument& scan);

// The reason given for that refusal, naming how `front_end` gives an instrument.
std::string NoInstrumentText(const std::string& scan_name, bool python);

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_SCAN_INSTRUMENT_H_
