#include "support/scan_files.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tarnix_test {
namespace {

// Little-endian fields at given offsets of a block of bytes.
void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<char>((value >> (8 * b)) & 0xff);
}

void PutF64(std::string& bytes, std::size_t at, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int b = 0; b < 8; ++b) bytes[at + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
}

void AppendF32(std::string& bytes, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int b = 0; b < 4; ++b) bytes += static_cast<char>((bits >> (8 * b)) & 0xff);
}

}  // namespace

std::string XrdmlText(const std::vector<EvenScan>& scans, const XrdmlOptions& options) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<xrdMeasurements xmlns=\"http://www.xrdml.com/XRDMeasurement/1.5\" status=\"Completed\">\n"
      "  <xrdMeasurement measurementType=\"Scan\" status=\"Completed\">\n"
      "    <usedWavelength intended=\"K-Alpha 1\">\n"
      "      <kAlpha1 unit=\"Angstrom\">1.5405980</kAlpha1>\n"
      "      <kAlpha2 unit=\"Angstrom\">1.5444260</kAlpha2>\n"
      "      <ratioKAlpha2KAlpha1>0.5</ratioKAlpha2KAlpha1>\n"
      "    </usedWavelength>\n";
  if (options.geometry) {
    text +=
        "    <incidentBeamPath>\n      <radius unit=\"mm\">240.00</radius>\n"
        "      <xRayTube name=\"Cu LFF\"><anodeMaterial>Cu</anodeMaterial></xRayTube>\n"
        "      <sollerSlit name=\"Soller slits 0.04 rad.\"><opening "
        "unit=\"rad\">0.0400</opening></sollerSlit>\n"
        "      <divergenceSlit name=\"Fixed slit 1/2\"><distanceToSample "
        "unit=\"mm\">100.00</distanceToSample>"
        "<angle unit=\"deg\">0.5</angle></divergenceSlit>\n"
        "    </incidentBeamPath>\n"
        "    <diffractedBeamPath>\n      <radius unit=\"mm\">240.00</radius>\n"
        "      <sollerSlit name=\"Soller slits 0.04 rad.\"><opening "
        "unit=\"rad\">0.0400</opening></sollerSlit>\n"
        "      <receivingSlit name=\"Receiving slit\"><height unit=\"mm\">0.10</height></receivingSlit>\n"
        "    </diffractedBeamPath>\n";
  }
  char line[160];
  int number = 0;
  for (const EvenScan& scan : scans) {
    std::snprintf(line, sizeof line,
                  "    <scan appendNumber=\"%d\" mode=\"Continuous\" scanAxis=\"%s\" status=\"Completed\">\n",
                  number++, options.axis.c_str());
    text += line;
    text += "      <dataPoints>\n        <positions axis=\"2Theta\" unit=\"deg\">\n";
    if (options.listed_positions > 0) {
      text += "          <listPositions>";
      for (std::size_t i = 0; i < options.listed_positions; ++i) {
        std::snprintf(line, sizeof line, "%s%.6f", i == 0 ? "" : " ",
                      scan.start + scan.step * static_cast<double>(i));
        text += line;
      }
      text += "</listPositions>\n";
    } else {
      std::snprintf(line, sizeof line, "          <startPosition>%.6f</startPosition>\n", scan.start);
      text += line;
      std::snprintf(line, sizeof line, "          <endPosition>%.6f</endPosition>\n",
                    scan.start + scan.step * static_cast<double>(scan.counts.size() - 1));
      text += line;
    }
    text += "        </positions>\n        <positions axis=\"Omega\" unit=\"deg\">\n";
    std::snprintf(line, sizeof line, "          <startPosition>%.6f</startPosition>\n", scan.start / 2);
    text += line;
    std::snprintf(line, sizeof line, "          <endPosition>%.6f</endPosition>\n",
                  (scan.start + scan.step * static_cast<double>(scan.counts.size() - 1)) / 2);
    text += line;
    text += "        </positions>\n";
    std::snprintf(line, sizeof line, "        <commonCountingTime unit=\"seconds\">%g</commonCountingTime>\n",
                  options.counting_time);
    text += line;
    text += "        <intensities unit=\"" + options.count_unit + "\">";
    for (std::size_t i = 0; i < scan.counts.size(); ++i) {
      std::snprintf(line, sizeof line, "%s%.17g", i == 0 ? "" : " ", scan.counts[i]);
      text += line;
    }
    text += "</intensities>\n      </dataPoints>\n    </scan>\n";
  }
  text += "  </xrdMeasurement>\n</xrdMeasurements>\n";
  return text;
}

std::string DeepXrdmlText(int depth) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<xrdMeasurements xmlns=\"http://www.xrdml.com/XRDMeasurement/1.5\">";
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text + "</xrdMeasurements>\n";
}

std::string VamasText(long index) {
  return "VAMAS Surface Chemical Analysis Standard Data Transfer Format 1988 May 4\n"
         "institution\nmodel\noperator\nexperiment\n"
         "0\n"        // comment lines
         "NORM\n"     // experiment mode
         "REGULAR\n"  // scan mode
         "1\n"        // spectral regions
         "0\n"        // experimental variables
         "1\n" +      // entries in the inclusion list
         std::to_string(index) +
         "\n0\n0\n0\n1\n";
}

std::string BrukerRaw3Bytes(const std::vector<EvenScan>& scans, const RawWavelengths& lines) {
  std::string bytes(712, '\0');
  std::memcpy(bytes.data(), "RAW1.01", 7);
  PutU32(bytes, 8, 1);  // file status: done
  PutU32(bytes, 12, static_cast<std::uint32_t>(scans.size()));
  PutF64(bytes, 624, lines.kalpha1);
  PutF64(bytes, 632, lines.kalpha2);
  PutF64(bytes, 648, lines.ratio);
  for (const EvenScan& scan : scans) {
    std::string range(304, '\0');
    PutU32(range, 0, 304);
    PutU32(range, 4, static_cast<std::uint32_t>(scan.counts.size()));
    PutF64(range, 8, scan.start / 2);  // theta
    PutF64(range, 16, scan.start);     // 2-theta
    PutF64(range, 176, scan.step);
    bytes += range;
    for (const double count : scan.counts) AppendF32(bytes, static_cast<float>(count));
  }
  return bytes;
}

}  // namespace tarnix_test
