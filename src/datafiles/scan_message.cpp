/*
 * Encodes a scanned file, or a reader's refusal, into one binary answer and decodes it back. The
 * answer is the line "tarnix scans 1\n" followed by records, each a tag byte, a 64-bit length in
 * the machine's own byte order and that many payload bytes, ending with 'Z'. 'N', 'A' and 'U'
 * records belong to the scan of the latest 'S' record, so the encoder writes each scan's points
 * before its header. Lengths and doubles are raw native bytes, so both ends need the same byte
 * order and double layout.
 */
#include "datafiles/scan_message.h"

#include <cstdint>
#include <cstring>

#include "numeric/fatal_error.h"

namespace tarnix {

// These names are the ones 'N' records carry on both sides, and the encoder emits a scan's numbers
// in this order.
const ScanHeaderNumber kScanHeaderNumbers[8] = {
    {"kalpha1", &ScanHeader::kalpha1},
    {"kalpha2", &ScanHeader::kalpha2},
    {"kalpha_ratio", &ScanHeader::kalpha_ratio},
    {"gonio_radius", &ScanHeader::gonio_radius},
    {"divergence_angle", &ScanHeader::divergence_angle},
    {"soller_angle", &ScanHeader::soller_angle},
    {"receiving_slit", &ScanHeader::receiving_slit},
    {"counting_time", &ScanHeader::counting_time},
};

namespace {

const char kFirstLine[] = "tarnix scans 1\n";

// Records: 'F' the format's name, 'S' a scan's points, 'N' a number of the last scan's header (its name,
// a NUL, the double), 'A' the anode and 'U' the intensity unit of the last scan, 'R' a refusal's reason,
// 'Z' the end.
void Put(std::string& out, char tag, const std::string& payload) {
  out += tag;
  const std::uint64_t length = payload.size();
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
  out += payload;
}

void AppendDoubles(std::string& out, const std::vector<double>& values) {
  out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
}

// The 'S' record, written straight into `out` (a million points take 24 MB).
void PutPoints(std::string& out, const Pattern& pattern) {
  const std::uint64_t n = pattern.angle.size();
  const std::uint64_t columns = pattern.sigma.empty() ? 2 : 3;
  // The payload is an 8-byte count, a flag byte and the columns of n doubles each; for example,
  // 1000 points with errors give 8 + 1 + 1000 * 3 * 8 = 24009 bytes.
  const std::uint64_t length = sizeof n + 1 + n * columns * sizeof(double);
  // The extra 4096 bytes leave room for the short header records that follow, so they need no
  // further reallocation.
  out.reserve(out.size() + 1 + sizeof length + length + 4096);
  out += 'S';
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out += pattern.sigma.empty() ? '\0' : '\1';
  AppendDoubles(out, pattern.angle);
  AppendDoubles(out, pattern.intensity);
  AppendDoubles(out, pattern.sigma);
}

// Reads the points of an 'S' record of `length` bytes at `payload`; false when its length does not fit
// its count.
bool ReadPoints(const char* payload, std::uint64_t length, Pattern* pattern) {
  std::uint64_t n;
  if (length < sizeof n + 1) return false;
  std::memcpy(&n, payload, sizeof n);
  const bool sigma = payload[sizeof n] != '\0';
  const std::uint64_t columns = sigma ? 3 : 2;
  const std::uint64_t bytes = length - sizeof n - 1;
  // Holding n to at most bytes / 8 keeps the product n * columns * 8 from wrapping before it is
  // compared exactly with the remaining bytes.
  if (n > bytes / sizeof(double) || n * columns * sizeof(double) != bytes) return false;
  const char* at = payload + sizeof n + 1;
  for (std::vector<double>* column : {&pattern->angle, &pattern->intensity, &pattern->sigma}) {
    // Without the flag, sigma is left empty rather than read.
    if (column == &pattern->sigma && !sigma) break;
    column->resize(n);
    std::memcpy(column->data(), at, n * sizeof(double));
    at += n * sizeof(double);
  }
  return true;
}

}  // namespace

std::string EncodeScanFile(const ScanFile& file) {
  std::string out = kFirstLine;
  Put(out, 'F', file.format);
  for (const Scan& scan : file.scans) {
    PutPoints(out, scan.pattern);
    for (const ScanHeaderNumber& number : kScanHeaderNumbers) {
      const std::optional<double>& value = scan.header.*number.field;
      if (!value) continue;
      std::string payload = std::string(number.name) + '\0';
      payload.append(reinterpret_cast<const char*>(&*value), sizeof(double));
      Put(out, 'N', payload);
    }
    if (!scan.header.anode.empty()) Put(out, 'A', scan.header.anode);
    if (!scan.header.intensity_unit.empty()) Put(out, 'U', scan.header.intensity_unit);
  }
  Put(out, 'Z', "");
  return out;
}

std::string EncodeRefusal(const std::string& reason) {
  std::string out = kFirstLine;
  Put(out, 'R', reason);
  Put(out, 'Z', "");
  return out;
}

bool DecodeScanFile(const std::string& answer, ScanFile* file) {
  // The size of the array counts its terminating NUL, which the answer does not contain.
  const std::size_t first = sizeof kFirstLine - 1;
  if (answer.compare(0, first, kFirstLine) != 0) return false;
  *file = ScanFile();
  std::string refusal;
  bool refused = false;
  for (std::size_t at = first; at < answer.size();) {
    std::uint64_t length;
    // A record needs at least its tag byte and its 8-byte length.
    if (answer.size() - at < 1 + sizeof length) return false;
    const char tag = answer[at];
    std::memcpy(&length, answer.data() + at + 1, sizeof length);
    at += 1 + sizeof length;
    // The length is compared with what remains rather than adding it to the offset, so a huge
    // length cannot wrap around.
    if (length > answer.size() - at) return false;
    // The points go straight from the answer into their arrays; the other records are short.
    const char* data = answer.data() + at;
    at += length;
    // Point payloads are not copied; ReadPoints reads them straight from the answer.
    const std::string payload = tag == 'S' ? std::string() : std::string(data, length);
    Scan* last = file->scans.empty() ? nullptr : &file->scans.back();
    switch (tag) {
      case 'F':
        file->format = payload;
        break;
      case 'S':
        file->scans.emplace_back();
        if (!ReadPoints(data, length, &file->scans.back().pattern)) return false;
        break;
      case 'N': {
        const std::size_t end = payload.find('\0');
        // An 'N' payload must be a name, a NUL and exactly one double, and it must follow a scan.
        if (last == nullptr || end == std::string::npos || payload.size() - end - 1 != sizeof(double))
          return false;
        double value;
        std::memcpy(&value, payload.data() + end + 1, sizeof value);
        bool known = false;
        for (const ScanHeaderNumber& number : kScanHeaderNumbers) {
          // The prefix comparison together with the length check requires the whole name to match,
          // so "kalpha1" is not taken for a longer name.
          if (payload.compare(0, end, number.name) == 0 && std::strlen(number.name) == end) {
            last->header.*number.field = value;
            known = true;
          }
        }
        if (!known) return false;
        break;
      }
      case 'A':
      case 'U':
        if (last == nullptr) return false;
        (tag == 'A' ? last->header.anode : last->header.intensity_unit) = payload;
        break;
      // A refusal is acted on only when the closing 'Z' arrives, so a truncated answer reads as a
      // failed decode instead.
      case 'R':
        refusal = payload;
        refused = true;
        break;
      case 'Z':
        // 'Z' must be the very last byte; anything after it rejects the answer.
        if (at != answer.size()) return false;
        if (refused) FatalError(refusal.c_str());
        return true;
      default:
        return false;
    }
  }
  // Reached when the bytes run out without a 'Z'.
  return false;
}

}  // namespace tarnix
