#include "instrument/emission_presets.h"

#include <strings.h>

namespace tarnix {

const std::vector<EmissionPreset>& EmissionPresets() {
  // Hoelzer, Fritsch, Deutsch, Haertwig and Foerster, Phys. Rev. A 56, 4554 (1997), Table II: the K-alpha
  // lines of the 3d metals as sums of Lorentzians (E_i, W_i, and the peak heights I_i), as NIST's mass2
  // (calibration/fluorescence_lines.py) transcribes them. Fe: the published widths of K-alpha-22 and
  // K-alpha-23 (2.339 and 4.433 eV) are taken swapped, as NIST found them to match the paper's figure.
  // Mo: Mendenhall et al., J. Phys. B (2019) (PubMed Central PMC7043325), one Lorentzian per line with its
  // integrated intensity: K-alpha-1 showed no asymmetry to fit.
  static const std::vector<EmissionPreset> presets = {
      {"Cr-7",
       "Hoelzer et al., Phys. Rev. A 56, 4554 (1997), Table II",
       true,
       {{5414.874, 1.457, 822},
        {5414.099, 1.760, 237},
        {5412.745, 3.138, 85},
        {5410.583, 5.149, 45},
        {5418.304, 1.988, 15},
        {5405.551, 2.224, 386},
        {5403.986, 4.740, 36}}},
      {"Fe-7",
       "Hoelzer et al., Phys. Rev. A 56, 4554 (1997), Table II (K-alpha-22/23 widths swapped)",
       true,
       {{6404.148, 1.613, 697},
        {6403.295, 1.965, 376},
        {6400.653, 4.833, 88},
        {6402.077, 2.803, 136},
        {6391.190, 2.487, 339},
        {6389.106, 4.433, 60},
        {6390.275, 2.339, 102}}},
      {"Co-7",
       "Hoelzer et al., Phys. Rev. A 56, 4554 (1997), Table II",
       true,
       {{6930.425, 1.795, 809},
        {6929.388, 2.695, 205},
        {6927.676, 4.555, 107},
        {6930.941, 0.808, 41},
        {6915.713, 2.406, 314},
        {6914.659, 2.773, 131},
        {6913.078, 4.463, 43}}},
      {"Cu-4",
       "Hoelzer et al., Phys. Rev. A 56, 4554 (1997), Table II",
       true,
       {{8047.8372, 2.285, 957}, {8045.3672, 3.358, 90}, {8027.9935, 2.667, 334}, {8026.5041, 3.571, 111}}},
      {"Mo-2",
       "Mendenhall et al., J. Phys. B (2019), PMC7043325",
       false,
       {{17479.389, 6.389, 3331.119}, {17374.577, 6.3876, 1684.988}}},
  };
  return presets;
}

const EmissionPreset* FindEmissionPreset(const std::string& name) {
  for (const EmissionPreset& preset : EmissionPresets()) {
    if (strcasecmp(preset.name, name.c_str()) == 0) return &preset;
  }
  return nullptr;
}

EmissionComponent FromEnergy(double energy, double lorentz_fwhm, double intensity, bool peak_height,
                             double gauss_fwhm) {
  const double wavelength = kPlanckTimesLightEvAngstrom / energy;
  return {wavelength, peak_height ? intensity * lorentz_fwhm : intensity, wavelength * lorentz_fwhm / energy,
          wavelength * gauss_fwhm / energy};
}

std::vector<EmissionComponent> PresetComponents(const EmissionPreset& preset) {
  std::vector<EmissionComponent> components;
  for (const PublishedComponent& c : preset.components)
    components.push_back(FromEnergy(c.energy, c.lorentz_fwhm, c.intensity, preset.peak_heights));
  return components;
}

}  // namespace tarnix
