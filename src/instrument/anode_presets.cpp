#include "instrument/anode_presets.h"

#include <strings.h>

#include <cmath>

namespace tarnix {

// Main Lorentzian components of the lines (see docs/user-guide.md for the sources). The K-alpha-1
// wavelength is that of the strongest component of the tube's shipped emission spectrum (hc over its
// energy: Hoelzer et al. for Cr, Fe, Co and Cu, Mendenhall et al. for Mo), so that a calibration or a size
// made with the preset uses the reference line the spectrum's runs use. The shift stays the International
// Tables' ratio lambda(K-alpha-2) / lambda(K-alpha-1) - 1 that corrections have always used; the
// wavelength enters no correction. Widths: Lorentzian half-width over the line energy.
const AnodePreset kAnodePresets[5] = {
    {"Cr", 2.2896968, 1.35e-4, 0.324, 0.001699, 7.1e-5}, {"Fe", 1.9359983, 1.26e-4, 0.339, 0.002035, 6.9e-5},
    {"Co", 1.7889841, 1.30e-4, 0.342, 0.002158, 4.4e-5}, {"Cu", 1.5405903, 1.42e-4, 0.341, 0.002480, 2.4e-5},
    {"Mo", 0.70931655, 1.83e-4, 0.336, 0.006039, 0.0},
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
