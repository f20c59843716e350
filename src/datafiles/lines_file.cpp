/*
 * Turns a corrected pattern into fitted lines and a size-and-strain result, and writes them as a
 * CSV file. ChooseWavelength picks the K-alpha-1 wavelength from the caller's value, the scan's
 * file or the instrument's tube. AnalyseLines passes that wavelength and the request's options to
 * FitLines, then to SizeAndStrain, and collects every problem as a warning string in a
 * LinesOutcome. LinesReport and StageLinesFile both read that outcome: the first makes short lines
 * for standard error, the second the header and rows of the file. The file's columns follow
 * LineColumns, and its flags are named by FlagNames.
 */
#include "datafiles/lines_file.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "deconvolution/instrument_parameters.h"
#include "instrument/anode_presets.h"
#include "instrument/emission_presets.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

// '%.7g' gives seven significant digits in the shorter of fixed and exponent form. For example,
// 0.0001234567 prints as 0.0001234567 and 12345678 as 1.234568e+07.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", value);
  return text;
}

}  // namespace

// Tries the sources in order and returns at the first that gives a positive value. A given or scan
// value of zero or below falls through to the next source instead of being used.
ChosenWavelength ChooseWavelength(double given, const std::optional<double>& scan_kalpha1,
                                  const Instrument& instrument) {
  if (given > 0) return {given, "given", false};
  if (scan_kalpha1 && *scan_kalpha1 > 0) return {*scan_kalpha1, "the scan's file", false};
  // A preset's wavelengths are in Angstrom; a spectrum file's may be in any unit.
  if (!instrument.spectrum.empty() && FindEmissionPreset(instrument.spectrum_name) != nullptr) {
    // Reached only for a spectrum whose name is a known emission preset. The wavelength of the
    // component ReferenceComponent picks is returned, marked as coming from a preset.
    return {instrument.spectrum[ReferenceComponent(instrument.spectrum)].wavelength,
            "the emission spectrum " + instrument.spectrum_name, true};
  }
  // Recognises the anode by its K-alpha-2 shift alone, comparing the ratio to each preset's shift.
  // A ratio of 1.0005 passes and 1.002 does not. The first matching preset in table order wins.
  for (const AnodePreset& preset : kAnodePresets) {
    if (std::fabs(instrument.kalpha2_shift / preset.kalpha2_shift - 1) < 1e-3)
      return {preset.kalpha1_wavelength, std::string("the ") + preset.name + " anode preset", true};
  }
  // No source matched: the value is 0, the source is empty and from_preset is false, which callers
  // read as no wavelength.
  return {};
}

double LinesWavelength(double given, const std::optional<double>& scan_kalpha1, const Instrument& instrument) {
  return ChooseWavelength(given, scan_kalpha1, instrument).value;
}

// Only the code is compared, not the text, so a warning with code built_in_tube anywhere in the
// list counts.
bool BuiltInTube(const std::vector<Warning>& warnings) {
  for (const Warning& warning : warnings) {
    if (warning.code == "built_in_tube") return true;
  }
  return false;
}

