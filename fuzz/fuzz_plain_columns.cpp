// Plain columns read in the program's own process against the reader's reading of the same bytes: the
// first byte picks the file's name, the rest is its content. Whenever ReadPlainColumns takes a file, the
// reader must read it as the same format with the same numbers, bit for bit, so that a result does not
// depend on which of the two read its file; whatever it declines goes to the reader as before.
#include <cstdint>
#include <optional>
#include <string>

#include "datafiles/plain_columns.h"
#include "datafiles/scan_reading.h"
#include "fuzz_support.h"
#include "tarnix/tarnix.h"

using fuzz_support::SameBits;

namespace {

const char* const kNames[] = {"scan.xy", "scan.XYE", "scan.xye"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!tarnix::MayBePlainColumns(name, "")) __builtin_trap();
  const std::optional<tarnix::ScanFile> plain = tarnix::ReadPlainColumns(bytes);
  if (!plain) return 0;
  tarnix::ScanFile read;
  try {
    read = tarnix::ReadScanBytes(bytes, name, "");
  } catch (const tarnix::Error&) {
    __builtin_trap();  // taken in-process, refused by the reader
  }
  if (read.format != plain->format || read.scans.size() != plain->scans.size()) __builtin_trap();
  for (std::size_t s = 0; s < read.scans.size(); ++s) {
    const tarnix::Pattern& a = read.scans[s].pattern;
    const tarnix::Pattern& b = plain->scans[s].pattern;
    if (!SameBits(a.angle, b.angle) || !SameBits(a.intensity, b.intensity) || !SameBits(a.sigma, b.sigma))
      __builtin_trap();
  }
  return 0;
}
