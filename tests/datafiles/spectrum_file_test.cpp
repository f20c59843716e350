#include "datafiles/spectrum_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datafiles/lines_file.h"
#include "deconvolution/instrument_parameters.h"
#include "gtest/gtest.h"
#include "instrument/emission_presets.h"
#include "numeric/fatal_error.h"
#include "support/run_tarnix.h"

namespace tarnix {
namespace {

using tarnix_test::WorkDir;

TEST(SpectrumFileTest, ReadsComponentsAndRefusesWhatIsNoComponent) {
  const struct {
    const char* name;
    const char* text;
    std::vector<EmissionComponent> want;  // empty: refused
    const char* message;                  // part of the refusal
  } cases[] = {
      {"wavelengths, areas, comments and blank lines",
       "# Cu, two lines\n\n1.5405  0.66  0.00044   # K-alpha-1\r\n  1.5443\t0.34 0.00051 0.0001\n",
       {{1.5405, 0.66, 0.00044, 0}, {1.5443, 0.34, 0.00051, 0.0001}},
       ""},
      {"peak heights: weight is height times width",
       "weights = height\n1.0 10 0.5\n2.0 3 2\n",
       {{1.0, 5.0, 0.5, 0}, {2.0, 6.0, 2, 0}},
       ""},
      {"energies in eV",
       "unit = eV\nweights = area\n12398.419843320026 2 1.2398419843320026\n",
       {{1.0, 2.0, 1e-4, 0}},
       ""},
      {"no component", "# only a comment\nunit = eV\n", {}, "holds no component"},
      {"a word among the numbers", "1.54 0.5 K-alpha\n", {}, "Line 1 of"},
      {"two numbers", "1.54 0.5\n", {}, "is not a component"},
      {"five numbers", "1.54 0.5 1e-4 1e-5 7\n", {}, "3 or 4 numbers"},
      {"a decimal comma", "1,54 0.5 1e-4\n", {}, "is not a component"},
      {"an unknown setting", "unit = keV\n1 1 1\n", {}, "is no setting Tarnix knows"},
      {"a setting after the components", "1 1 1\nunit = eV\n", {}, "Line 2 of"},
  };
  WorkDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("s.txt", c.text);
    if (c.want.empty()) {
      try {
        ReadSpectrumFile(dir.File("s.txt"));
        ADD_FAILURE() << "not refused";
      } catch (const FatalErrorException& error) {
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      }
      continue;
    }
    const std::vector<EmissionComponent> got = ReadSpectrumFile(dir.File("s.txt"));
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      // The energies are converted by h c / E and W lambda / E: a rounding or two.
      EXPECT_NEAR(got[k].wavelength, c.want[k].wavelength, 4e-16 * c.want[k].wavelength);
      EXPECT_NEAR(got[k].weight, c.want[k].weight, 4e-16 * c.want[k].weight);
      EXPECT_NEAR(got[k].lorentz_fwhm, c.want[k].lorentz_fwhm, 4e-16 * c.want[k].lorentz_fwhm);
      EXPECT_EQ(got[k].gauss_fwhm, c.want[k].gauss_fwhm);
    }
  }
}

TEST(SpectrumFileTest, ResolvesPresetsAndPathsAndRefusesOthers) {
  WorkDir dir;
  dir.Write("mine.txt", "1 1 1e-4\n");
  Instrument in;
  ResolveSpectrum("cu-4", "", in);
  EXPECT_EQ(in.spectrum_name, "Cu-4");
  EXPECT_EQ(in.spectrum.size(), 4u);
  // Size and strain take the reference's wavelength, K-alpha-11's.
  EXPECT_EQ(LinesWavelength(0, {}, in), kPlanckTimesLightEvAngstrom / 8047.8372);
  // A relative path is taken from the directory given (the instrument file's).
  ResolveSpectrum("mine.txt", dir.path(), in);
  EXPECT_EQ(in.spectrum.size(), 1u);
  EXPECT_EQ(in.spectrum_name, dir.File("mine.txt"));
  try {
    ResolveSpectrum("Cu-5", dir.path(), in);
    ADD_FAILURE() << "not refused";
  } catch (const FatalErrorException& error) {
    EXPECT_NE(std::string(error.what()).find("The presets are Cr-7, Fe-7, Co-7, Cu-4, Mo-2"),
              std::string::npos)
        << error.what();
  }
}

// Each shipped file (examples/anodes/<name>.spectrum) gives the built-in preset's components, each preset
// makes an echo factor the filtered method divides out, and the user guide lists them all.
TEST(SpectrumFileTest, ShippedFilesAndUserGuideAgreeWithThePresets) {
  const std::string guide = tarnix_test::SourceFile("docs/user-guide.md");
  for (const EmissionPreset& preset : EmissionPresets()) {
    SCOPED_TRACE(preset.name);
    const std::vector<EmissionComponent> file =
        ReadSpectrumFile(std::string(TARNIX_SOURCE_DIR) + "/examples/anodes/" + preset.name + ".spectrum");
    const std::vector<EmissionComponent> built_in = PresetComponents(preset);
    ASSERT_EQ(file.size(), built_in.size());
    for (std::size_t k = 0; k < file.size(); ++k) {
      EXPECT_EQ(file[k].wavelength, built_in[k].wavelength);
      EXPECT_EQ(file[k].weight, built_in[k].weight);
      EXPECT_EQ(file[k].lorentz_fwhm, built_in[k].lorentz_fwhm);
    }
    Instrument in;
    in.spectrum = built_in;
    in.spectrum_name = preset.name;
    EXPECT_TRUE(ImplausibleParameters(in, "instr.txt").empty());
    EXPECT_TRUE(InstrumentParameters(in).spectral_echo);
    EXPECT_NE(guide.find(std::string("| ") + preset.name + " |"), std::string::npos) << "docs/user-guide.md";
  }
}

}  // namespace
}  // namespace tarnix
