#include "datafiles/scan_reading.h"

#include <xylib/xylib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "datafiles/number_text.h"
#include "datafiles/xrdml_file.h"
#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

std::string Lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// How many numbers the line at `p` starts with (at most 3, the columns a pattern uses), separated by
// blanks, commas, semicolons or colons as xylib separates them in columns of numbers. Returns the start of
// the next line, or the end of the text.
const char* CountLeadingNumbers(const char* p, const char* end, int* count) {
  *count = 0;
  // strtod would skip a line end as white space: it is only called where no blank precedes one.
  while (p < end && IsBlank(*p)) ++p;
  while (p < end && *p != '\n' && *count < 3) {
    char* after = nullptr;
    std::strtod(p, &after);
    if (after == p) break;
    ++*count;
    p = after;
    while (p < end && (IsBlank(*p) || *p == ',' || *p == ';' || *p == ':')) ++p;
  }
  const void* line_end = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  return line_end != nullptr ? static_cast<const char*>(line_end) + 1 : end;
}

// xylib keeps, of columns of numbers, only the columns every data line has, and passes over a lone
// shorter line: points or errors would be lost without a word.
void CheckColumnLines(const std::string& bytes, const std::string& name, int points) {
  std::size_t first_of[4] = {0, 0, 0, 0};  // the first line with 2 and with 3 numbers, from 1
  std::size_t data_lines = 0;
  std::size_t number = 0;
  const char* end = bytes.c_str() + bytes.size();
  for (const char* line = bytes.c_str(); line < end;) {
    ++number;
    int count = 0;
    line = CountLeadingNumbers(line, end, &count);
    if (count < 2) continue;
    ++data_lines;
    if (first_of[count] == 0) first_of[count] = number;
  }
  if (first_of[2] != 0 && first_of[3] != 0) {
    FatalErrorFormat(
        "Line %zu of %s has no third number (a standard error), but line %zu has one: give every point its "
        "error, or none (then the errors are those of counts).",
        first_of[2], name.c_str(), first_of[3]);
  }
  if (data_lines != static_cast<std::size_t>(points)) {
    FatalErrorFormat(
        "%s has %zu lines that start with two or more numbers, but only %d of them read as points; make "
        "every data line hold the same columns.",
        name.c_str(), data_lines, points);
  }
}

// The decimal places with which a start or a step was written: the shortest text of the double, or of
// the float it was read as.
int PlacesOf(double value) {
  int places = DecimalPlaces(ShortestText(value));
  const float narrow = static_cast<float>(value);
  if ((places < 0 || places > 9) && static_cast<double>(narrow) == value) {
    char text[32];
    places = DecimalPlaces(std::string(text, std::to_chars(text, text + sizeof text, narrow).ptr));
  }
  return places;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(std::string(" \t\r\n\0", 5));
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(std::string(" \t\r\n\0", 5)) - first + 1);
}

// The first of `keys` that the metadata holds as a positive number.
std::optional<double> MetaNumber(const xylib::MetaData& meta, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (!meta.has_key(key)) continue;
    const std::string text = Trimmed(meta.get(key));
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && *end == '\0' && value > 0 && std::isfinite(value)) return value;
  }
  return std::nullopt;
}

// What xylib's metadata says of the measurement (Bruker RAW files of every version name it so).
ScanHeader MetaHeader(const xylib::MetaData& file, const xylib::MetaData& block) {
  ScanHeader header;
  header.kalpha1 = MetaNumber(file, {"ALPHA1", "LAMDA1"});
  if (!header.kalpha1) header.kalpha1 = MetaNumber(block, {"K_ALPHA1"});
  header.kalpha2 = MetaNumber(file, {"ALPHA2", "LAMDA2"});
  if (!header.kalpha2) header.kalpha2 = MetaNumber(block, {"K_ALPHA2"});
  header.kalpha_ratio = MetaNumber(file, {"ALPHA_RATIO", "INTENSITY_RATIO"});
  header.counting_time = MetaNumber(block, {"TIME_PER_STEP", "SEC_PER_STEP", "MEASUREMENT_TIME_PER_STEP"});
  for (const char* key : {"ANODE_MATERIAL", "CEMICAL SYMBOL FOR TUBE ANODE"}) {
    if (header.anode.empty() && file.has_key(key)) header.anode = Trimmed(file.get(key));
  }
  return header;
}

ScanFile ReadWithXylib(const std::string& bytes, const std::string& name, const xylib::FormatInfo& format) {
  std::unique_ptr<xylib::DataSet> data;
  try {
    data.reset(xylib::load_string(bytes, format.name));
  } catch (const std::exception& e) {
    FatalErrorFormat("Could not read %s: %s", name.c_str(), e.what());
  }
  ScanFile file;
  file.format = format.name;
  for (int b = 0; b < data->get_block_count(); ++b) {
    const xylib::Block& block = *data->get_block(b);
    const int points = block.get_point_count();
    if (block.get_column_count() < 2 || points <= 0) continue;
    if (file.format == "text") CheckColumnLines(bytes, name, points);
    const xylib::Column& x = block.get_column(1);
    const xylib::Column& y = block.get_column(2);
    const xylib::Column* s = block.get_column_count() >= 3 ? &block.get_column(3) : nullptr;
    Scan scan;
    scan.header = MetaHeader(data->meta, block.meta);
    Pattern& pattern = scan.pattern;
    pattern.angle.reserve(points);
    pattern.intensity.reserve(points);
    if (s != nullptr) pattern.sigma.reserve(points);
    // A scan given by its start and step: the angles the instrument stepped to, as written with the
    // start's and the step's own decimal places.
    const int places = x.get_step() != 0.0 ? std::max(PlacesOf(x.get_value(0)), PlacesOf(x.get_step())) : -1;
    for (int i = 0; i < points; ++i) {
      pattern.angle.push_back(RoundedToPlaces(x.get_value(i), places));
      pattern.intensity.push_back(y.get_value(i));
      if (s != nullptr) pattern.sigma.push_back(s->get_value(i));
    }
    file.scans.push_back(std::move(scan));
  }
  if (file.scans.empty()) FatalErrorFormat("%s holds no scan with angles and intensities.", name.c_str());
  return file;
}

}  // namespace

ScanFile ReadScanBytes(const std::string& bytes, const std::string& name, const std::string& format) {
  const xylib::FormatInfo* info = nullptr;
  // A file named as XRDML is read as XRDML, so that a broken one is refused for what is wrong with it.
  const std::string lower = Lowercase(name);
  if (format.empty() && lower.size() > 6 && lower.compare(lower.size() - 6, 6, ".xrdml") == 0) {
    return ReadXrdml(bytes, name);
  }
  if (format.empty()) {
    std::istringstream stream(bytes);
    info = xylib::guess_filetype(name, stream, nullptr);
  } else {
    info = static_cast<const xylib::FormatInfo*>(xylib_get_format_by_name(Lowercase(format).c_str()));
  }
  if (info == nullptr)
    FatalErrorFormat("Could not read %s: no format is named %s", name.c_str(), format.c_str());
  if (std::string(info->name) == "xrdml") return ReadXrdml(bytes, name);
  return ReadWithXylib(bytes, name, *info);
}

}  // namespace tarnix
