// The reference powders and the reflections of cubic cells.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "numeric/fatal_error.h"
#include "tarnix/tarnix.h"

namespace tarnix {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether the lattice lets reflection hkl through: every hkl (P), h + k + l even (I), h, k, l all even or
// all odd (F), and for the diamond structure the F reflections with all odd indices or h + k + l a
// multiple of 4.
bool Allowed(const std::string& lattice, int h, int k, int l) {
  const bool all_even = h % 2 == 0 && k % 2 == 0 && l % 2 == 0;
  const bool all_odd = h % 2 != 0 && k % 2 != 0 && l % 2 != 0;
  if (lattice == "p") return true;
  if (lattice == "i") return (h + k + l) % 2 == 0;
  if (lattice == "f") return all_even || all_odd;
  return all_odd || (all_even && (h + k + l) % 4 == 0);
}

// The reference powders' cells at 22.5 degrees C, as their certificates give them (nm times 10): silicon
// SRM 640d, lanthanum hexaboride SRM 660c, ceria SRM 674b. Their particles are chosen nearly free of size
// and strain broadening, but a few micrometres still broaden the lines measurably: no size is assumed, and
// a calibration fits the standard's size and strain unless told to keep them.
struct NamedStandard {
  const char* name;
  double a;
  const char* lattice;
};
constexpr NamedStandard kStandards[] = {
    {"LaB6", 4.1568260, "P"},
    {"Si", 5.43123, "diamond"},
    {"CeO2", 5.411651, "F"},
};

}  // namespace

Standard Standard::Cubic(const std::string& name, double a, const std::string& lattice, double d_min) {
  const std::string kind = Lower(lattice);
  if (kind != "p" && kind != "i" && kind != "f" && kind != "diamond") {
    FatalErrorFormat("The standard %s has the lattice \"%s\"; give P, I, F or diamond.", name.c_str(),
                     lattice.c_str());
  }
  if (!(a > 0 && std::isfinite(a)) || !(d_min > 0 && d_min < a)) {
    FatalErrorFormat("The standard %s has the cell edge %g Angstrom and the smallest spacing %g; both must be "
                     "positive, the spacing below the edge.",
                     name.c_str(), a, d_min);
  }
  // The reflections with the same h^2 + k^2 + l^2 share their spacing: one line each.
  std::set<int> sums;
  const int top = static_cast<int>(a / d_min) + 1;
  for (int h = 0; h <= top; ++h) {
    for (int k = 0; k <= h; ++k) {
      for (int l = 0; l <= k; ++l) {
        const int sum = h * h + k * k + l * l;
        if (sum == 0 || !Allowed(kind, h, k, l) || a / std::sqrt(sum) < d_min) continue;
        sums.insert(sum);
      }
    }
  }
  Standard standard;
  standard.name = name;
  for (int sum : sums) standard.d_spacings.push_back(a / std::sqrt(static_cast<double>(sum)));
  return standard;
}

Standard Standard::Named(const std::string& name) {
  for (const NamedStandard& s : kStandards) {
    if (Lower(name) == Lower(s.name)) return Cubic(s.name, s.a, s.lattice);
  }
  FatalErrorFormat("There is no standard %s; the built-in ones are LaB6, Si and CeO2, and a standard file "
                   "gives any other.",
                   name.c_str());
}

std::vector<std::string> Standard::Names() {
  std::vector<std::string> names;
  for (const NamedStandard& s : kStandards) names.emplace_back(s.name);
  return names;
}

}  // namespace tarnix
