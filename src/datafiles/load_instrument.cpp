#include "datafiles/load_instrument.h"

#include <unistd.h>

#include <filesystem>
#include <utility>

#include "datafiles/diffractometer_files.h"
#include "datafiles/instrument_file.h"
#include "datafiles/spectrum_file.h"
#include "deconvolution/instrument_parameters.h"
#include "instrument/anode_presets.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

bool IsDirectory(const std::string& path) { return access((path + "/.").c_str(), F_OK) == 0; }

}  // namespace

std::string AnodePresetDirectory() {
  // An installed tree's share/tarnix/anodes; the anodes folder of the Python package pip installs.
  for (const char* beside : {"/../share/tarnix/anodes", "/anodes"}) {
    const std::string installed =
        std::filesystem::path(ProgramDirectory() + beside).lexically_normal().string();
    if (IsDirectory(installed)) return installed;
  }
  if (IsDirectory(TARNIX_SOURCE_ANODE_DIR)) return TARNIX_SOURCE_ANODE_DIR;
  return TARNIX_ANODE_DIR;
}

std::vector<std::string> BuiltInValueWarnings(const ValueSource (&sources)[11], unsigned aberrations) {
  // The tube's lines (1 to 4) serve the K-alpha stage only; the geometry (5 to 11) the other four.
  const bool tube_used = (aberrations & kKalpha) != 0;
  const bool geometry_used = (aberrations & (kAllAberrations & ~kKalpha)) != 0;
  bool tube_given = false;
  bool geometry_given = false;
  for (int line = 0; line < 11; ++line) {
    if (sources[line] == ValueSource::kBuiltIn) continue;
    if (line < 4) {
      tube_given = true;
    } else {
      geometry_given = true;
    }
  }
  if (!tube_given && tube_used) {
    return {
        "no instr.txt was found, so the built-in instrument parameters are in use, with a K_alpha_2 "
        "fraction of 0.5 where the common anodes have about 0.34. Name the tube with --anode Cu (or Cr, "
        "Fe, Co, Mo), or copy its preset from " +
        AnodePresetDirectory() + " to instr.txt and add the geometry."};
  }
  if (!geometry_given && geometry_used) {
    return {
        "no instr.txt was found, so the geometry (lines 5 to 11) is the built-in one: axial divergence "
        "2.5 degrees, equatorial divergence 1 degree, goniometer radius 185, sample width 20, no slit or "
        "penetration correction. Give your instrument's with --instrument FILE."};
  }
  return {};
}

unsigned AberrationsWithBuiltInValues(const Instrument& instrument, unsigned aberrations) {
  return instrument.spectrum.empty() ? aberrations : aberrations & ~static_cast<unsigned>(kKalpha);
}

std::string SourceText(ValueSource source, const LoadedInstrument& loaded, const std::string& header) {
  switch (source) {
    case ValueSource::kBuiltIn:
      return "built-in";
    case ValueSource::kScanHeader:
      return header;
    case ValueSource::kInstrumentFile:
      return loaded.file;
    case ValueSource::kCommandLine:
      return "--anode " + loaded.anode;
  }
  return "";
}

LoadedInstrument LoadInstrument(const InstrumentChoice& choice, Instrument& params) {
  const std::string path = choice.file.empty() ? "instr.txt" : choice.file;
  LoadedInstrument loaded;
  loaded.file = path;
  InstrumentReading reading = ReadInstrumentFile(params, path.c_str(), choice.strict);
  if (!reading.file_read && !choice.file.empty()) {
    FatalErrorFormat("Could not read the instrument file %s", path.c_str());
  }
  loaded.file_read = reading.file_read;
  loaded.warnings = std::move(reading.warnings);
  for (int line = 0; line < 11; ++line)
    loaded.line_source[line] = reading.given[line] ? ValueSource::kInstrumentFile : ValueSource::kBuiltIn;

  const AnodePreset* preset = choice.anode.empty() ? nullptr : FindAnodePreset(choice.anode);
  if (!choice.anode.empty() && preset == nullptr)
    FatalErrorFormat("There is no anode preset %s", choice.anode.c_str());
  if (preset != nullptr) {
    ApplyAnodePreset(*preset, params);
    loaded.anode = preset->name;
    for (int line = 0; line < 4; ++line) loaded.line_source[line] = ValueSource::kCommandLine;
  }
  // The command line's spectrum overrides the file's; a file's relative path is taken from the file's
  // directory.
  if (!choice.spectrum.empty()) {
    ResolveSpectrum(choice.spectrum, "", params);
    loaded.spectrum_source = "--spectrum";
  } else if (!reading.spectrum.empty()) {
    ResolveSpectrum(reading.spectrum, std::filesystem::path(path).parent_path().string(), params);
    loaded.spectrum_source = "line " + std::to_string(reading.spectrum_line) + " of " + path;
  }
  // Read line by line, such a file would give the built-in values without a trace of its own.
  if (reading.nothing_given != nullptr) {
    FatalErrorFormat(
        "The instrument file %s %s. An instrument file holds the eleven instrument parameters, one number "
        "per line in a fixed order (line 1 is the %s); without an instrument file the built-in values are "
        "used.",
        path.c_str(), reading.nothing_given, kParameterLines[0].name);
  }
  RefuseImpossibleParameters(params, path.c_str());

  loaded.source = reading.file_read ? path : "the built-in defaults";
  if (preset != nullptr)
    loaded.source += std::string(", lines 1-4 from the ") + preset->name + " anode preset";
  if (!params.spectrum.empty()) loaded.source += ", emission spectrum " + params.spectrum_name;
  if (!reading.file_read && choice.warn_of_built_in_values) {
    for (std::string& warning :
         BuiltInValueWarnings(loaded.line_source, AberrationsWithBuiltInValues(params, choice.aberrations)))
      loaded.warnings.push_back(std::move(warning));
  }
  for (std::string& warning : ImplausibleParameters(params, path.c_str()))
    loaded.warnings.push_back(std::move(warning));
  return loaded;
}

}  // namespace tarnix