// The steps run in a fixed order: refuse a built-in-tube correction, wrap the progress callback,
// place the cell's reflections, fit, then size and strain. Each early return keeps the table and
// warnings gathered up to that point.
LinesOutcome AnalyseLines(const Correction& correction, const LinesRequest& request, double wavelength,
                          bool built_in_tube, const std::function<void(const std::string&)>& progress) {
  LinesOutcome outcome;
  if (built_in_tube) {
    // The built-in K-alpha-2 fraction (0.5) is no common tube's: the correction leaves a ghost of every
    // line and dips beside it, and a fit of those would be a size and strain of nothing.
    outcome.warnings.push_back(
        "no lines: the pattern was corrected with the built-in tube's lines, not the tube that measured it, "
        "so its lines are not the sample's; name the tube (--anode, or an instrument file)");
    // The table is left empty and wh unset; FitLines is never called.
    return outcome;
  }
  // A copy, so the progress hook and wavelength set below change only this run's options, not the
  // caller's request.
  LineOptions line_options = request.lines;
  if (progress) {
    // Quiet for the first seconds (most fits end within them), then a line every few seconds.
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The lambda is mutable because it moves its own copy of `next` forward. For example, a call
    // at 1 s prints nothing, a call at 2.5 s prints, and the next print waits until 7.5 s.
    line_options.progress = [progress, next](std::size_t done, std::size_t total) mutable {
      const auto now = std::chrono::steady_clock::now();
      // The final call (done == total) never prints, so a finished fit adds no closing progress
      // line.
      if (now < next || done == total) return;
      next = now + std::chrono::seconds(5);
      progress("fitting lines: " + std::to_string(done) + " of " + std::to_string(total) + " group fits done");
    };
  }
  if (!line_options.cell.empty()) {
    // A cell without the wavelength places nothing: the run stops rather than fit lines that are not there.
    if (!(wavelength > 0)) {
      FatalError("The cell's reflections cannot be placed: the K-alpha-1 wavelength is not known (neither the "
                 "file nor the instrument's K-alpha lines name it); give it with --wavelength.");
    }
    // FitLines needs the wavelength only to place the cell's reflections. Without a cell,
    // line_options.wavelength stays as request.lines had it.
    line_options.wavelength = wavelength;
  }
  outcome.table = FitLines(correction, line_options);
  // The table's own warnings come first and the size-and-strain warnings are appended after them.
  // That keeps the fit's findings ahead of the analysis's in the file header.
  outcome.warnings = outcome.table.warnings;
  // With no fitted lines, the size-and-strain step is skipped and the table's warnings are all
  // that is returned.
  if (outcome.table.lines.empty()) return outcome;
  // Written as !(x > 0) so that NaN counts as unknown, as well as zero and negative values.
  if (!(wavelength > 0)) {
    outcome.warnings.push_back(
        "no size and strain: the wavelength is not known (neither the file nor the instrument's K-alpha "
        "lines name it); give it with --wavelength");
    return outcome;
  }
  SizeStrainOptions options;
  options.wavelength = wavelength;
  options.scherrer = request.scherrer;
  options.model = request.model;
  // An Error thrown by SizeAndStrain becomes a warning and leaves wh empty, so the table is still
  // returned and can still be written. Other exception types pass through to the caller.
  try {
    outcome.wh = SizeAndStrain(outcome.table.lines, options);
    for (const std::string& warning : outcome.wh->warnings) outcome.warnings.push_back(warning);
  } catch (const Error& error) {
    outcome.warnings.push_back(std::string("no size and strain: ") + error.what());
  }
  return outcome;
}

// Without a size-and-strain result, no summary, account or left-out lines are printed even when
// the table holds lines; the cell summary is added either way.
std::vector<std::string> LinesReport(const LinesOutcome& outcome) {
  std::vector<std::string> lines;
  if (outcome.wh) {
    lines.push_back(outcome.wh->Summary());
    if (!outcome.table.account.empty()) lines.push_back("  lines: " + outcome.table.account);
    for (const std::string& left : outcome.wh->left_out) lines.push_back("  left out: " + left);
  }
  if (outcome.table.cell) lines.push_back(outcome.table.cell->Summary());
  return lines;
}

// Built once, on the first call. The order must match the row StageLinesFile writes: seventeen
// numeric columns, then group, reduced_chi_square, flags, note and hkl, 22 in all.
const std::vector<std::string>& LineColumns() {
  static const std::vector<std::string> columns = {
      "position_deg",           "position_err_deg",        "height",
      "height_err",             "area",                    "area_err",
      "fwhm_deg",               "fwhm_err_deg",            "integral_breadth_deg",
      "integral_breadth_err_deg", "lorentzian_fwhm_deg",   "lorentzian_fwhm_err_deg",
      "gaussian_fwhm_deg",      "gaussian_fwhm_err_deg",   "resolution_fwhm_deg",
      "sample_gaussian_fwhm_deg", "sample_gaussian_fwhm_err_deg", "group",
      "reduced_chi_square",     "flags",                   "note",
      "hkl"};
  return columns;
}

// Names follow the order of this table, not the order of the bit values, and bits outside these
// five print nothing. For example, kLineNarrow|kLineAtEnd gives "narrow+at_end".
std::string FlagNames(unsigned flags) {
  static const std::pair<unsigned, const char*> names[] = {
      {kLineNarrow, "narrow"}, {kLineOverlap, "overlap"}, {kLinePoorFit, "poor_fit"}, {kLineAtEnd, "at_end"},
      {kLineMultiplet, "multiplet"}};
  std::string text;
  for (const auto& [bit, name] : names) {
    if (flags & bit) text += (text.empty() ? "" : "+") + std::string(name);
  }
  return text;
}

