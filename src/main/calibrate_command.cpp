#include "main/calibrate_command.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "datafiles/atomic_file.h"
#include "datafiles/diffractometer_files.h"
#include "datafiles/instrument_file.h"
#include "datafiles/lines_file.h"
#include "datafiles/load_instrument.h"
#include "datafiles/scan_instrument.h"
#include "datafiles/standard_file.h"
#include "main/command_line.h"
#include "main/plot.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

struct CalibrateRequest {
  std::string scan;
  std::string standard;
  InstrumentChoice instrument;
  double wavelength = 0.0;
  std::string free;
  std::string output;
  bool plot = false;
  bool fix_standard = false;
};

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    if (!item.empty()) items.push_back(item);
    start = comma + 1;
  }
  return items;
}

// "K-alpha-1 wavelength 1.5405903 Angstrom, from the Cu anode preset".
std::string WavelengthText(const ChosenWavelength& wavelength) {
  char text[64];
  std::snprintf(text, sizeof text, "%.8g", wavelength.value);
  const std::string from = wavelength.source == "given" ? "given with --wavelength" : "from " + wavelength.source;
  return std::string("K-alpha-1 wavelength ") + text + " Angstrom, " + from;
}

// What the instrument file says of the calibration, as comment lines after its values.
std::vector<std::string> Notes(const CalibrateRequest& request, const Standard& standard,
                               const ChosenWavelength& wavelength, const Calibration& c) {
  std::vector<std::string> notes;
  char text[512];
  std::snprintf(text, sizeof text,
                "# Calibrated by tarnix calibrate from %s with the standard %s (%zu lines): reduced chi-square "
                "%.3f.",
                request.scan.c_str(), standard.name.c_str(), c.line_positions.size(), c.reduced_chi2);
  notes.emplace_back(text);
  notes.push_back("# " + WavelengthText(wavelength) + ".");
  notes.emplace_back("# Fitted values, each with its standard error:");
  for (const CalibratedValue& v : c.values) {
    std::snprintf(text, sizeof text, "#   %s = %.8g +- %.3g", v.name.c_str(), v.value, v.error);
    notes.emplace_back(text);
  }
  notes.emplace_back("# Their correlations, in the same order:");
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    std::string row = "#   " + c.values[i].name + ":";
    for (double r : c.correlation[i]) {
      std::snprintf(text, sizeof text, " %+.3f", r);
      row += text;
    }
    notes.push_back(row);
  }
  for (const std::string& warning : c.warnings) notes.push_back("# Warning: " + warning);
  return notes;
}

// The output is refused before the fit when it cannot be written: a folder, or a file in a folder that is
// missing or not writable.
void RefuseUnwritableOutput(const std::string& output) {
  std::error_code error;
  if (std::filesystem::is_directory(output, error)) {
    FatalErrorFormat("The output %s is a folder; give the instrument file to write with -o FILE.", output.c_str());
  }
  const std::filesystem::path parent = std::filesystem::path(output).parent_path();
  const std::string folder = parent.empty() ? "." : parent.string();
  if (!std::filesystem::is_directory(folder, error) || access(folder.c_str(), W_OK | X_OK) != 0) {
    FatalErrorFormat("The output %s cannot be written: its folder %s is missing or not writable.", output.c_str(),
                     folder.c_str());
  }
}

