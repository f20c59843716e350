#include "datafiles/diffractometer_files.h"

#include <xylib/xylib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "datafiles/pattern_files.h"
#include "numeric/fatal_error.h"

namespace tarnix {

std::vector<Scan> ReadScans(const std::string& path, const std::string& format) {
  static std::mutex xylib_mutex;
  std::unique_ptr<xylib::DataSet> data;
  {
    const std::lock_guard<std::mutex> lock(xylib_mutex);
    try {
      data.reset(xylib::load_file(path, format));
    } catch (const std::exception& e) {
      FatalErrorFormat("Could not read %s: %s", path.c_str(), e.what());
    }
  }
  std::vector<Scan> scans;
  for (int b = 0; b < data->get_block_count(); ++b) {
    const xylib::Block& block = *data->get_block(b);
    const int points = block.get_point_count();
    if (block.get_column_count() < 2 || points <= 0) continue;
    const xylib::Column& x = block.get_column(1);
    const xylib::Column& y = block.get_column(2);
    const xylib::Column* s = block.get_column_count() >= 3 ? &block.get_column(3) : nullptr;
    Scan scan;
    scan.angle.reserve(points);
    scan.intensity.reserve(points);
    scan.sigma.reserve(points);
    for (int i = 0; i < points; ++i) {
      scan.angle.push_back(x.get_value(i));
      scan.intensity.push_back(y.get_value(i));
      scan.sigma.push_back(s != nullptr ? s->get_value(i) : CountingError(y.get_value(i)));
    }
    scans.push_back(std::move(scan));
  }
  if (scans.empty()) FatalErrorFormat("%s holds no scan with angles and intensities.", path.c_str());
  return scans;
}

bool IsKnownFormat(const std::string& name) { return xylib_get_format_by_name(name.c_str()) != nullptr; }

std::string KnownFormatNames() {
  std::string names;
  for (int i = 0; const xylibFormat* format = xylib_get_format(i); ++i) {
    if (!names.empty()) names += ' ';
    names += format->name;
  }
  return names;
}

Pattern ScanToPattern(const Scan& scan, bool* reversed) {
  const std::size_t n = scan.angle.size();
  *reversed = n >= 2 && scan.angle.front() > scan.angle.back();
  Pattern pattern;
  pattern.count = static_cast<std::uint32_t>(n);
  pattern.angle = scan.angle;
  pattern.intensity = scan.intensity;
  pattern.sigma = scan.sigma;
  if (*reversed) {
    for (std::vector<double>* array : {&pattern.angle, &pattern.intensity, &pattern.sigma}) {
      std::reverse(array->begin(), array->end());
    }
  }
  // Two extension slots follow the points, as in a pattern read from data.txt.
  for (std::vector<double>* array : {&pattern.angle, &pattern.intensity, &pattern.sigma})
    array->resize(n + 2);
  return pattern;
}

}  // namespace tarnix