// A plain_size of zero or below selects the message without a size, since the fitted line then
// gives no positive size; the strain is printed in both messages.
std::string PlainSummary(const SizeStrain& wh) {
  char text[256];
  if (wh.plain_size > 0) {
    std::snprintf(text, sizeof text,
                  "plain Williamson–Hall on total breadths, for comparison only: size = %.4g ± %.2g nm, "
                  "strain = %.3e ± %.2e",
                  wh.plain_size, wh.plain_size_error, wh.plain_strain, wh.plain_strain_error);
  } else {
    std::snprintf(text, sizeof text,
                  "plain Williamson–Hall on total breadths, for comparison only: no size (the line through "
                  "the breadths meets the axis at or below 0), strain = %.3e ± %.2e",
                  wh.plain_strain, wh.plain_strain_error);
  }
  return text;
}

// Builds the whole header first, then writes the header, the column line and the rows in a single
// pass inside the lambda. The result is a StagedFile, not yet committed to `path`.
StagedFile StageLinesFile(const std::string& path, const std::string& source, const LinesOutcome& outcome) {
  const LineTable& table = outcome.table;
  const std::optional<SizeStrain>& wh = outcome.wh;
  std::vector<std::string> header = {
      "Lines of " + source + " fitted by Tarnix " + Version() +
          ": Voigt profiles on a straight background, each group of overlapping lines at once, every point "
          "weighted by its error",
      "Angles and widths (FWHM) in degrees 2-theta, heights in the pattern's intensity, areas in intensity x "
      "degrees; each _err is a standard error (from the fit's covariance, with the noise its residuals "
      "show, correlated between neighbouring corrected points)",
      "resolution_fwhm_deg: the Gaussian the correction left at the line (0: none stated); "
      "sample_gaussian_fwhm_deg: the line's Gaussian width with it removed in quadrature",
      "flags: narrow (narrower than the correction left), overlap (too close to a neighbour to be told "
      "apart), poor_fit, at_end (reaches past an end of the pattern); flagged lines are left out of size and "
      "strain",
      "hkl: the reflections of the cell at the line (empty without --cell); those of one spacing that no "
      "symmetry of the lattice relates joined by '/'"};
  // The header's order follows LinesReport, with the plain Williamson-Hall comparison line added
  // after the summary.
  if (wh) {
    header.push_back(wh->Summary());
    header.push_back(PlainSummary(*wh));
    for (const std::string& left : wh->left_out) header.push_back("left out: " + left);
  }
  if (table.cell) header.push_back(table.cell->Summary());
  for (const std::string& warning : outcome.warnings) header.push_back("Warning: " + warning);
  // Every write is chained with `written &&`, so after the first failed write nothing more is
  // written and the lambda returns false.
  const auto write = [&](std::FILE* file) {
    bool written = true;
    for (const std::string& line : header) {
      std::string printable = line;
      for (char& c : printable) {
        // Control characters, such as a newline inside a warning, become '?', so each header entry
        // stays a single '#' line above the CSV.
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
      }
      written = written && std::fprintf(file, "# %s\n", printable.c_str()) > 0;
    }
    std::string names;
    for (const std::string& column : LineColumns()) names += (names.empty() ? "" : ",") + column;
    written = written && std::fprintf(file, "%s\n", names.c_str()) > 0;
    for (const Line& l : table.lines) {
      std::string row;
      for (double value : {l.position, l.position_error, l.height, l.height_error, l.area, l.area_error, l.fwhm,
                           l.fwhm_error, l.integral_breadth, l.integral_breadth_error, l.lorentzian_fwhm,
                           l.lorentzian_fwhm_error, l.gaussian_fwhm, l.gaussian_fwhm_error, l.resolution,
                           l.sample_gaussian_fwhm, l.sample_gaussian_fwhm_error}) {
        row += Number(value) + ",";
      }
      // group is written as an integer. The note is wrapped in double quotes so that a comma in it
      // stays in one cell. hkl comes last, after a comma.
      row += std::to_string(l.group) + "," + Number(l.reduced_chi_square) + "," + FlagNames(l.flags) + ",\"" +
             l.note + "\"," + l.hkl + "\n";
      written = written && std::fputs(row.c_str(), file) >= 0;
    }
    return written;
  };
  // The three messages name the path for a failed create, an incomplete write and a failed
  // replace.
  StagedFile staged(path, {"Could not create " + path, "Could not write " + path + " completely",
                           "Could not replace " + path, true});
  // The lambda writes into the staged stream, and its success or failure goes to Finish.
  staged.Finish(write(staged.stream()));
  return staged;
}

}  // namespace tarnix
