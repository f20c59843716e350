// What a diffractometer file holds: its scans, each with its points and what the file says about how it
// was measured.
#ifndef TARNIX_DATAFILES_SCAN_FILE_H_
#define TARNIX_DATAFILES_SCAN_FILE_H_

#include <optional>
#include <string>
#include <vector>

#include "tarnix/tarnix.h"

namespace tarnix {

// The measurement as a scan's file states it; a field is empty where the file says nothing (or 0).
struct ScanHeader {
  std::optional<double> kalpha1;           // wavelength of K-alpha-1, Angstrom
  std::optional<double> kalpha2;           // wavelength of K-alpha-2, Angstrom
  std::optional<double> kalpha_ratio;      // I(K-alpha-2) / I(K-alpha-1)
  std::optional<double> gonio_radius;      // mm, sample to receiving slit
  std::optional<double> divergence_angle;  // the fixed divergence slit's opening, degrees
  std::optional<double> soller_angle;      // the axial divergence the Soller slits admit, degrees
  std::optional<double> receiving_slit;    // the receiving slit's width, mm
  std::optional<double> counting_time;     // seconds per point
  std::string anode;                       // the tube's anode as the file names it ("Cu")
  std::string intensity_unit;              // as the file names it ("counts", "cps")
};

// The numeric fields of a ScanHeader with the names the reader's answer carries them by.
struct ScanHeaderNumber {
  const char* name;
  std::optional<double> ScanHeader::*field;
};
extern const ScanHeaderNumber kScanHeaderNumbers[8];

struct Scan {
  Pattern pattern;  // angles as the file gives them, rounded to the file's own precision where it
                    // gives a start and a step; sigma: the file's error column, or empty
  ScanHeader header;
};

struct ScanFile {
  std::string format;  // the reading library's name of the format it was read as
  std::vector<Scan> scans;
};

}  // namespace tarnix

#endif  // TARNIX_DATAFILES_SCAN_FILE_H_
