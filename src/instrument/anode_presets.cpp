#include "instrument/anode_presets.h"

#include <strings.h>

#include <cmath>

namespace tarnix {

// Main Lorentzian components of the lines; wavelengths from the International Tables, Vol. C, Table
// 4.2.2.1 (see docs/user-guide.md for the sources). Shift: lambda(K-alpha-2) / lambda(K-alpha-1) - 1; widths:
// Lorentzian half-width over the line energy.
const AnodePreset kAnodePresets[5] = {
    {"Cr", 2.28962, 1.35e-4, 0.324, 0.001699, 7.1e-5}, {"Fe", 1.93597, 1.26e-4, 0.339, 0.002035, 6.9e-5},
    {"Co", 1.78892, 1.30e-4, 0.342, 0.002158, 4.4e-5}, {"Cu", 1.54051, 1.42e-4, 0.341, 0.002480, 2.4e-5},
    {"Mo", 0.70926, 1.83e-4, 0.336, 0.006039, 0.0},
};

const AnodePreset* FindAnodePreset(const std::string& name) {
  for (const AnodePreset& preset : kAnodePresets) {
    if (strcasecmp(preset.name, name.c_str()) == 0) return &preset;
  }
  return nullptr;
}

const AnodePreset* FindAnodePresetByWavelength(double kalpha1) {
  for (const AnodePreset& preset : kAnodePresets) {
    if (std::fabs(kalpha1 / preset.kalpha1_wavelength - 1) < 1e-3) return &preset;
  }
  return nullptr;
}

void ApplyAnodePreset(const AnodePreset& preset, Instrument& params) {
  params.kalpha1_width = preset.kalpha1_width;
  params.kalpha2_fraction = preset.kalpha2_fraction;
  params.kalpha2_shift = preset.kalpha2_shift;
  params.kalpha2_extra_width = preset.kalpha2_extra_width;
}

}  // namespace tarnix
