#include "main/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "datafiles/diffractometer_files.h"
#include "datafiles/spectrum_file.h"

namespace tarnix {
namespace {

std::string Lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The set of aberrations named in `list` ("kalpha,axial"), or an empty text with `error` set.
unsigned ParseStages(const std::string& list, std::string* error) {
  unsigned set = 0;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    const std::string name = Lowercase(list.substr(start, end - start));
    bool known = name == "all";
    if (known) set |= kAllAberrations;
    for (const AberrationName& aberration : AberrationNames()) {
      if (name == aberration.name) {
        set |= aberration.aberration;
        known = true;
      }
    }
    if (!known) {
      std::string names;
      for (const AberrationName& aberration : AberrationNames())
        names += std::string(names.empty() ? "" : ", ") + aberration.name;
      *error = "no stage is named \"" + name + "\"; the stages are " + names + " (or all)";
      return 0;
    }
    start = end + 1;
  }
  return set;
}

// The command line as a shell would take it back: a word with anything but letters, digits and
// -_./:=,+ in single quotes.
// The numbers of a list separated by commas (spaces around them allowed); false when anything else is
// there or there are none.
bool NumberList(const std::string& list, std::vector<double>* numbers) {
  std::string text = list;
  for (char& c : text) {
    if (c == ',') c = ' ';
  }
  const char* at = text.c_str();
  char* end = nullptr;
  for (;;) {
    const double value = std::strtod(at, &end);
    if (end == at) break;
    numbers->push_back(value);
    at = end;
  }
  while (*at == ' ') ++at;
  return *at == '\0' && !numbers->empty();
}

std::string CommandText(int argc, const char* const* argv) {
  std::string text;
  for (int i = 0; i < argc; ++i) {
    std::string word = i == 0 ? "tarnix" : argv[i];
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789-_./:=,+") == std::string::npos;
    if (!plain) {
      std::string quoted = "'";
      for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      word = quoted + "'";
    }
    text += (i == 0 ? "" : " ") + word;
  }
  return text;
}

}  // namespace

CLI::Validator PositiveNumber(const char* what) {
  return CLI::Validator(
      [what](std::string& text) {
        double value = 0;
        const bool number = CLI::detail::lexical_cast(text, value);
        return number && value > 0 && std::isfinite(value) ? std::string()
                                                           : std::string("must be ") + what + ", not " + text;
      },
      "");
}

