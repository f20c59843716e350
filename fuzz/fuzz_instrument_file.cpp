// instr.txt of any content: reading either fills every parameter by the line rule or refuses the file
// (a named value, a decimal comma) through FatalError, and never crashes.
#include <cstdint>

#include "datafiles/instrument_file.h"
#include "deconvolution/instrument_parameters.h"
#include "fuzz_support.h"
#include "numeric/fatal_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz_support::ScratchPath("instr.txt");
  fuzz_support::WriteFile(path, data, size);
  tarnix::Instrument params;
  try {
    tarnix::ReadInstrumentFile(params, path.c_str());
    tarnix::ImplausibleParameters(params, path.c_str());
    tarnix::RefuseImpossibleParameters(params, path.c_str());
  } catch (const tarnix::FatalErrorException&) {
  }
  return 0;
}
