#include "lines/cell.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "numeric/constants.h"
#include "tarnix/tarnix.h"

namespace tarnix {
namespace {

// Edges and angles typed alike are alike; a relative 1e-9 forgives only the last digits of a conversion.
bool Same(double x, double y) { return std::fabs(x - y) <= 1e-9 * std::max(std::fabs(x), std::fabs(y)); }

[[noreturn]] void Refuse(const char* format, double a = 0, double b = 0, double c = 0) {
  char text[320];
  std::snprintf(text, sizeof text, format, a, b, c);
  throw Error(text);
}

// The metric tensor G (row by row) of a cell.
std::array<double, 9> Metric(const CellValues& cell) {
  const double ca = std::cos(cell[3] / kDegreesPerRadian), cb = std::cos(cell[4] / kDegreesPerRadian),
               cg = std::cos(cell[5] / kDegreesPerRadian);
  const double a = cell[0], b = cell[1], c = cell[2];
  return {a * a, a * b * cg, a * c * cb, a * b * cg, b * b, b * c * ca, a * c * cb, b * c * ca, c * c};
}

// The key that every reflection of a set the lattice's holohedry relates shares, and no other.
Indices FormKey(const Lattice& lattice, const Indices& hkl) {
  Indices m = {std::abs(hkl[0]), std::abs(hkl[1]), std::abs(hkl[2])};
  const Indices minus = {-hkl[0], -hkl[1], -hkl[2]};
  switch (lattice.system) {
    case CrystalSystem::kCubic:
      std::sort(m.rbegin(), m.rend());
      return m;
    case CrystalSystem::kTetragonal:
      return {std::max(m[0], m[1]), std::min(m[0], m[1]), m[2]};
    case CrystalSystem::kHexagonal: {
      // 6/mmm permutes h, k and i = -h - k and changes all their signs at once; the magnitudes sorted
      // tell such sets apart (two share a sign, the third is their sum).
      Indices hki = {std::abs(hkl[0]), std::abs(hkl[1]), std::abs(hkl[0] + hkl[1])};
      std::sort(hki.rbegin(), hki.rend());
      return {hki[0], hki[1], m[2]};
    }
    case CrystalSystem::kRhombohedral: {
      Indices p = hkl, q = minus;
      std::sort(p.rbegin(), p.rend());
      std::sort(q.rbegin(), q.rend());
      return std::max(p, q);
    }
    case CrystalSystem::kOrthorhombic:
      return m;
    case CrystalSystem::kMonoclinic: {
      // 2/m keeps the unique index up to its sign and the other two up to one sign shared.
      const int u = lattice.unique_angle, x = (u + 1) % 3, y = (u + 2) % 3;
      Indices key = {hkl[x], hkl[y], m[u]};
      if (std::make_pair(key[0], key[1]) < std::make_pair(-key[0], -key[1])) key = {-key[0], -key[1], key[2]};
      return key;
    }
    case CrystalSystem::kTriclinic:
      break;
  }
  return std::max(hkl, minus);
}

// Whether x names its set better than y: fewer negative indices ("0 1 2" rather than "1 0 -2"), then the
// greater.
bool Plainer(const Indices& x, const Indices& y) {
  const auto negatives = [](const Indices& i) { return (i[0] < 0) + (i[1] < 0) + (i[2] < 0); };
  return negatives(x) != negatives(y) ? negatives(x) < negatives(y) : x > y;
}

}  // namespace

const char* SystemName(CrystalSystem system) {
  switch (system) {
    case CrystalSystem::kCubic:
      return "cubic";
    case CrystalSystem::kTetragonal:
      return "tetragonal";
    case CrystalSystem::kHexagonal:
      return "hexagonal";
    case CrystalSystem::kRhombohedral:
      return "rhombohedral";
    case CrystalSystem::kOrthorhombic:
      return "orthorhombic";
    case CrystalSystem::kMonoclinic:
      return "monoclinic";
    case CrystalSystem::kTriclinic:
      break;
  }
  return "triclinic";
}

const char* CellValueName(int index) {
  static const char* const names[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
  return names[index];
}

std::vector<int> Lattice::FreeIndices() const {
  switch (system) {
    case CrystalSystem::kCubic:
      return {0};
    case CrystalSystem::kTetragonal:
    case CrystalSystem::kHexagonal:
      return {0, 2};
    case CrystalSystem::kRhombohedral:
      return {0, 3};
    case CrystalSystem::kOrthorhombic:
      return {0, 1, 2};
    case CrystalSystem::kMonoclinic:
      return {0, 1, 2, 3 + unique_angle};
    case CrystalSystem::kTriclinic:
      break;
  }
  return {0, 1, 2, 3, 4, 5};
}

std::vector<double> Lattice::Free(const CellValues& cell) const {
  std::vector<double> free;
  for (int i : FreeIndices()) free.push_back(cell[static_cast<std::size_t>(i)]);
  return free;
}

CellValues Lattice::Cell(const std::vector<double>& free) const {
  const std::vector<int> at = FreeIndices();
  const auto v = [&](int i) {
    for (std::size_t k = 0; k < at.size(); ++k) {
      if (at[k] == i) return free[k];
    }
    return 90.0;
  };
  switch (system) {
    case CrystalSystem::kCubic:
      return {free[0], free[0], free[0], 90, 90, 90};
    case CrystalSystem::kTetragonal:
      return {free[0], free[0], free[1], 90, 90, 90};
    case CrystalSystem::kHexagonal:
      return {free[0], free[0], free[1], 90, 90, 120};
    case CrystalSystem::kRhombohedral:
      return {free[0], free[0], free[0], free[1], free[1], free[1]};
    default:
      return {v(0), v(1), v(2), v(3), v(4), v(5)};
  }
}

bool Lattice::Allowed(const Indices& hkl) const {
  const int h = hkl[0], k = hkl[1], l = hkl[2];
  const auto even = [](int n) { return n % 2 == 0; };
  switch (centring) {
    case 'A':
      return even(k + l);
    case 'B':
      return even(h + l);
    case 'C':
      return even(h + k);
    case 'I':
      return even(h + k + l);
    case 'F':
      return even(h + k) && even(k + l);
    case 'R':
      return (-h + k + l) % 3 == 0;
    default:
      return true;
  }
}

Lattice MakeLattice(const std::vector<double>& values, char centring, CellValues* cell) {
  for (double v : values) {
    if (!std::isfinite(v)) Refuse("The cell holds a value that is not a number.");
  }
  CellValues c{};
  if (values.size() == 1) {
    c = {values[0], values[0], values[0], 90, 90, 90};
  } else if (values.size() == 3) {
    c = {values[0], values[1], values[2], 90, 90, 90};
  } else if (values.size() == 6) {
    std::copy(values.begin(), values.end(), c.begin());
  } else {
    Refuse("The cell needs 1 value (a), 3 (a, b, c) or 6 (a, b, c, alpha, beta, gamma), not %.0f.",
           static_cast<double>(values.size()));
  }
  if (!(c[0] > 0 && c[1] > 0 && c[2] > 0)) {
    Refuse("The cell's edges must be above 0 Angstrom, not %g, %g, %g.", c[0], c[1], c[2]);
  }
  if (!(c[3] > 0 && c[3] < 180 && c[4] > 0 && c[4] < 180 && c[5] > 0 && c[5] < 180)) {
    Refuse("The cell's angles must lie between 0 and 180 degrees, not %g, %g, %g.", c[3], c[4], c[5]);
  }
  // The cell is real when its metric tensor is positive definite: the leading minors a^2, a^2 b^2 sin^2
  // gamma (positive for an angle in (0, 180)) and the determinant, V^2.
  const std::array<double, 9> g = Metric(c);
  const double det = g[0] * (g[4] * g[8] - g[5] * g[7]) - g[1] * (g[3] * g[8] - g[5] * g[6]) +
                     g[2] * (g[3] * g[7] - g[4] * g[6]);
  if (!(det > 1e-12 * g[0] * g[4] * g[8])) {
    Refuse("The angles %g, %g, %g degrees make no cell: no three edges meet at them (the volume would be "
           "0 or imaginary).",
           c[3], c[4], c[5]);
  }
  Lattice lattice;
  lattice.centring = static_cast<char>(std::toupper(static_cast<unsigned char>(centring)));
  if (std::string("PABCIFR").find(lattice.centring) == std::string::npos || lattice.centring == '\0') {
    Refuse("The centring must be P, A, B, C, I, F or R.");
  }
  const bool right[3] = {Same(c[3], 90), Same(c[4], 90), Same(c[5], 90)};
  const int right_angles = right[0] + right[1] + right[2];
  if (right_angles == 3) {
    lattice.system = Same(c[0], c[1]) && Same(c[1], c[2]) ? CrystalSystem::kCubic
                     : Same(c[0], c[1])                   ? CrystalSystem::kTetragonal
                                                          : CrystalSystem::kOrthorhombic;
  } else if (right[0] && right[1] && Same(c[5], 120) && Same(c[0], c[1])) {
    lattice.system = CrystalSystem::kHexagonal;
  } else if (Same(c[0], c[1]) && Same(c[1], c[2]) && Same(c[3], c[4]) && Same(c[4], c[5])) {
    lattice.system = CrystalSystem::kRhombohedral;
  } else if (right_angles == 2) {
    lattice.system = CrystalSystem::kMonoclinic;
    lattice.unique_angle = !right[0] ? 0 : !right[1] ? 1 : 2;
  } else {
    lattice.system = CrystalSystem::kTriclinic;
  }
  if (lattice.centring == 'R' && lattice.system != CrystalSystem::kHexagonal) {
    Refuse("The centring R takes the hexagonal axes of a rhombohedral lattice (a = b, alpha = beta = 90, "
           "gamma = 120 degrees); on rhombohedral axes (a = b = c, alpha = beta = gamma) the lattice is P.");
  }
  // Kept as the system has it, so that the values typed alike are exactly alike.
  *cell = lattice.Cell(lattice.Free(c));
  return lattice;
}

double InverseSquareSpacing(const CellValues& cell, const Indices& hkl) {
  const std::array<double, 9> g = Metric(cell);
  // G^-1 by cofactors; G is symmetric.
  const double c00 = g[4] * g[8] - g[5] * g[7], c01 = g[5] * g[6] - g[3] * g[8], c02 = g[3] * g[7] - g[4] * g[6];
  const double c11 = g[0] * g[8] - g[2] * g[6], c12 = g[2] * g[3] - g[0] * g[5], c22 = g[0] * g[4] - g[1] * g[3];
  const double det = g[0] * c00 + g[1] * c01 + g[2] * c02;
  const double h = hkl[0], k = hkl[1], l = hkl[2];
  return (h * h * c00 + k * k * c11 + l * l * c22 + 2 * (h * k * c01 + h * l * c02 + k * l * c12)) / det;
}

std::string Reflection::Name() const {
  std::string name;
  for (const Indices& f : forms) {
    char text[48];
    std::snprintf(text, sizeof text, "%s%d %d %d", name.empty() ? "" : "/", f[0], f[1], f[2]);
    name += text;
  }
  return name;
}

std::vector<Reflection> Reflections(const Lattice& lattice, const CellValues& cell, double d_min) {
  // |h| = |r . a| <= |a| / d for a reciprocal vector r of length 1/d: the search box.
  const int top[3] = {static_cast<int>(cell[0] / d_min) + 1, static_cast<int>(cell[1] / d_min) + 1,
                      static_cast<int>(cell[2] / d_min) + 1};
  const double limit = 1 / (d_min * d_min);
  // For every set, its greatest allowed member, with the set's 1/d^2.
  std::map<Indices, std::pair<Indices, double>> sets;
  for (int h = -top[0]; h <= top[0]; ++h) {
    for (int k = -top[1]; k <= top[1]; ++k) {
      for (int l = -top[2]; l <= top[2]; ++l) {
        const Indices hkl = {h, k, l};
        if ((h == 0 && k == 0 && l == 0) || !lattice.Allowed(hkl)) continue;
        const double s = InverseSquareSpacing(cell, hkl);
        if (s > limit * (1 + 1e-12)) continue;
        auto [at, inserted] = sets.emplace(FormKey(lattice, hkl), std::make_pair(hkl, s));
        if (!inserted && Plainer(hkl, at->second.first)) at->second = {hkl, s};
      }
    }
  }
  std::vector<std::pair<double, Indices>> bySpacing;
  for (const auto& [key, member] : sets) bySpacing.emplace_back(member.second, member.first);
  std::sort(bySpacing.begin(), bySpacing.end());
  std::vector<Reflection> out;
  for (std::size_t i = 0; i < bySpacing.size();) {
    Reflection r;
    r.spacing = 1 / std::sqrt(bySpacing[i].first);
    std::size_t j = i;
    for (; j < bySpacing.size() && bySpacing[j].first <= bySpacing[i].first * (1 + 1e-9); ++j) {
      r.forms.push_back(bySpacing[j].second);
    }
    std::sort(r.forms.begin(), r.forms.end());
    out.push_back(std::move(r));
    i = j;
  }
  return out;
}

double BraggAngle(double d, double wavelength) {
  const double sine = wavelength / (2 * d);
  return sine <= 1 ? 2 * std::asin(sine) * kDegreesPerRadian : NAN;
}

void CheckCell(const std::vector<double>& cell, char centring) {
  CellValues values;
  MakeLattice(cell, centring, &values);
}

}  // namespace tarnix

namespace tarnix {

std::string RefinedCell::Summary() const {
  const double values[6] = {a, b, c, alpha, beta, gamma};
  const double errors[6] = {a_error, b_error, c_error, alpha_error, beta_error, gamma_error};
  std::string text = "cell: ";
  for (std::size_t j = 0; j < free.size(); ++j) {
    int index = 0;
    while (index < 5 && free[j] != CellValueName(index)) ++index;
    const double value = values[index], error = errors[index];
    // As many decimals as the error's first significant digit needs.
    const int decimals =
        error > 0 && std::isfinite(error) ? std::clamp(static_cast<int>(-std::floor(std::log10(error))), 0, 9) : 6;
    char part[128];
    std::snprintf(part, sizeof part, "%s%s = %.*f ± %.*f%s", j == 0 ? "" : ", ", free[j].c_str(), decimals, value,
                  decimals, error, index < 3 ? " Å" : "°");
    text += part;
  }
  char tail[96];
  std::snprintf(tail, sizeof tail, " (%s %c, %d lines)", system.c_str(), centring, lines);
  return text + tail;
}

}  // namespace tarnix
