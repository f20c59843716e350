// The multi-component K-alpha emission spectra of the common tube anodes, as published: each component's
// photon energy, Lorentzian width and intensity. The preset files examples/anodes/<name>.spectrum and the
// table of docs/user-guide.md ("Emission spectra") hold the same values.
#ifndef TARNIX_INSTRUMENT_EMISSION_PRESETS_H_
#define TARNIX_INSTRUMENT_EMISSION_PRESETS_H_

#include <string>
#include <vector>

#include "tarnix/tarnix.h"

namespace tarnix {

// h c in eV Angstrom: exact in the SI since 2019.
constexpr double kPlanckTimesLightEvAngstrom = 12398.419843320026;

// One component as published: its photon energy and Lorentzian full width at half maximum (eV), and its
// intensity, either the Lorentzian's peak height or its integrated intensity (as the preset says).
struct PublishedComponent {
  double energy;
  double lorentz_fwhm;
  double intensity;
};

struct EmissionPreset {
  const char* name;    // "Cu-4": the anode and the number of components
  const char* source;  // where the values were published
  bool peak_heights;   // the intensities are peak heights (true) or integrated intensities (false)
  std::vector<PublishedComponent> components;
};

// Cr-7, Fe-7, Co-7, Cu-4, Mo-2, in the order of their atomic numbers.
const std::vector<EmissionPreset>& EmissionPresets();

// The preset named `name` (case-insensitive), or nullptr.
const EmissionPreset* FindEmissionPreset(const std::string& name);

// A published component as Tarnix takes it: wavelength h c / E (Angstrom), the Lorentzian width converted to
// wavelength at its centre, lambda W / E, and as weight the integrated intensity (a Lorentzian's is pi/2
// times its peak height times its full width; the constant factor drops out when the weights are
// normalised, so a peak height gives height times width).
EmissionComponent FromEnergy(double energy, double lorentz_fwhm, double intensity, bool peak_height,
                             double gauss_fwhm = 0.0);

// The preset's components as Tarnix takes them.
std::vector<EmissionComponent> PresetComponents(const EmissionPreset& preset);

}  // namespace tarnix

#endif  // TARNIX_INSTRUMENT_EMISSION_PRESETS_H_
