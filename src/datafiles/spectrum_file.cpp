/*
 * Turns an emission-spectrum setting into the components an Instrument carries, and describes that
 * spectrum for result headers. ResolveSpectrum first tries a preset name; failing that, it treats
 * the text as a path and hands it to ReadSpectrumFile. ReadSpectrumFile accepts only unit and
 * weights settings before the first component. It then reads three or four numbers per line and
 * ends the run through FatalError on anything else. SpectrumDescription looks up the stored name
 * as a preset again to decide whether to print a source and the Angstrom unit.
 */
#include "datafiles/spectrum_file.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "deconvolution/instrument_parameters.h"
#include "instrument/emission_presets.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

std::string Trimmed(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The match is case-insensitive and covers the whole word, so "EV" matches "eV" but "eVs" does
// not.
bool SameWord(const std::string& a, const char* b) {
  return a.size() == std::char_traits<char>::length(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// Reads the numbers of a component line; false if the line holds anything else.
bool ReadNumbers(const std::string& text, std::vector<double>& numbers) {
  // Every number must end at a blank or at the end of the text. "1.5,2" is refused because a comma
  // follows 1.5, and an empty text returns true with no numbers.
  numbers.clear();
  const char* p = text.c_str();
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') return true;
    char* end = nullptr;
    const double value = std::strtod(p, &end);
    if (end == p || !(*end == '\0' || *end == ' ' || *end == '\t')) return false;
    numbers.push_back(value);
    p = end;
  }
}

}  // namespace

std::vector<EmissionComponent> ReadSpectrumFile(const std::string& path, const std::function<bool()>& interrupted) {
  std::error_code error;
  std::ifstream file;
  // Only a regular file is opened, so a directory or a missing path ends in the same "Could not
  // read" error.
  if (std::filesystem::is_regular_file(path, error)) file.open(path);
  if (!file.is_open()) FatalErrorFormat("Could not read the spectrum file %s", path.c_str());
  // If the size cannot be learned, `error` is set and the size check is skipped. The limit is 1 <<
  // 20, that is 1048576 bytes.
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  if (!error && bytes > static_cast<std::uintmax_t>(kLargestSpectrumFile)) {
    FatalErrorFormat("Could not read the spectrum file %s: it holds %llu bytes, more than a spectrum file of "
                     "%zu components needs (at most %lld bytes are read).",
                     path.c_str(), static_cast<unsigned long long>(bytes), kMostSpectrumComponents,
                     kLargestSpectrumFile);
  }
  bool energies = false;
  bool peak_heights = false;
  std::vector<EmissionComponent> components;
  std::vector<double> numbers;
  std::string line;
  // Every line is counted, including comment and blank lines, so messages name the line as it
  // stands in the file.
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    // A line takes about a microsecond: asked every 2^14 lines, the question comes every few milliseconds.
    if (interrupted && number % (1 << 14) == 0 && interrupted())
      FatalErrorFormat("Reading the spectrum file %s was interrupted.", path.c_str());
    // Everything from the first '#' is dropped before trimming, so a line holding only a comment
    // is skipped.
    const std::string text = Trimmed(line.substr(0, line.find('#')));
    if (text.empty()) continue;
    const std::size_t sign = text.find('=');
    // A setting is taken only while no component has been read. A later "unit = eV" falls through
    // to ReadNumbers and is refused as "not a component". A setting given twice keeps its last
    // value.
    if (sign != std::string::npos && components.empty()) {
      const std::string key = Trimmed(text.substr(0, sign));
      const std::string value = Trimmed(text.substr(sign + 1));
      if (SameWord(key, "unit") && (SameWord(value, "eV") || SameWord(value, "angstrom"))) {
        energies = SameWord(value, "eV");
        continue;
      }
      if (SameWord(key, "weights") && (SameWord(value, "area") || SameWord(value, "height"))) {
        peak_heights = SameWord(value, "height");
        continue;
      }
      FatalErrorFormat(
          "Line %d of the spectrum file %s (\"%s\") is no setting Tarnix knows: it takes "
          "\"unit = angstrom\" or \"unit = eV\", and \"weights = area\" or \"weights = height\", "
          "before the components.",
          number, path.c_str(), text.c_str());
    }
    if (!ReadNumbers(text, numbers) || numbers.size() < 3 || numbers.size() > 4) {
      FatalErrorFormat(
          "Line %d of the spectrum file %s (\"%s\") is not a component: write its %s, weight "
          "and Lorentzian full width, and optionally a Gaussian full width, as 3 or 4 numbers "
          "(a comment may follow after '#').",
          number, path.c_str(), text.c_str(), energies ? "energy" : "wavelength");
    }
    // The limit is checked before the push, so 1000 components pass and the 1001st ends the run.
    if (components.size() == kMostSpectrumComponents) {
      FatalErrorFormat("The spectrum file %s holds more than %zu components (line %d is one more), more than "
                       "Tarnix takes: a tube's lines need a handful.",
                       path.c_str(), kMostSpectrumComponents, number);
    }
    const double gauss = numbers.size() == 4 ? numbers[3] : 0.0;
    if (energies) {
      // FromEnergy receives the width before the weight, the reverse of the file's column order.
      components.push_back(FromEnergy(numbers[0], numbers[2], numbers[1], peak_heights, gauss));
    } else {
      // A Lorentzian's integrated intensity is pi/2 times its peak height times its full width; the constant
      // factor drops out when the weights are normalised.
      components.push_back(
          {numbers[0], peak_heights ? numbers[1] * numbers[2] : numbers[1], numbers[2], gauss});
    }
  }
  // bad() separates a read failure from the normal end of the file, which only sets eof.
  if (file.bad()) FatalErrorFormat("Could not read the spectrum file %s completely", path.c_str());
  if (components.empty()) {
    FatalErrorFormat(
        "The spectrum file %s holds no component: write one per line, as its wavelength, weight "
        "and Lorentzian full width.",
        path.c_str());
  }
  return components;
}

