// Emission spectra: a preset's name or a spectrum file, resolved to the components the correction takes.
//
// A spectrum file is UTF-8 text. Everything after '#' on a line is a comment; empty lines are skipped. Two
// settings may come before the components, each on a line of its own:
//   unit = angstrom   the first column is the wavelength, in Angstrom (the default; any length unit, or
//                     wavelengths relative to one of them, serves as well: only ratios are used), and the
//                     widths are in the same unit
//   unit = eV         the first column is the photon energy in eV, the widths are in eV
//   weights = area    the second column is the component's integrated intensity (the default)
//   weights = height  the second column is the Lorentzian's peak height (as Hoelzer et al. publish them)
// Then one component per line: position, weight, Lorentzian full width at half maximum, and optionally the
// full width at half maximum of a Gaussian it is convolved with, separated by blanks.
#ifndef TARNIX_DATAFILES_SPECTRUM_FILE_H_
#define TARNIX_DATAFILES_SPECTRUM_FILE_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tarnix/tarnix.h"

namespace tarnix {

// The largest spectrum file read, in bytes, and the most components it may hold: a tube's lines take a
// handful of components, and each one costs every stage a transform of its own at every frequency.
constexpr long long kLargestSpectrumFile = 1 << 20;
constexpr std::size_t kMostSpectrumComponents = 1000;

// The components of the spectrum file at `path`, in file order. Ends the run through FatalError when the
// file cannot be read or is larger than kLargestSpectrumFile, on a line that is neither a setting nor three
// or four numbers (naming the line), on a file without components and on one of more than
// kMostSpectrumComponents. `interrupted`, when given, is asked now and then while the file is read: when
// it returns true, the reading ends through FatalError.
std::vector<EmissionComponent> ReadSpectrumFile(const std::string& path,
                                                const std::function<bool()>& interrupted = nullptr);

// Sets instrument.spectrum and instrument.spectrum_name from `text`: a preset's name (Cu-4, any case), or
// else the path of a spectrum file, taken relative to the directory `relative_to` when it is relative and
// `relative_to` is not empty. Ends the run through FatalError when it is neither. `interrupted`: as for
// ReadSpectrumFile.
void ResolveSpectrum(const std::string& text, const std::string& relative_to, Instrument& instrument,
                     const std::function<bool()>& interrupted = nullptr);

// The spectrum as a result header states it: "Cu-4: 4 components (Hoelzer et al., ...), corrected to the
// strongest, 1.5405902 Angstrom"; empty without a spectrum.
std::string SpectrumDescription(const Instrument& instrument);

// The names ResolveSpectrum knows, in the order of their atomic numbers.
std::vector<std::string> SpectrumPresetNames();

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_SPECTRUM_FILE_H_
