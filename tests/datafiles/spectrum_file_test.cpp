#include "datafiles/spectrum_file.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datafiles/instrument_file.h"
#include "datafiles/lines_file.h"
#include "datafiles/load_instrument.h"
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
// A spectrum file is small: one larger than the limit (a sparse file of 2 GiB was read for minutes) or with
// more components than the limit (each costs every stage a transform at every frequency) is refused with
// the limit, before its components are used.
TEST(SpectrumFileTest, SizeAndComponentsHaveLimits) {
  WorkDir dir;
  std::string most;
  for (std::size_t k = 0; k < kMostSpectrumComponents; ++k) most += "1.54" + std::to_string(k) + " 1 1e-4\n";
  const struct {
    const char* name;
    std::string text;
    long long size;       // the file's size when it is made sparse; 0: the text's
    const char* message;  // part of the refusal; empty: read
  } cases[] = {
      {"the most components", most, 0, ""},
      {"one component more", most + "1.6 1 1e-4\n", 0,
       "holds more than 1000 components (line 1001 is one more), more than Tarnix takes"},
      {"a sparse file of 2 GiB", "1.54 1 1e-4\n", 2ll << 30, "it holds 2147483648 bytes, more than a spectrum file of 1000 components"},
      {"a file just over the limit", "1.54 1 1e-4\n", kLargestSpectrumFile + 1, "it holds 1048577 bytes, more than a spectrum file of 1000 components needs (at most 1048576 bytes are read)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("s.txt", c.text);
    if (c.size > 0) std::filesystem::resize_file(dir.File("s.txt"), static_cast<std::uintmax_t>(c.size));
    if (c.message[0] == '\0') {
      EXPECT_EQ(ReadSpectrumFile(dir.File("s.txt")).size(), kMostSpectrumComponents);
      continue;
    }
    try {
      ReadSpectrumFile(dir.File("s.txt"));
      ADD_FAILURE() << "not refused";
    } catch (const FatalErrorException& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// The working directory changed for the length of a test.
class InDirectory {
 public:
  explicit InDirectory(const std::string& path) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~InDirectory() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_;
};

// "spectrum = tube.txt" names the file beside the instrument file that says it. An instrument file written
// elsewhere (calibrate's result, Instrument.to_file) names the same file when it is read back: its path was
// once copied as it was, and read relative to the new file's directory it named another tube or none.
TEST(SpectrumFileTest, ARelativeSpectrumPathNamesTheSameFileFromAWrittenInstrumentFile) {
  WorkDir dir;
  std::filesystem::create_directory(dir.File("setup"));
  std::filesystem::create_directory(dir.File("out"));
  dir.Write("setup/tube.txt", "1.54 1 4e-4\n1.55 0.5 5e-4\n");
  dir.Write("out/tube.txt", "1.70 1 4e-4\n");  // another tube, where the copied path would lead
  dir.Write("setup/instr.txt", std::string(11, '\n') + "spectrum = tube.txt\n");
  const InDirectory here(dir.path());
  Instrument read;
  InstrumentChoice choice;
  choice.file = "setup/instr.txt";
  LoadInstrument(choice, read);
  ASSERT_EQ(read.spectrum.size(), 2u);
  WriteInstrumentFile("out/written.txt", read, {});
  for (const char* file : {"out/written.txt", "./out/../out/written.txt"}) {
    SCOPED_TRACE(file);
    Instrument again;
    choice.file = file;
    LoadInstrument(choice, again);
    ASSERT_EQ(again.spectrum.size(), 2u);
    EXPECT_EQ(again.spectrum[1].wavelength, 1.55);
    EXPECT_TRUE(std::filesystem::equivalent(again.spectrum_name, dir.File("setup/tube.txt")));
  }
}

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
