#include "datafiles/load_instrument.h"

#include <unistd.h>

#include <filesystem>
#include <utility>

#include "datafiles/diffractometer_files.h"
#include "datafiles/instrument_file.h"
#include "datafiles/spectrum_file.h"
#include "datafiles/number_text.h"
#include "deconvolution/instrument_parameters.h"
#include "instrument/anode_presets.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

// Tests for a directory by checking whether "path/." exists. A path to a plain file fails, because
// "." only resolves inside a directory.
bool IsDirectory(const std::string& path) { return access((path + "/.").c_str(), F_OK) == 0; }

}  // namespace

// Candidates are tried in order: beside the program, then the source tree the build points to. The
// install location fixed at build time is returned last, even when it does not exist.
std::string AnodePresetDirectory() {
  // An installed tree's share/tarnix/anodes; the anodes folder of the Python package pip installs.
  for (const char* beside : {"/../share/tarnix/anodes", "/anodes"}) {
    // lexically_normal removes the "..", so /opt/x/bin/../share/tarnix/anodes becomes
    // /opt/x/share/tarnix/anodes.
    const std::string installed =
        std::filesystem::path(ProgramDirectory() + beside).lexically_normal().string();
    if (IsDirectory(installed)) return installed;
  }
  if (IsDirectory(TARNIX_SOURCE_ANODE_DIR)) return TARNIX_SOURCE_ANODE_DIR;
  return TARNIX_ANODE_DIR;
}

unsigned LineAberrations(int line) {
  constexpr unsigned kGeometry = kAllAberrations & ~kKalpha;
  constexpr unsigned kTube = kKalpha | kKalpha2;
  constexpr unsigned kLines[11] = {kKalpha, kTube,    kTube,  kTube,  kAxial,       kFlat,
                                   kGeometry, kSlits, kSlits, kFlat, kTransparency};
  return kLines[line];
}

// Sorts the eleven lines into the tube's (indices 0 to 3) and the geometry's (4 to 10). For each
// group it notes whether any value came from a source other than built-in, and whether any chosen
// stage uses it. Each path below returns at most one warning.
std::vector<Warning> BuiltInValueWarnings(const ValueSource (&sources)[11], const LoadedInstrument& loaded,
                                          unsigned aberrations, FrontEnd front_end) {
  const bool python = front_end == FrontEnd::kPython;
  bool tube_given = false;
  bool geometry_given = false;
  bool tube_used = false;
  bool geometry_used = false;
  for (int line = 0; line < 11; ++line) {
    const bool used = (aberrations & LineAberrations(line)) != 0;
    const bool given = sources[line] != ValueSource::kBuiltIn;
    (line < 4 ? tube_given : geometry_given) |= given;
    (line < 4 ? tube_used : geometry_used) |= used;
  }
  // Without a file, the tube warning takes precedence. When it fires, built-in geometry is not
  // reported as well.
  if (!loaded.file_read) {
    if (!tube_given && tube_used) {
      return {{"built_in_tube", WarningCategory::kInstrument,
               std::string("no instr.txt was found, so the built-in instrument parameters are in use, with a "
                           "K_alpha_2 fraction of 0.5 where the common anodes have about 0.34. Name the tube "
                           "with ") +
                   (python ? "instrument=tarnix.Instrument.preset(\"Cu\")" : "--anode Cu") +
                   " (or Cr, Fe, Co, Mo), or copy its preset from " + AnodePresetDirectory() +
                   " to instr.txt and add the geometry."}};
    }
    // The tube's lines came from --anode or the scan's file: only the geometry is the built-in one.
    if (!geometry_given && geometry_used) {
      return {{"built_in_geometry", WarningCategory::kInstrument,
               std::string("the geometry (lines 5 to 11) is the built-in one: axial divergence 2.5 degrees, "
                           "equatorial divergence 1 degree, goniometer radius 185, sample width 20, no slit "
                           "or penetration correction. Give your instrument's with ") +
                   (python ? "instrument=tarnix.Instrument.from_file(FILE)" : "--instrument FILE") + "."}};
    }
    return {};
  }
  // A file held to its format that gives none of the geometry (an anode preset as shipped, lines 5 to 11
  // empty), where nothing else gave it either: the geometry is the built-in one, as without a file.
  bool geometry_from_anything = false;
  for (int line = 4; line < 11; ++line) geometry_from_anything |= sources[line] != ValueSource::kBuiltIn;
  // file_lines >= 11 picks out a file that holds all eleven lines but leaves 5 to 11 empty. A file
  // that simply ends early is handled by the next step, line by line. strict is false when axial
  // geometry is given by name.
  if (loaded.strict && !geometry_from_anything && geometry_used && loaded.file_lines >= 11) {
    return {{"built_in_geometry", WarningCategory::kInstrument,
             "lines 5 to 11 of " + loaded.file +
                 " are empty, so the geometry is the built-in one: axial divergence 2.5 degrees, equatorial "
                 "divergence 1 degree, goniometer radius 185, sample width 20, no slit or penetration "
                 "correction. Fill them in for your instrument."}};
  }
  // A file that ends early: each value a chosen stage uses and nothing else gave.
  std::string named;
  for (int line = loaded.file_lines; line < 11; ++line) {
    if (sources[line] != ValueSource::kBuiltIn || (aberrations & LineAberrations(line)) == 0) continue;
    // line + 1 turns the index into the one-based line number the user sees in the file.
    named += std::string(named.empty() ? "" : "; ") + "line " + std::to_string(line + 1) + ", " +
             kParameterLines[line].name + " = " + ShortestText(kParameterLines[line].default_value);
  }
  if (named.empty()) return {};
  return {{"built_in_values", WarningCategory::kInstrument,
           loaded.file + " ends after line " + std::to_string(loaded.file_lines) +
               ", so the built-in values are in use for what it does not give: " + named +
               ". Write them into the file (an empty line keeps a built-in value by choice)."}};
}

