#include "main/command_line.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <string>

namespace tarnix {

ParseOutcome ParseCommandLine(int argc, const char* const* argv, CommandLine* options, std::FILE* out,
                              std::FILE* err) {
  CLI::App app{
      "Tarnix removes the instrumental aberrations of a laboratory Bragg-Brentano X-ray powder "
      "diffractometer from a measured pattern by Fourier deconvolution, and gives each corrected point "
      "a standard error.\n\n"
      "Run without options in a directory that holds data.txt (2-theta, intensity, optional error per "
      "line) and optionally instr.txt (the instrument, eleven lines): the corrected pattern goes to "
      "tarnix.txt.",
      "tarnix"};
  app.set_version_flag("--version", std::string("tarnix ") + TARNIX_VERSION);
  std::string method = "classic";
  app.add_option("--method", method,
                 "classic: plain division by the instrument transform (the default here); filtered: a "
                 "gain that stops where the counting noise starts, and errors that are the scatter of "
                 "the corrected values")
      ->check(CLI::IsMember({"classic", "filtered"}))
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
  app.add_option("--anode", options->instrument.anode,
                 "take lines 1-4 (the tube's K-alpha lines) from the preset for this anode")
      ->check(CLI::IsMember({"Cr", "Fe", "Co", "Cu", "Mo"}, CLI::ignore_case))
      ->type_name("Cr|Fe|Co|Cu|Mo");
  app.footer(
      "Examples:\n"
      "  cd my-measurement && tarnix                 correct data.txt with instr.txt into tarnix.txt\n"
      "  tarnix --method filtered --noise-scale 2   the same, filtered, with a smoother result");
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
  options->method = method == "filtered" ? Method::kFiltered : Method::kClassic;
  return ParseOutcome::kRun;
}

}  // namespace tarnix
