// What a scan's file states about its instrument fills the values nothing else gave; the command line and
// the instrument file win, and say so when they disagree.
#include "datafiles/scan_instrument.h"

#include <string>
#include <vector>

#include "datafiles/spectrum_file.h"
#include "gtest/gtest.h"

namespace tarnix {
namespace {

// The XRDML of a Cu tube (K-alpha-1 1.5405980, K-alpha-2 1.5444260, ratio 0.5) on a 240 mm goniometer
// with Soller slits of 2.5 degrees, a 0.5 degree divergence slit and a 0.1 mm receiving slit.
ScanHeader CuHeader() {
  ScanHeader h;
  h.kalpha1 = 1.5405980;
  h.kalpha2 = 1.5444260;
  h.kalpha_ratio = 0.5;
  h.gonio_radius = 240;
  h.soller_angle = 2.5;
  h.divergence_angle = 0.5;
  h.receiving_slit = 0.1;
  return h;
}

LoadedInstrument Loaded(std::vector<int> file_lines, const std::string& anode) {
  LoadedInstrument loaded;
  loaded.file = "my-instr.txt";
  for (const int line : file_lines) loaded.line_source[line - 1] = ValueSource::kInstrumentFile;
  if (!anode.empty()) {
    loaded.anode = anode;
    for (int line = 0; line < 4; ++line) loaded.line_source[line] = ValueSource::kCommandLine;
  }
  return loaded;
}

TEST(ScanInstrumentTest, StatedValuesFillWhatNothingElseGave) {
  const Instrument cu = Instrument::Preset("Cu");
  const Instrument mo = Instrument::Preset("Mo");
  Instrument cu4, mo2;  // the preset spectra, which take the place of lines 1 to 4
  ResolveSpectrum("Cu-4", "", cu4);
  ResolveSpectrum("Mo-2", "", mo2);
  Instrument file_radius;  // an instrument file that gives the radius (in cm) and the fraction
  file_radius.gonio_radius = 18.5;
  file_radius.kalpha2_fraction = 0.5;
  struct Case {
    const char* name;
    Instrument base;
    LoadedInstrument loaded;
    std::vector<double> expected;  // the eleven values used
    std::vector<ValueSource> sources;
    std::vector<std::string> warnings;  // a piece of each warning
  };
  using V = ValueSource;
  const V b = V::kBuiltIn, h = V::kScanHeader, f = V::kInstrumentFile, c = V::kCommandLine;
  const double shift = 1.5444260 / 1.5405980 - 1;
  const Case cases[] = {
      {"nothing given: the file's own values",
       Instrument(),
       Loaded({}, ""),
       {1.42e-4, 0.5 / 1.5, shift, 2.4e-5, 2.5, 0.5, 240, 0, 0.1, 20, 0},
       {h, h, h, h, h, h, h, b, h, b, b},
       {}},
      {"--anode Cu: the preset, and the fraction's disagreement said",
       cu,
       Loaded({}, "Cu"),
       {1.42e-4, 0.341, 0.00248, 2.4e-5, 2.5, 0.5, 240, 0, 0.1, 20, 0},
       {c, c, c, c, h, h, h, b, h, b, b},
       {"scan.xrdml states a fraction of K_alpha_2 intensity of 0.333333 (the file's K-alpha-2/K-alpha-1 "
        "intensity ratio 0.5), but --anode Cu gives 0.341, which is used."}},
      {"--anode Mo on a Cu scan: the tube's mismatch said once",
       mo,
       Loaded({}, "Mo"),
       {1.83e-4, 0.336, 0.006039, 0, 2.5, 0.5, 240, 0, 0.1, 20, 0},
       {c, c, c, c, h, h, h, b, h, b, b},
       {"scan.xrdml was measured with a K-alpha-1 wavelength of 1.5406 A (a Cu tube), but --anode Mo gives "
        "the lines of Mo (0.70926 A), which are used."}},
      {"the Cu-4 spectrum on a Cu scan: nothing to say",
       cu4,
       Loaded({}, ""),
       {1.42e-4, 0.5 / 1.5, shift, 2.4e-5, 2.5, 0.5, 240, 0, 0.1, 20, 0},
       {h, h, h, h, h, h, h, b, h, b, b},
       {}},
      {"the Mo-2 spectrum on a Cu scan: the tube's mismatch said",
       mo2,
       Loaded({}, ""),
       {1.42e-4, 0.5 / 1.5, shift, 2.4e-5, 2.5, 0.5, 240, 0, 0.1, 20, 0},
       {h, h, h, h, h, h, h, b, h, b, b},
       {"scan.xrdml was measured with a K-alpha-1 wavelength of 1.5406 A, but the emission spectrum Mo-2 is "
        "that of 0.709317 A, which is used."}},
      {"an instrument file's radius: no slit width in the file's millimetres",
       file_radius,
       Loaded({2, 7}, ""),
       {1.42e-4, 0.5, shift, 2.4e-5, 2.5, 0.5, 18.5, 0, 0, 20, 0},
       {h, f, h, h, h, h, f, b, b, b, b},
       {"states a fraction of K_alpha_2 intensity of 0.333333", "but line 2 of my-instr.txt gives 0.5",
        "states a goniometer radius of 240 (the file's goniometer radius, mm), but line 7 of my-instr.txt "
        "gives 18.5, which is used."}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const ScanInstrument scan = InstrumentForScan(test.base, test.loaded, CuHeader(), "scan.xrdml");
    const double* values = &scan.instrument.kalpha1_width;
    for (int i = 0; i < 11; ++i) {
      EXPECT_NEAR(values[i], test.expected[i], 1e-12 * (1 + test.expected[i])) << "line " << i + 1;
      EXPECT_EQ(scan.source[i], test.sources[i]) << "line " << i + 1;
    }
    std::string all;
    for (const std::string& warning : scan.warnings) all += warning + "\n";
    for (const std::string& piece : test.warnings) EXPECT_NE(all.find(piece), std::string::npos) << all;
    if (test.warnings.empty()) EXPECT_EQ(all, "");
  }
}

TEST(ScanInstrumentTest, ATubeThatNoPresetHasGivesNoLineWidths) {
  ScanHeader silver;
  silver.kalpha1 = 0.5594075;
  silver.kalpha2 = 0.563798;
  silver.kalpha_ratio = 0.5;
  const ScanInstrument scan = InstrumentForScan(Instrument(), Loaded({}, ""), silver, "ag.xrdml");
  EXPECT_EQ(scan.source[0], ValueSource::kBuiltIn);
  EXPECT_EQ(scan.source[3], ValueSource::kBuiltIn);
  EXPECT_EQ(scan.source[1], ValueSource::kScanHeader);
  EXPECT_NEAR(scan.instrument.kalpha2_shift, 0.563798 / 0.5594075 - 1, 1e-15);
}

}  // namespace
}  // namespace tarnix