unsigned AberrationsWithBuiltInValues(const Instrument& instrument, unsigned aberrations) {
  return instrument.spectrum.empty() ? aberrations : aberrations & ~static_cast<unsigned>(kKalpha);
}

// The final empty return is reached only for a value outside the four listed enumerators.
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

// The order of the steps matters: file, then anode preset, then spectrum, then checks. Each later
// source overwrites the earlier ones, and the checks see the values the run will use.
LoadedInstrument LoadInstrument(const InstrumentChoice& choice, Instrument& params) {
  const std::string path = choice.file.empty() ? "instr.txt" : choice.file;
  LoadedInstrument loaded;
  loaded.file = path;
  InstrumentReading reading = ReadInstrumentFile(params, path.c_str(), choice.strict);
  // A missing default instr.txt is not an error, since the built-in values serve. Only a file
  // named by the user ends the run.
  if (!reading.file_read && !choice.file.empty()) {
    FatalErrorFormat("Could not read the instrument file %s", path.c_str());
  }
  loaded.file_read = reading.file_read;
  loaded.file_lines = reading.lines_held;
  // Axial geometry given by name is geometry given.
  loaded.strict = choice.strict && !AxialGeometryGiven(params);
  loaded.warnings = std::move(reading.warnings);
  // Every line starts out attributed to the file or to the built-in value; only the preset step
  // below overwrites these sources.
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
  // The command line's spectrum overrides the file's, and so does its anode: the command line wins over
  // the file for every value, the tube's lines included. A file's relative path is taken from the file's
  // directory.
  if (!choice.spectrum.empty()) {
    // No base directory is passed, so a relative path from the command line is not resolved
    // against the instrument file's directory, unlike the file's own spectrum below.
    ResolveSpectrum(choice.spectrum, "", params, choice.interrupted);
    loaded.spectrum_source = "--spectrum";
  } else if (!reading.spectrum.empty() && preset != nullptr) {
    // A named anode beats the file's spectrum line. That spectrum is never loaded, only reported
    // in a warning.
    loaded.warnings.push_back("--anode " + loaded.anode + " overrides the emission spectrum " + reading.spectrum +
                              " on line " + std::to_string(reading.spectrum_line) + " of " + path + ": the " +
                              loaded.anode + " anode's K-alpha lines are used.");
  } else if (!reading.spectrum.empty()) {
    ResolveSpectrum(reading.spectrum, std::filesystem::path(path).parent_path().string(), params,
                    choice.interrupted);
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
  // Runs after every source has been applied, so it judges the final values.
  RefuseImpossibleParameters(params, path.c_str());

  loaded.source = reading.file_read ? path : "the built-in defaults";
  if (preset != nullptr)
    loaded.source += std::string(", lines 1-4 from the ") + preset->name + " anode preset";
  if (!params.spectrum.empty()) loaded.source += ", emission spectrum " + params.spectrum_name;
  // BuiltInValueWarnings reads the file_read, file_lines and strict fields set above. Only each
  // warning's text is kept; its code and category are dropped here.
  if (choice.warn_of_built_in_values) {
    for (Warning& warning :
         BuiltInValueWarnings(loaded.line_source, loaded, AberrationsWithBuiltInValues(params, choice.aberrations)))
      loaded.warnings.push_back(std::move(warning.text));
  }
  // Implausible values are warnings, not errors, and they come after any built-in-value warning.
  for (std::string& warning : ImplausibleParameters(params, path.c_str()))
    loaded.warnings.push_back(std::move(warning));
  return loaded;
}

}  // namespace tarnix
