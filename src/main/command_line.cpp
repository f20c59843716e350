#include "main/command_line.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <string>

#include "datafiles/diffractometer_files.h"

namespace tarnix {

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
      ->check(CLI::IsMember(
          std::vector<std::string>{MethodName(Method::kClassic), MethodName(Method::kFiltered)}))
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
          "F>0"))
      ->type_name("F");
  app.add_option("-i,--instrument", options->instrument.file,
                 "the instrument, in the format of instr.txt (default: instr.txt in the working directory "
                 "if there is one, else the built-in parameters)")
      ->type_name("FILE");
  const std::vector<std::string> anodes = Instrument::PresetNames();
  app.add_option("--anode", options->instrument.anode,
                 "take lines 1-4 (the tube's K-alpha lines) from the preset for this anode")
      ->check(CLI::IsMember(anodes, CLI::ignore_case))
      ->type_name(CLI::detail::join(anodes, "|"));
  app.add_option("-o,--output-dir", options->output_dir,
                 "write the results into DIR (made if missing) instead of beside each pattern")
      ->type_name("DIR");
  app.add_option(
         "--format", options->format,
         "read every PATTERN in this format instead of recognising it from the file: " + KnownFormatNames())
      ->check(CLI::Validator(
          [](std::string& name) {
            return IsKnownFormat(name) ? std::string() : "no format is named " + name;
          },
          ""))
      ->type_name("NAME");
  app.add_flag("--plot", options->plot,
               "draw each result with its input into <stem>.tarnix.png (tarnix.png for data.txt); needs "
               "gnuplot");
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
      "  cd my-measurement && tarnix              correct data.txt with instr.txt into tarnix.txt");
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
  // Without PATTERN files the result is tarnix.txt beside data.txt: these options would do nothing.
  if (options->patterns.empty()) {
    for (const char* name : {"--output-dir", "--format", "--jobs"}) {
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
