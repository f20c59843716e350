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

// Which value wins, line by line: the command line over the instrument file over the scan's file. A
// file's K-alpha-2 ratio of 0.5 is the vendors' convention, not a measurement: the anode's fraction stays,
// which is said once for a whole batch (run_warnings), as is --anode over the file's tube.
TEST(ScanInstrumentTest, StatedValuesFillWhatNothingElseGave) {
  const Instrument cu = Instrument::Preset("Cu");
  const Instrument mo = Instrument::Preset("Mo");
  Instrument cu4, mo2;  // the preset spectra, which take the place of lines 1 to 4
  ResolveSpectrum("Cu-4", "", cu4);
  ResolveSpectrum("Mo-2", "", mo2);
  Instrument file_radius;  // an instrument file that gives the radius (in cm) and the fraction
  file_radius.gonio_radius = 18.5;
  file_radius.kalpha2_fraction = 0.5;
  ScanHeader measured_ratio = CuHeader();  // a ratio that is a measurement
  measured_ratio.kalpha_ratio = 0.55;
  struct Case {
    const char* name;
    Instrument base;
    LoadedInstrument loaded;
    ScanHeader header;
    std::vector<double> expected;  // the eleven values used
    std::vector<ValueSource> sources;
    std::vector<std::string> warnings;      // a piece of each warning about this file
    std::vector<std::string> run_warnings;  // a piece of each warning said once per batch
  };
  using V = ValueSource;
  const V b = V::kBuiltIn, h = V::kScanHeader, f = V::kInstrumentFile, c = V::kCommandLine;
  const double shift = 1.5444260 / 1.5405980 - 1;
  const Case cases[] = {
      {"nothing given: the file's own values, the Cu anode's fraction for its conventional ratio",
       Instrument(),
       Loaded({}, ""),
       CuHeader(),
       {1.42e-4, 0.341, shift, 2.4e-5, 2.5, 0.5, 240, 0, 0.1, 20, 0},
       {h, h, h, h, h, h, h, b, h, b, b},
       {},
       {"states the K-alpha-2/K-alpha-1 intensity ratio 0.5, a conventional value rather than a measurement: "
        "the K-alpha-2 fraction 0.341 of the Cu preset, for the file's K-alpha-1 of 1.5406 A is kept."}},
      {"a measured ratio fills line 2",
       Instrument(),
       Loaded({}, ""),
       measured_ratio,
       {1.42e-4, 0.55 / 1.55, shift, 2.4e-5, 2.5, 0.5, 240, 0, 0.1, 20, 0},
       {h, h, h, h, h, h, h, b, h, b, b},
       {},
       {}},
      {"--anode Cu: the preset, with no word on the conventional ratio but once",
       cu,
       Loaded({}, "Cu"),
       CuHeader(),
       {1.42e-4, 0.341, 0.00248, 2.4e-5, 2.5, 0.5, 240, 0, 0.1, 20, 0},
       {c, c, c, c, h, h, h, b, h, b, b},
       {},
       {"the K-alpha-2 fraction 0.341 of --anode Cu is kept."}},
      {"--anode Cu over a measured ratio: the disagreement said for the file",
       cu,
       Loaded({}, "Cu"),
       measured_ratio,
       {1.42e-4, 0.341, 0.00248, 2.4e-5, 2.5, 0.5, 240, 0, 0.1, 20, 0},
       {c, c, c, c, h, h, h, b, h, b, b},
       {"scan.xrdml states a fraction of K_alpha_2 intensity of 0.354839 (the file's K-alpha-2/K-alpha-1 "
        "intensity ratio 0.55), but --anode Cu gives 0.341, which is used."},
       {}},
      {"--anode Mo on a Cu scan: the tube's mismatch said once per batch",
       mo,
       Loaded({}, "Mo"),
       CuHeader(),
       {1.83e-4, 0.336, 0.006039, 0, 2.5, 0.5, 240, 0, 0.1, 20, 0},
       {c, c, c, c, h, h, h, b, h, b, b},
       {},
       {"a scan was measured with a K-alpha-1 wavelength of 1.5406 A (a Cu tube), but --anode Mo gives the "
        "lines of Mo (0.709317 A), which are used for every scan.",
        "the K-alpha-2 fraction 0.336 of --anode Mo is kept."}},
      {"the Cu-4 spectrum on a Cu scan: only the conventional ratio said",
       cu4,
       Loaded({}, ""),
       CuHeader(),
       {1.42e-4, 0.341, shift, 2.4e-5, 2.5, 0.5, 240, 0, 0.1, 20, 0},
       {h, h, h, h, h, h, h, b, h, b, b},
       {},
       {"a conventional value rather than a measurement"}},
      {"the Mo-2 spectrum on a Cu scan: the tube's mismatch said",
       mo2,
       Loaded({}, ""),
       CuHeader(),
       {1.42e-4, 0.341, shift, 2.4e-5, 2.5, 0.5, 240, 0, 0.1, 20, 0},
       {h, h, h, h, h, h, h, b, h, b, b},
       {"scan.xrdml was measured with a K-alpha-1 wavelength of 1.5406 A, but the emission spectrum Mo-2 is "
        "that of 0.709317 A, which is used."},
       {"a conventional value rather than a measurement"}},
      {"an instrument file's radius and fraction win; no slit width in the file's millimetres",
       file_radius,
       Loaded({2, 7}, ""),
       CuHeader(),
       {1.42e-4, 0.5, shift, 2.4e-5, 2.5, 0.5, 18.5, 0, 0, 20, 0},
       {h, f, h, h, h, h, f, b, b, b, b},
       {"states a goniometer radius of 240 (the file's goniometer radius, mm), but line 7 of my-instr.txt "
        "gives 18.5, which is used."},
       {"the K-alpha-2 fraction 0.5 of my-instr.txt is kept."}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const ScanInstrument scan = InstrumentForScan(test.base, test.loaded, test.header, "scan.xrdml");
    const double* values = &scan.instrument.kalpha1_width;
    for (int i = 0; i < 11; ++i) {
      EXPECT_NEAR(values[i], test.expected[i], 1e-12 * (1 + test.expected[i])) << "line " << i + 1;
      EXPECT_EQ(scan.source[i], test.sources[i]) << "line " << i + 1;
    }
    for (const auto& [said, expected] : {std::make_pair(&scan.warnings, &test.warnings),
                                         std::make_pair(&scan.run_warnings, &test.run_warnings)}) {
      std::string all;
      for (const std::string& warning : *said) all += warning + "\n";
      for (const std::string& piece : *expected) EXPECT_NE(all.find(piece), std::string::npos) << all;
      EXPECT_EQ(said->size(), expected->size()) << all;
    }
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
