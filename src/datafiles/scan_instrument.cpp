#include "datafiles/scan_instrument.h"

#include <cmath>
#include <cstdio>

#include "deconvolution/instrument_parameters.h"
#include "instrument/anode_presets.h"
#include "instrument/emission_presets.h"

namespace tarnix {
namespace {

// A value of an instrument line as the scan's file states it, and what of the file gave it.
struct Stated {
  int line;  // 1 to 11
  double value;
  std::string what;
};

std::string Text(const char* format, double a, double b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

bool IsConventionalRatio(double ratio) { return ratio == 0.5; }

// In the order of the lines, so that the radius is settled before the slit widths measured with it.
std::vector<Stated> StatedValues(const ScanHeader& h) {
  std::vector<Stated> stated;
  const AnodePreset* preset = h.kalpha1 ? FindAnodePresetByWavelength(*h.kalpha1) : nullptr;
  const std::string tube =
      preset != nullptr
          ? std::string("the ") + preset->name + Text(" preset, for the file's K-alpha-1 of %g A", *h.kalpha1)
          : "";
  if (preset != nullptr) stated.push_back({1, preset->kalpha1_width, tube});
  if (h.kalpha_ratio) {
    const double ratio = *h.kalpha_ratio;
    // Vendors write 0.5 for every tube: a convention, not a measurement. The anode's own fraction
    // stands in for it when the file's wavelength names the anode.
    if (IsConventionalRatio(ratio) && preset != nullptr) {
      stated.push_back({2, preset->kalpha2_fraction, tube});
    } else {
      stated.push_back(
          {2, ratio / (1 + ratio), Text("the file's K-alpha-2/K-alpha-1 intensity ratio %g", ratio)});
    }
  }
  if (h.kalpha1 && h.kalpha2) {
    stated.push_back(
        {3, *h.kalpha2 / *h.kalpha1 - 1, Text("the file's wavelengths %g and %g A", *h.kalpha1, *h.kalpha2)});
  }
  if (preset != nullptr) stated.push_back({4, preset->kalpha2_extra_width, tube});
  if (h.soller_angle) stated.push_back({5, *h.soller_angle, "the file's Soller slits"});
  if (h.divergence_angle) stated.push_back({6, *h.divergence_angle, "the file's fixed divergence slit"});
  if (h.gonio_radius) stated.push_back({7, *h.gonio_radius, "the file's goniometer radius, mm"});
  if (h.receiving_slit) stated.push_back({9, *h.receiving_slit, "the file's receiving slit, mm"});
  return stated;
}

// More than the rounding of a value written with three or four significant digits.
bool Differs(double a, double b) { return std::fabs(a - b) > 0.005 * std::max(std::fabs(a), std::fabs(b)); }

}  // namespace

ScanInstrument InstrumentForScan(const Instrument& base, const LoadedInstrument& loaded,
                                 const ScanHeader& header, const std::string& name) {
  ScanInstrument scan;
  scan.instrument = base;
  for (int i = 0; i < 11; ++i) scan.source[i] = loaded.line_source[i];

  // A tube other than the one the file was measured with: the first cause of a wrong correction.
  bool other_tube = false;
  const AnodePreset* named = loaded.anode.empty() ? nullptr : FindAnodePreset(loaded.anode);
  if (named != nullptr && header.kalpha1 &&
      std::fabs(*header.kalpha1 / named->kalpha1_wavelength - 1) >= 1e-3) {
    other_tube = true;
    const AnodePreset* measured = FindAnodePresetByWavelength(*header.kalpha1);
    scan.run_warnings.push_back(
        Text("a scan was measured with a K-alpha-1 wavelength of %g A", *header.kalpha1) +
        (measured != nullptr ? std::string(" (a ") + measured->name + " tube)" : std::string()) +
        ", but --anode " + named->name + " gives the lines of " + named->name +
        Text(" (%g A), which are used for every scan.", named->kalpha1_wavelength));
  }
  // The same for a preset spectrum, whose wavelengths are in Angstrom.
  if (!base.spectrum.empty() && FindEmissionPreset(base.spectrum_name) != nullptr && header.kalpha1) {
    const double reference = base.spectrum[ReferenceComponent(base.spectrum)].wavelength;
    if (std::fabs(*header.kalpha1 / reference - 1) >= 1e-3) {
      const std::string measured = Text(" was measured with a K-alpha-1 wavelength of %g A", *header.kalpha1);
      scan.warnings.push_back(name + measured + ", but the emission spectrum " + base.spectrum_name +
                              Text(" is that of %g A, which is used.", reference));
    }
  }
  for (const Stated& stated : StatedValues(header)) {
    const int i = stated.line - 1;
    // Lengths share the unit of the radius: the file's millimetres only beside the file's radius.
    if (stated.line == 9 && scan.source[6] != ValueSource::kScanHeader) continue;
    double& value = scan.instrument.*kParameterLines[i].field;
    if (scan.source[i] == ValueSource::kBuiltIn) {
      value = stated.value;
      scan.source[i] = ValueSource::kScanHeader;
      scan.stated[i] = stated.what;
    } else if (Differs(value, stated.value) && !(other_tube && stated.line <= 4) &&
               !(stated.line == 2 && IsConventionalRatio(*header.kalpha_ratio))) {
      const std::string given = scan.source[i] == ValueSource::kInstrumentFile
                                    ? "line " + std::to_string(stated.line) + " of " + loaded.file
                                    : SourceText(scan.source[i], loaded, "");
      scan.warnings.push_back(name + " states a " + kParameterLines[i].name + Text(" of %g", stated.value) +
                              " (" + stated.what + "), but " + given +
                              Text(" gives %g, which is used.", value));
    }
  }
  if (header.kalpha_ratio && IsConventionalRatio(*header.kalpha_ratio) &&
      scan.source[1] != ValueSource::kBuiltIn) {
    const std::string from =
        scan.source[1] == ValueSource::kScanHeader ? scan.stated[1] : SourceText(scan.source[1], loaded, "");
    scan.run_warnings.push_back(
        "a scan's file states the K-alpha-2/K-alpha-1 intensity ratio 0.5, a conventional value rather than a "
        "measurement: the K-alpha-2 fraction " + Text("%g", scan.instrument.kalpha2_fraction) + " of " + from +
        " is kept.");
  }
  return scan;
}

bool NothingDescribesInstrument(const LoadedInstrument& loaded, const ScanInstrument& scan) {
  if (loaded.file_read || !loaded.anode.empty() || !scan.instrument.spectrum.empty() ||
      AxialGeometryGiven(scan.instrument))
    return false;
  for (const ValueSource source : scan.source) {
    if (source != ValueSource::kBuiltIn) return false;
  }
  return true;
}

std::string NoInstrumentText(const std::string& scan_name, bool python) {
  return "No instrument is given for " + scan_name +
         ": no instrument file was read, no anode named, and the scan's file states neither the tube nor the "
         "geometry. A calibration fits a few values and keeps every other one, and the built-in ones (a "
         "K-alpha-2 fraction of 0.5, a radius of 185) are no one's instrument. Give " +
         (python ? std::string("instrument=tarnix.Instrument.from_file(FILE) or tarnix.Instrument.preset(\"Cu\")")
                 : std::string("-i FILE (your instrument), or at least --anode Cu (or Cr, Fe, Co, Mo)")) +
         ".";
}

}  // namespace tarnix
