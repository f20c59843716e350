// Diffractometer files of any content, read as the reader process (tarnix-read) reads them, here in the
// fuzzer's own process: the first byte picks the file's name (and so the format it is recognised as),
// the rest is its content. The read either refuses the file with tarnix::Error or gives scans whose
// answer to the program decodes to the same numbers, bit for bit.
//
// The reading library has faults of its own that inputs reach (a write outside an array, loops without
// end); here they are crashes and time-outs. The program meets them in its reader process, which fails
// that one file: fuzz/run.sh replays every such input through the program and checks that it ends with a
// message, and that the fault lies in the library rather than in Tarnix's own code.
#include <cstdint>
#include <string>

#include "datafiles/scan_message.h"
#include "datafiles/scan_reading.h"
#include "fuzz_support.h"
#include "tarnix/tarnix.h"

using fuzz_support::SameBits;

namespace {

// fuzz/run.sh names the replayed files by the same table.
const char* const kNames[] = {"scan.xy",  "scan.xrdml", "scan.raw", "scan.vms",
                              "scan.csv", "scan.uxd",   "scan.dat", "scan.cpi"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  tarnix::ScanFile read;
  try {
    read = tarnix::ReadScanBytes(bytes, name, "");
  } catch (const tarnix::Error&) {
    return 0;
  }
  if (read.scans.empty()) __builtin_trap();
  tarnix::ScanFile decoded;
  if (!tarnix::DecodeScanFile(tarnix::EncodeScanFile(read), &decoded)) __builtin_trap();
  if (decoded.scans.size() != read.scans.size() || decoded.format != read.format) __builtin_trap();
  for (std::size_t s = 0; s < read.scans.size(); ++s) {
    const tarnix::Pattern& a = read.scans[s].pattern;
    const tarnix::Pattern& b = decoded.scans[s].pattern;
    if (a.angle.size() != a.intensity.size() || (!a.sigma.empty() && a.sigma.size() != a.angle.size()))
      __builtin_trap();
    if (!SameBits(a.angle, b.angle) || !SameBits(a.intensity, b.intensity) || !SameBits(a.sigma, b.sigma))
      __builtin_trap();
  }
  return 0;
}