std::vector<std::string> SpectrumPresetNames() {
  std::vector<std::string> names;
  for (const EmissionPreset& preset : EmissionPresets()) names.emplace_back(preset.name);
  return names;
}

void ResolveSpectrum(const std::string& text, const std::string& relative_to, Instrument& instrument,
                     const std::function<bool()>& interrupted) {
  // Preset names are checked first, so a file whose name equals a preset's is never read as a
  // file.
  if (const EmissionPreset* preset = FindEmissionPreset(text)) {
    instrument.spectrum = PresetComponents(*preset);
    instrument.spectrum_name = preset->name;
    return;
  }
  std::filesystem::path path(text);
  if (path.is_relative() && !relative_to.empty()) path = std::filesystem::path(relative_to) / path;
  std::error_code error;
  // A path that exists but is not a regular file passes this check; ReadSpectrumFile then refuses
  // it.
  if (!std::filesystem::exists(path, error)) {
    std::string names;
    for (const std::string& name : SpectrumPresetNames()) names += (names.empty() ? "" : ", ") + name;
    FatalErrorFormat(
        "There is neither an emission spectrum preset nor a spectrum file %s. The presets are %s; "
        "a file holds one component per line (see docs/user-guide.md, \"Emission spectra\").",
        path.string().c_str(), names.c_str());
  }
  instrument.spectrum = ReadSpectrumFile(path.string(), interrupted);
  // A file's spectrum is named by its resolved path. SpectrumDescription then finds no preset
  // under that name and prints neither a source nor a unit, since a file may be written in eV or
  // in any length unit.
  instrument.spectrum_name = path.string();
}

std::string SpectrumDescription(const Instrument& instrument) {
  if (instrument.spectrum.empty()) return "";
  const EmissionPreset* preset = FindEmissionPreset(instrument.spectrum_name);
  const EmissionComponent& reference = instrument.spectrum[ReferenceComponent(instrument.spectrum)];
  // A text longer than the buffer is cut to 511 characters by snprintf.
  char text[512];
  std::snprintf(text, sizeof text, "%s: %zu components%s%s%s, corrected to the strongest, at %.8g%s",
                instrument.spectrum_name.empty() ? "unnamed" : instrument.spectrum_name.c_str(),
                instrument.spectrum.size(), preset ? " (" : "", preset ? preset->source : "",
                preset ? ")" : "", reference.wavelength, preset ? " Angstrom" : "");
  return text;
}

}  // namespace tarnix
