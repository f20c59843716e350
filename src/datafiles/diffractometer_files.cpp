#include "datafiles/diffractometer_files.h"

#include <xylib/xylib.h>

#include <memory>
#include <mutex>

#include "numeric/fatal_error.h"

namespace tarnix {

std::vector<Pattern> ReadScans(const std::string& path, const std::string& format) {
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
  std::vector<Pattern> scans;
  for (int b = 0; b < data->get_block_count(); ++b) {
    const xylib::Block& block = *data->get_block(b);
    const int points = block.get_point_count();
    if (block.get_column_count() < 2 || points <= 0) continue;
    const xylib::Column& x = block.get_column(1);
    const xylib::Column& y = block.get_column(2);
    const xylib::Column* s = block.get_column_count() >= 3 ? &block.get_column(3) : nullptr;
    Pattern scan;
    scan.angle.reserve(points);
    scan.intensity.reserve(points);
    if (s != nullptr) scan.sigma.reserve(points);
    for (int i = 0; i < points; ++i) {
      scan.angle.push_back(x.get_value(i));
      scan.intensity.push_back(y.get_value(i));
      if (s != nullptr) scan.sigma.push_back(s->get_value(i));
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

}  // namespace tarnix
