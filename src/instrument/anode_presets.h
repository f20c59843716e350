// The X-ray lines of the common tube anodes: lines 1 to 4 of an instrument file.
#ifndef TARNIX_INSTRUMENT_ANODE_PRESETS_H_
#define TARNIX_INSTRUMENT_ANODE_PRESETS_H_

#include <string>

#include "tarnix/tarnix.h"

namespace tarnix {

// One tube's K-alpha lines. The preset files examples/anodes/<name>.txt and the table of docs/user-guide.md
// ("Anode presets") hold the same values.
struct AnodePreset {
  const char* name;           // the element symbol: Cr, Fe, Co, Cu, Mo
  double kalpha1_wavelength;  // Angstrom
  double kalpha1_width;
  double kalpha2_fraction;
  double kalpha2_shift;
  double kalpha2_extra_width;
};

extern const AnodePreset kAnodePresets[5];

// The preset of the anode named `name` (as in kAnodePresets, case-insensitive), or nullptr.
const AnodePreset* FindAnodePreset(const std::string& name);

// The preset whose K-alpha-1 wavelength lies within 0.1 % of `kalpha1` (Angstrom), or nullptr: the
// wavelengths the common tables give for one anode differ by a few parts in 10^5, those of neighbouring
// anodes by more than 10 %.
const AnodePreset* FindAnodePresetByWavelength(double kalpha1);

// Sets lines 1 to 4 of `instrument` from `preset`.
void ApplyAnodePreset(const AnodePreset& preset, Instrument& instrument);

}  // namespace tarnix

#endif  // TARNIX_INSTRUMENT_ANODE_PRESETS_H_
