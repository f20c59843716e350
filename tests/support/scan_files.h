// Diffractometer files made by the tests themselves, from the formats' public descriptions.
#ifndef TARNIX_TESTS_SUPPORT_SCAN_FILES_H_
#define TARNIX_TESTS_SUPPORT_SCAN_FILES_H_

#include <string>
#include <vector>

namespace tarnix_test {

// One evenly stepped scan: 2-theta from `start` in steps of `step`, one count per point.
struct EvenScan {
  double start;
  double step;
  std::vector<double> counts;
};

// How an XRDML document describes its scans and its instrument.
struct XrdmlOptions {
  std::string axis = "Gonio";        // every scan's scanAxis
  std::size_t listed_positions = 0;  // 0: 2-theta positions by start and end; else this many in a list
  // The beam paths of a real instrument: radius 240 mm, Soller slits of 0.04 rad on both sides, a fixed
  // divergence slit of 0.5 degrees, a receiving slit of 0.1 mm.
  bool geometry = false;
  std::string count_unit = "counts";  // the unit of <intensities>: "counts", or "cps" for a rate
  double counting_time = 1.0;         // <commonCountingTime>, seconds
};

// A PANalytical XRDML document (version 1.5 layout) with the wavelengths of Cu (K-alpha-1 1.5405980,
// K-alpha-2 1.5444260, ratio 0.5): one <scan> per scan, its 2-theta positions given by start and end, its
// counts as <intensities>.
std::string XrdmlText(const std::vector<EvenScan>& scans, const XrdmlOptions& options = XrdmlOptions());

// An XRDML document whose elements nest `depth` deep.
std::string DeepXrdmlText(int depth);

// A VAMAS (ISO 14976) text file whose list of included header items names item `index`: items lie between
// 1 and 40, and the reading library writes outside its table of them for any other.
std::string VamasText(long index);

// The tube's lines as a Bruker RAW file states them: K-alpha-1 and K-alpha-2 wavelengths (Angstrom) and
// their intensity ratio; zeros: not stated.
struct RawWavelengths {
  double kalpha1 = 0, kalpha2 = 0, ratio = 0;
};

// A Bruker RAW file of version 3 ("RAW1.01"): a 712-byte file header with the number of ranges at byte
// 12 and the wavelengths at 624 (K-alpha-1), 632 (K-alpha-2) and 648 (their ratio), then per range a
// 304-byte header (its length at 0, the number of steps at 4, the start 2-theta at 16 and the step at 176,
// little-endian) followed by the counts as 4-byte floats.
std::string BrukerRaw3Bytes(const std::vector<EvenScan>& scans,
                            const RawWavelengths& lines = RawWavelengths());

}  // namespace tarnix_test

#endif  // TARNIX_TESTS_SUPPORT_SCAN_FILES_H_
