#include "datafiles/load_instrument.h"

#include <utility>

#include "datafiles/instrument_file.h"
#include "deconvolution/instrument_parameters.h"
#include "instrument/anode_presets.h"
#include "numeric/fatal_error.h"

namespace tarnix {

LoadedInstrument LoadInstrument(const InstrumentChoice& choice, Instrument& params) {
  const std::string path = choice.file.empty() ? "instr.txt" : choice.file;
  LoadedInstrument loaded;
  loaded.file = path;
  InstrumentReading reading = ReadInstrumentFile(params, path.c_str());
  if (!reading.file_read && !choice.file.empty()) {
    FatalErrorFormat("Could not read the instrument file %s", path.c_str());
  }
  loaded.warnings = std::move(reading.warnings);

  const AnodePreset* preset = choice.anode.empty() ? nullptr : FindAnodePreset(choice.anode);
  if (!choice.anode.empty() && preset == nullptr)
    FatalErrorFormat("There is no anode preset %s", choice.anode.c_str());
  if (preset != nullptr) ApplyAnodePreset(*preset, params);
  RefuseImpossibleParameters(params, path.c_str());

  loaded.source = reading.file_read ? path : "the built-in defaults";
  if (preset != nullptr)
    loaded.source += std::string(", lines 1-4 from the ") + preset->name + " anode preset";
  if (!reading.file_read) {
    if (preset == nullptr) {
      loaded.warnings.emplace_back(
          "no instr.txt was found, so the built-in instrument parameters are in use, with a K_alpha_2 "
          "fraction of 0.5 where the common anodes have about 0.34. Name the tube with --anode Cu (or Cr, "
          "Fe, Co, Mo), or copy its preset from " TARNIX_ANODE_DIR
          " (examples/anodes in the source) to instr.txt and add the geometry.");
    } else {
      loaded.warnings.emplace_back(
          "no instr.txt was found, so the geometry (lines 5 to 11) is the built-in one: axial divergence "
          "2.5 degrees, equatorial divergence 1 degree, goniometer radius 185, sample width 20, no slit "
          "or penetration correction. Give your instrument's with --instrument FILE.");
    }
  }
  for (std::string& warning : ImplausibleParameters(params, path.c_str()))
    loaded.warnings.push_back(std::move(warning));
  return loaded;
}

}  // namespace tarnix
