#include "instrument/anode_presets.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "datafiles/instrument_file.h"
#include "deconvolution/instrument_parameters.h"
#include "gtest/gtest.h"
#include "instrument/emission_presets.h"

namespace tarnix {
namespace {

std::string SourcePath(const std::string& relative) {
  return std::string(TARNIX_SOURCE_DIR) + "/" + relative;
}

// The shipped preset files and the user guide's table (docs/user-guide.md, "Anode presets") say what the
// code's table says.
TEST(AnodePresetsTest, ShippedFilesAndUserGuideAgreeWithTheTable) {
  std::ifstream guide(SourcePath("docs/user-guide.md"));
  ASSERT_TRUE(guide.is_open()) << "docs/user-guide.md";
  std::stringstream text;
  text << guide.rdbuf();
  const std::string guide_text = text.str();
  for (const AnodePreset& preset : kAnodePresets) {
    SCOPED_TRACE(preset.name);
    Instrument from_file;
    const std::string path = SourcePath(std::string("examples/anodes/") + preset.name + ".txt");
    const InstrumentReading reading = ReadInstrumentFile(from_file, path.c_str());
    ASSERT_TRUE(reading.file_read);
    EXPECT_TRUE(reading.warnings.empty());
    EXPECT_TRUE(ImplausibleParameters(from_file, path.c_str()).empty());
    EXPECT_EQ(from_file.kalpha1_width, preset.kalpha1_width);
    EXPECT_EQ(from_file.kalpha2_fraction, preset.kalpha2_fraction);
    EXPECT_EQ(from_file.kalpha2_shift, preset.kalpha2_shift);
    EXPECT_EQ(from_file.kalpha2_extra_width, preset.kalpha2_extra_width);

    // | Cu | wavelengths | shift (line 3) | fraction (line 2) | K-alpha-1 width (line 1) | extra width (line
    // 4) |
    std::smatch row;
    const std::regex pattern(std::string(R"(\| )") + preset.name +
                             R"( \| [^|]+ \| ([^ |]+) \| ([^ |]+) \| ([^ |]+) \| ([^ |]+) \|)");
    ASSERT_TRUE(std::regex_search(guide_text, row, pattern));
    EXPECT_EQ(std::stod(row[1]), preset.kalpha2_shift);
    EXPECT_EQ(std::stod(row[2]), preset.kalpha2_fraction);
    EXPECT_EQ(std::stod(row[3]), preset.kalpha1_width);
    EXPECT_EQ(std::stod(row[4]), preset.kalpha2_extra_width);
  }
}

// The wavelength a preset gives calibration and size-strain is the strongest component of the anode's
// shipped spectrum: the published component of the largest integrated intensity (a peak height times its
// Lorentzian width), converted with hc = 12398.419843320026 eV Angstrom (CODATA 2018). The table holds
// eight significant digits: within 1e-7 relative.
TEST(AnodePresetsTest, KalphaOneIsTheStrongestComponentOfTheShippedSpectrum) {
  for (const AnodePreset& preset : kAnodePresets) {
    SCOPED_TRACE(preset.name);
    const EmissionPreset* spectrum = nullptr;
    for (const EmissionPreset& e : EmissionPresets()) {
      if (std::string(e.name).rfind(std::string(preset.name) + "-", 0) == 0) spectrum = &e;
    }
    ASSERT_NE(spectrum, nullptr);
    double strongest = 0, energy = 0;
    for (const PublishedComponent& c : spectrum->components) {
      const double integrated = spectrum->peak_heights ? c.intensity * c.lorentz_fwhm : c.intensity;
      if (integrated > strongest) {
        strongest = integrated;
        energy = c.energy;
      }
    }
    EXPECT_NEAR(preset.kalpha1_wavelength / (12398.419843320026 / energy), 1.0, 1e-7);
    EXPECT_EQ(FindAnodePresetByWavelength(preset.kalpha1_wavelength), &preset);
  }
}

TEST(AnodePresetsTest, NamesAreFoundWhateverTheirCase) {
  ASSERT_NE(FindAnodePreset("cu"), nullptr);
  EXPECT_STREQ(FindAnodePreset("cu")->name, "Cu");
  EXPECT_STREQ(FindAnodePreset("MO")->name, "Mo");
  EXPECT_EQ(FindAnodePreset("W"), nullptr);
  Instrument params;
  ReadInstrumentFile(params, "/nonexistent/instr.txt");
  ApplyAnodePreset(*FindAnodePreset("Co"), params);
  EXPECT_EQ(params.kalpha2_fraction, 0.342);
  EXPECT_EQ(params.axial_divergence, Instrument().axial_divergence);  // the geometry is left alone
  // The library's preset is the built-in instrument with the tube's lines.
  const Instrument co = Instrument::Preset("co");
  EXPECT_EQ(co.kalpha2_shift, 0.002158);
  EXPECT_EQ(co.sample_width, Instrument().sample_width);
  EXPECT_THROW(Instrument::Preset("W"), Error);
}

}  // namespace
}  // namespace tarnix
