/*
 * Resolves a calibration standard from either a built-in name or a file of "key = value" lines. A
 * name matching one of Standard::Names, in any case, returns that standard without touching the
 * file system. Otherwise the file supplies either a cubic cell (a and lattice) or a list of d
 * spacings, never both. It may also give an optional name, size and strain. Any unknown key,
 * unnamed line or non-positive number ends the run through FatalError, naming the line.
 */
#include "datafiles/standard_file.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "numeric/fatal_error.h"

namespace tarnix {
namespace {

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The whole text must be one finite number above zero, so "0", "-1", "inf" and "1.5 nm" are each
// refused.
double Number(const std::string& text, int line, const std::string& path, const std::string& name) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0) {
    FatalErrorFormat("Line %d of %s gives %s the value \"%s\"; it must be one positive number.", line,
                     path.c_str(), name.c_str(), text.c_str());
  }
  return value;
}

}  // namespace

Standard LoadStandard(const std::string& name_or_path) {
  // Both names are lowercased before comparing, so "si" or "SI" returns the standard named "Si".
  for (const std::string& name : Standard::Names()) {
    std::string a = name, b = name_or_path;
    for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (a == b) return Standard::Named(name);
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(name_or_path, error)) {
    FatalErrorFormat("There is no standard %s: name LaB6, Si or CeO2, or give a standard file (a = ..., "
                     "lattice = ..., or d = ... lines).",
                     name_or_path.c_str());
  }
  std::ifstream in(name_or_path);
  std::string text;
  // The file's own name serves as the standard's name unless a "name =" line replaces it.
  std::string name = std::filesystem::path(name_or_path).filename().string();
  std::string lattice;
  // Zero means "not given": Number never returns zero or less, so a given value is always
  // positive.
  double a = 0, size = 0, strain = 0;
  std::vector<double> spacings;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    text = Trimmed(text.substr(0, text.find('#')));
    if (text.empty()) continue;
    const std::size_t sign = text.find('=');
    if (sign == std::string::npos) {
      FatalErrorFormat("Line %d of %s holds no \"name = value\": a standard file names each value.", number,
                       name_or_path.c_str());
    }
    const std::string key = Trimmed(text.substr(0, sign));
    const std::string value = Trimmed(text.substr(sign + 1));
    // A repeated key keeps its last value, except d, where each line adds one spacing in file
    // order.
    if (key == "name") {
      name = value;
    } else if (key == "a") {
      a = Number(value, number, name_or_path, key);
    } else if (key == "lattice") {
      lattice = value;
    } else if (key == "d") {
      spacings.push_back(Number(value, number, name_or_path, key));
    } else if (key == "size") {
      size = Number(value, number, name_or_path, key);
    } else if (key == "strain") {
      strain = Number(value, number, name_or_path, key);
    } else {
      FatalErrorFormat("Line %d of %s names \"%s\"; a standard file knows name, a, lattice, d, size and strain.",
                       number, name_or_path.c_str(), key.c_str());
    }
  }
  if (in.bad()) FatalErrorFormat("Could not read the standard file %s", name_or_path.c_str());
  Standard standard;
  // A cell and spacings together: whether the spacings are more lines of the same powder or the only ones
  // meant cannot be told, and either guess calibrates against lines that are not there.
  if (a > 0 && !spacings.empty()) {
    FatalErrorFormat("The standard file %s gives both a cell (a = ...) and %zu spacings (d = ...); give one or "
                     "the other: a cell's lines, or every line as a spacing.",
                     name_or_path.c_str(), spacings.size());
  }
  // The lattice text is passed to Standard::Cubic as written; only its absence is refused here.
  if (a > 0) {
    if (lattice.empty()) FatalErrorFormat("The standard file %s gives a cell but no lattice.", name_or_path.c_str());
    standard = Standard::Cubic(name, a, lattice);
  } else if (!spacings.empty()) {
    standard.name = name;
    standard.d_spacings = spacings;
  } else {
    FatalErrorFormat("The standard file %s gives neither a cell (a = ..., lattice = ...) nor spacings (d = ...).",
                     name_or_path.c_str());
  }
  // Size and strain stay zero when the file does not give them, for a cell standard as well as for
  // a list of spacings.
  standard.size = size;
  standard.strain = strain;
  return standard;
}

}  // namespace tarnix
