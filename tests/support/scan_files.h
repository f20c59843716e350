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

// A PANalytical XRDML document (version 1.5 layout): one <scan> per scan, its 2-theta positions given by
// start and end, its counts as <intensities>.
std::string XrdmlText(const std::vector<EvenScan>& scans);

// A Bruker RAW file of version 3 ("RAW1.01"): a 712-byte file header with the number of ranges at byte
// 12, then per range a 304-byte header (its length at 0, the number of steps at 4, the start 2-theta at
// 16 and the step at 176, little-endian) followed by the counts as 4-byte floats.
std::string BrukerRaw3Bytes(const std::vector<EvenScan>& scans);

}  // namespace tarnix_test

#endif  // TARNIX_TESTS_SUPPORT_SCAN_FILES_H_