int Calibrate(const CalibrateRequest& request, std::FILE* err) {
  const ScanFile file = ReadScanFile(request.scan, "");
  if (file.scans.size() != 1) {
    FatalErrorFormat("%s holds %zu scans; a standard's file for calibration holds one.", request.scan.c_str(),
                     file.scans.size());
  }
  const Scan& scan = file.scans.front();
  InstrumentChoice choice = request.instrument;
  choice.strict = true;
  choice.warn_of_built_in_values = false;
  Instrument base;
  const LoadedInstrument loaded = LoadInstrument(choice, base);
  const ScanInstrument start = InstrumentForScan(base, loaded, scan.header, request.scan);
  const std::filesystem::path scan_path(request.scan);
  const std::string output = !request.output.empty()
                                 ? request.output
                                 : (scan_path.parent_path() / (scan_path.stem().string() + ".tarnix.instr.txt")).string();
  const std::string png = (scan_path.parent_path() / (scan_path.stem().string() + ".tarnix.calibration.png")).string();
  std::vector<std::string> outputs{output};
  if (request.plot) outputs.push_back(png);
  // Checked before the fit, which may take minutes: a result over its own scan or standard would lose it.
  RefuseDirectoryResult(output);
  RefuseUnwritableOutput(output);
  RefuseReplacingInputs(outputs, {{"the scan", request.scan},
                                  {"the standard file", request.standard},
                                  {"the instrument file", loaded.file_read ? loaded.file : ""},
                                  {"the spectrum file", base.spectrum_name}});
  if (NothingDescribesInstrument(loaded, start)) FatalError(NoInstrumentText(request.scan, false).c_str());
  for (const std::string& warning : loaded.warnings) std::fprintf(err, "Warning: %s\n", warning.c_str());
  for (const std::string& warning : start.run_warnings) std::fprintf(err, "Warning: %s\n", warning.c_str());
  for (const std::string& warning : start.warnings) std::fprintf(err, "Warning: %s\n", warning.c_str());
  const Standard standard = LoadStandard(request.standard);
  const ChosenWavelength wavelength = ChooseWavelength(request.wavelength, scan.header.kalpha1, start.instrument);
  if (!(wavelength.value > 0)) {
    FatalError("The wavelength is not known (neither the scan's file nor the tube's lines name it): give it "
               "with --wavelength.");
  }
  std::fprintf(err, "%s: %s.\n", request.scan.c_str(), WavelengthText(wavelength).c_str());
  if (wavelength.from_preset) {
    std::fprintf(err,
                 "Warning: the wavelength is %s's, not the scan's file's or one given with --wavelength: the zero "
                 "error and the displacement absorb any difference from your tube's; give --wavelength if you "
                 "know it.\n",
                 wavelength.source.c_str());
  }
  CalibrationOptions options;
  options.wavelength = wavelength.value;
  if (!request.free.empty()) options.free = SplitList(request.free);
  options.fix_standard = request.fix_standard;
  const Calibration c = tarnix::Calibrate(scan.pattern, start.instrument, standard, options);

  WriteInstrumentFile(output, c.instrument, Notes(request, standard, wavelength, c));
  for (const std::string& warning : c.warnings) std::fprintf(err, "Warning: %s\n", warning.c_str());
  std::fprintf(err, "%s -> %s: %zu lines of %s, reduced chi-square %.3f\n", request.scan.c_str(), output.c_str(),
               c.line_positions.size(), standard.name.c_str(), c.reduced_chi2);
  for (const CalibratedValue& v : c.values) std::fprintf(err, "  %s = %.6g ± %.2g\n", v.name.c_str(), v.value, v.error);
  if (request.plot) {
    try {
      PlotCalibration(png, request.scan + ": " + standard.name, c);
    } catch (const FatalErrorException& error) {
      std::fprintf(err, "Warning: no picture of the calibration: %s\n", error.what());
    }
  }
  return 0;
}

}  // namespace

int RunCalibrateCommand(int argc, const char* const* argv, std::FILE* err) {
  CalibrateRequest request;
  CLI::App app{
      "Fits the instrument's values to a measured standard (a powder whose lines stand where its cell puts "
      "them) and writes them, with their standard errors and correlations, as an instrument file that "
      "tarnix -i reads.",
      "tarnix calibrate"};
  app.add_option("STANDARD-SCAN", request.scan, "the standard's measured pattern, in any format tarnix reads")
      ->required()
      ->type_name("");
  app.add_option("--standard", request.standard,
                 "LaB6, Si or CeO2 (the certified cells of the reference powders), or a standard file")
      ->required()
      ->type_name("LaB6|Si|CeO2|FILE");
  app.add_option("-i,--instrument", request.instrument.file,
                 "the start instrument, whose values not freed stay as they are (default: instr.txt if there is "
                 "one, else the built-in values, with what the scan's file states)")
      ->type_name("FILE");
  const std::vector<std::string> anodes = Instrument::PresetNames();
  app.add_option("--anode", request.instrument.anode, "the tube's K-alpha lines from this anode's preset")
      ->check(CLI::IsMember(anodes, CLI::ignore_case).description(""))
      ->type_name(CLI::detail::join(anodes, "|"));
  app.add_option("--wavelength", request.wavelength,
                 "the K-alpha-1 wavelength in Angstrom (default: the scan's file's, or the tube's)")
      ->check(PositiveNumber("a wavelength in Angstrom"))
      ->type_name("ANGSTROM");
  app.add_option("--free", request.free,
                 "the values to fit, separated by commas (default: zero_error,specimen_displacement,axial,"
                 "receiving_slit_width); any of " +
                     CLI::detail::join(CalibrationValueNames(), ", "))
      ->type_name("LIST");
  app.add_flag("--fix-standard", request.fix_standard,
               "keep the standard's size and strain as its file gives them (the built-in standards: none) "
               "instead of fitting them");
  app.add_option("-o,--output", request.output, "the instrument file to write (default <stem>.tarnix.instr.txt)")
      ->type_name("FILE");
  app.add_flag("--plot", request.plot,
               "draw the measured standard, the fitted model and the normalised residual into "
               "<stem>.tarnix.calibration.png");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& error) {
    std::fprintf(err, "tarnix calibrate: %s\nRun 'tarnix calibrate --help' for the options.\n", error.what());
    return 2;
  }
  try {
    return Calibrate(request, err);
  } catch (const FatalErrorException& error) {
    std::fprintf(err, "Tarnix run-time error...\n%s\n...now exiting to system...\n", error.what());
    return 1;
  }
}

}  // namespace tarnix