ParseOutcome ParseCommandLine(int argc, const char* const* argv, CommandLine* options, std::FILE* out,
                              std::FILE* err) {
  CLI::App app{
      "Tarnix removes the instrumental aberrations of a laboratory Bragg-Brentano X-ray powder "
      "diffractometer from a measured pattern by Fourier deconvolution, and gives each corrected point "
      "a standard error.\n\n"
      "Each PATTERN (a diffractometer's file: Bruker RAW, PANalytical XRDML, Rigaku, Philips, or columns of "
      "2-theta, intensity and optional error) is corrected into <stem>.tarnix.xye beside it, by the "
      "filtered method unless --method says otherwise.\n\n"
      "Without PATTERN, in a directory that holds data.txt and optionally instr.txt (the instrument, eleven "
      "lines): the corrected pattern goes to tarnix.txt, by the classic method unless --method says "
      "otherwise, and Tarnix waits for 1 and Enter before it ends.",
      "tarnix"};
  app.set_version_flag("--version", std::string("tarnix ") + Version());
  app.add_option("PATTERN", options->patterns, "pattern files to correct")->type_name("");
  std::string method;
  app.add_option("--method", method,
                 "filtered: a gain that stops where the counting noise starts, and errors that are the "
                 "scatter of the corrected values (the default for PATTERN files); classic: plain division "
                 "by the instrument transform (the default for data.txt)")
      ->check(CLI::IsMember(std::vector<std::string>{MethodName(Method::kClassic), MethodName(Method::kFiltered)})
                 .description(""))
      ->type_name("classic|filtered");
  app.add_option("--noise-scale", options->noise_scale,
                 "multiplies the filtered method's noise estimate: above 1 smoother, below 1 sharper "
                 "(default 1)")
      ->check(CLI::Validator(
          [](std::string& text) {
            double value = 0;
            const bool number = CLI::detail::lexical_cast(text, value);
            return number && value > 0 && std::isfinite(value) ? std::string()
                                                               : "must be a positive number, not " + text;
          },
          ""))
      ->type_name("F");
  app.add_option("-i,--instrument", options->instrument.file,
                 "the instrument, in the format of instr.txt (default: instr.txt in the working directory "
                 "if there is one, else the built-in parameters)")
      ->type_name("FILE");
  const std::vector<std::string> anodes = Instrument::PresetNames();
  app.add_option("--anode", options->instrument.anode,
                 "take lines 1-4 (the tube's K-alpha lines) from the preset for this anode")
      ->check(CLI::IsMember(anodes, CLI::ignore_case).description(""))
      ->type_name(CLI::detail::join(anodes, "|"));
  app.add_option("--spectrum", options->instrument.spectrum,
                 "the tube's emission spectrum in place of lines 1-4: a preset (" +
                     CLI::detail::join(SpectrumPresetNames(), ", ") +
                     ") or a spectrum file; over the instrument file's \"spectrum = ...\" line")
      ->type_name("NAME|FILE");
  app.add_option("-o,--output-dir", options->output_dir,
                 "write the results into DIR (made if missing) instead of beside each pattern")
      ->type_name("DIR");
  app.add_option(
         "--format", options->format,
         "read every PATTERN in this format instead of recognising it from the file: " + KnownFormatNames())
      ->check(CLI::Validator(
          [](std::string& name) {
            name = Lowercase(name);
            return IsKnownFormat(name) ? std::string() : "no format is named " + name;
          },
          ""))
      ->type_name("NAME");
  std::string stages;
  std::string stage_names;
  for (const AberrationName& aberration : AberrationNames())
    stage_names += std::string("\n  ") + aberration.name + ": " + aberration.description;
  app.add_option("--stages", stages,
                 "correct only these aberrations, a list separated by commas (default: all):" + stage_names)
      ->type_name("LIST");
  std::string range;
  app.add_option("--range", range, "correct only the points from LO to HI degrees 2-theta")
      ->type_name("LO:HI");
  app.add_option("--counting-time", options->counting_time,
                 "the intensities are counts per second, counted SECONDS per point: errors sqrt(I t) / t "
                 "(without it, errors are those of counts, sqrt(I))")
      ->check(PositiveNumber("a positive number of seconds"))
      ->type_name("SECONDS");
  std::string output_format = "xye";
  app.add_option("--output-format", output_format,
                 "xye: columns 2-theta, intensity, error (<stem>.tarnix.xye); csv: the same separated by "
                 "commas (.tarnix.csv); gsas: GSAS's FXYE, as GSAS-II reads it (.tarnix.fxye)")
      ->check(CLI::IsMember({"xye", "csv", "gsas"}, CLI::ignore_case).description(""))
      ->type_name("xye|csv|gsas");
  app.add_flag("--plot", options->plot,
               "draw each result with its input into <stem>.tarnix.png (tarnix.png for data.txt); needs "
               "gnuplot");
  std::string plot_scale = "linear";
  app.add_option(
         "--plot-scale", plot_scale,
         "the intensity axis of the picture: linear, sqrt (shows weak lines beside strong ones) or log")
      ->check(CLI::IsMember({"linear", "sqrt", "log"}, CLI::ignore_case).description(""))
      ->type_name("linear|sqrt|log");
  double zoom = 0;
  app.add_option(
         "--plot-zoom", zoom,
         "the line the picture's lower panel shows, at ANGLE degrees 2-theta (default: the strongest)")
      ->check(PositiveNumber("an angle in degrees 2-theta"))
      ->type_name("ANGLE");
  app.add_option("--plot-zoom-width", options->plot_style.zoom_width,
                 "how far the picture's lower panel reaches either side of its line, in degrees (default 1)")
      ->check(PositiveNumber("a positive width in degrees"))
      ->type_name("DEGREES");
  bool lines = false;
  app.add_flag("--lines", lines,
               "fit the lines of each result with Voigt profiles into <stem>.tarnix.lines.csv "
               "(tarnix.lines.csv for data.txt) and print the crystallite size and microstrain they give "
               "(Voigt Williamson-Hall, or --size-strain double-voigt); with --plot, their Williamson-Hall picture into <stem>.tarnix.lines.png");
  std::string lines_at;
  app.add_option("--lines-at", lines_at,
                 "fit the lines at these angles (degrees 2-theta, separated by commas) instead of those found; "
                 "implies --lines")
      ->type_name("LIST");
  std::string cell;
  app.add_option("--cell", cell,
                 "fit the reflections of this unit cell instead of the lines found, and refine it: a (cubic); "
                 "a,b,c; or a,b,c,alpha,beta,gamma, in Angstrom and degrees (equal edges and right or 120-degree "
                 "angles stay so); implies --lines")
      ->type_name("A[,B,C[,ALPHA,BETA,GAMMA]]");
  std::string centring = "P";
  app.add_option("--centring", centring,
                 "the centring of --cell's lattice: P, A, B, C, I, F, or R (a rhombohedral lattice on hexagonal "
                 "axes, -h+k+l = 3n); default P")
      ->check(CLI::IsMember({"P", "A", "B", "C", "I", "F", "R"}, CLI::ignore_case).description(""))
      ->type_name("P|A|B|C|I|F|R");
  LinesRequest request;
  app.add_option("--wavelength", request.wavelength,
                 "the K-alpha-1 wavelength in Angstrom for size and strain (default: the file's, or that of "
                 "the instrument's anode)")
      ->check(PositiveNumber("a wavelength in Angstrom"))
      ->type_name("ANGSTROM");
  app.add_option("--scherrer", request.scherrer,
                 "the Scherrer constant of integral breadths (default 1: the volume-weighted size, whatever "
                 "the crystallites' shape)")
      ->check(PositiveNumber("a positive number"))
      ->type_name("K");
  std::string size_strain = "voigt";
  app.add_option("--size-strain", size_strain,
                 "the model of size and strain: voigt (default; the size Lorentzian, the strain Gaussian) or "
                 "double-voigt (each a Voigt of its own, for a Lorentzian strain or a Gaussian size "
                 "broadening; needs more lines, well spread)")
      ->check(CLI::IsMember({"voigt", "double-voigt"}, CLI::ignore_case).description(""))
      ->type_name("voigt|double-voigt");
  app.add_flag("-q,--quiet", options->quiet,
               "print no warnings (a PATTERN file's result still lists them in its # header); errors are "
               "still printed");
  app.add_option("-j,--jobs", options->jobs, "correct N files at once (default: one per core)")
      ->check(CLI::Validator(
          [](std::string& text) {
            unsigned value = 0;
            const bool number = CLI::detail::lexical_cast(text, value);
            return number && value > 0 ? std::string() : "must be a whole number of 1 or more, not " + text;
          },
          ""))
      ->type_name("N");
  app.footer(
      "Examples:\n"
      "  tarnix --anode Cu scan.xrdml --plot      correct a Cu scan into scan.tarnix.xye and draw it\n"
      "  tarnix -i instr.txt -o corrected *.raw   correct every RAW file here into corrected/\n"
      "  tarnix --stages kalpha --anode Cu scan.xy   remove the K-alpha-2 line (and the K-alpha-1 width) "
      "only\n"
      "  cd my-measurement && tarnix              correct data.txt with instr.txt into tarnix.txt\n"
      "  tarnix --lines scan.xrdml                 its lines, crystallite size and microstrain too\n\n"
      "Exit status: 0 when everything was corrected; 1 when a file (or data.txt) could not be; 2 for a usage "
      "error (nothing is read or written); 129, 130 or 143 when a hang-up, Ctrl-C or SIGTERM ended the run.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), out);
    return ParseOutcome::kDone;
  } catch (const CLI::CallForVersion& e) {
    std::fprintf(out, "%s\n", e.what());
    return ParseOutcome::kDone;
  } catch (const CLI::ParseError& e) {
    std::fprintf(err, "tarnix: %s\nRun 'tarnix --help' for the options.\n", e.what());
    return ParseOutcome::kUsageError;
  }
  const auto usage_error = [err](const std::string& reason) {
    std::fprintf(err, "tarnix: %s\nRun 'tarnix --help' for the options.\n", reason.c_str());
    return ParseOutcome::kUsageError;
  };
  if (!stages.empty()) {
    std::string error;
    options->aberrations = ParseStages(stages, &error);
    if (!error.empty()) return usage_error("--stages: " + error);
  }
  if (!range.empty()) {
    double low = 0, high = 0;
    char end = 0;
    if (std::sscanf(range.c_str(), "%lf:%lf%c", &low, &high, &end) != 2 || !(low < high) ||
        !std::isfinite(low) || !std::isfinite(high)) {
      return usage_error("--range: give the angles as LO:HI with LO below HI, in degrees 2-theta, not " +
                         range);
    }
    options->range = AngleRange{low, high};
  }
  const std::string format = Lowercase(output_format);
  options->output_format = format == "csv"    ? ResultFormat::kCsv
                           : format == "gsas" ? ResultFormat::kGsas
                                              : ResultFormat::kXye;
  const std::string scale = Lowercase(plot_scale);
  options->plot_style.scale = scale == "sqrt"  ? PlotScale::kSqrt
                              : scale == "log" ? PlotScale::kLog
                                               : PlotScale::kLinear;
  if (app.count("--plot-zoom") > 0) options->plot_style.zoom = zoom;
  if (!options->plot) {
    for (const char* name : {"--plot-scale", "--plot-zoom", "--plot-zoom-width"}) {
      if (app.count(name) > 0) return usage_error(std::string(name) + " applies to the picture of --plot");
    }
  }
  // An empty list (--lines-at '') is refused with the rest, rather than taken as no option.
  if (app.count("--lines-at") > 0) {
    lines = true;
    if (!NumberList(lines_at, &request.lines.positions)) {
      return usage_error("--lines-at: give angles in degrees 2-theta separated by commas, not " + lines_at);
    }
    for (double angle : request.lines.positions) {
      if (!(angle > 0 && angle < 180)) {
        return usage_error("--lines-at: give angles between 0 and 180 degrees 2-theta, not " + lines_at);
      }
    }
  }
  if (!cell.empty()) {
    if (!lines_at.empty()) return usage_error("--cell places the lines itself: give --cell or --lines-at, not both");
    lines = true;
    if (!NumberList(cell, &request.lines.cell)) {
      return usage_error("--cell: give the cell's values in Angstrom and degrees separated by commas, not " + cell);
    }
    request.lines.centring = static_cast<char>(std::toupper(static_cast<unsigned char>(centring[0])));
    try {
      CheckCell(request.lines.cell, request.lines.centring);
    } catch (const Error& error) {
      return usage_error(std::string("--cell: ") + error.what());
    }
  } else if (app.count("--centring") > 0) {
    return usage_error("--centring applies to the lattice of --cell");
  }
  if (lines) {
    request.model = Lowercase(size_strain) == "double-voigt" ? SizeStrainModel::kDoubleVoigt : SizeStrainModel::kVoigt;
    options->lines = request;
  } else {
    for (const char* name : {"--wavelength", "--scherrer", "--size-strain"}) {
      if (app.count(name) > 0) return usage_error(std::string(name) + " applies to the size and strain of --lines");
    }
  }
  options->command = CommandText(argc, argv);
  // Without PATTERN files the result is tarnix.txt beside data.txt: these options would do nothing.
  if (options->patterns.empty()) {
    for (const char* name : {"--output-dir", "--format", "--jobs", "--output-format"}) {
      if (app.count(name) > 0) {
        std::fprintf(
            err,
            "tarnix: %s applies to PATTERN files; without them data.txt is corrected into tarnix.txt\n"
            "Run 'tarnix --help' for the options.\n",
            name);
        return ParseOutcome::kUsageError;
      }
    }
  }
  if (method.empty()) method = options->patterns.empty() ? "classic" : "filtered";
  options->method = MethodNamed(method);
  return ParseOutcome::kRun;
}

}  // namespace tarnix
