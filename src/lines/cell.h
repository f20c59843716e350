// A unit cell: its crystal system read from the values given, the values that system leaves free, the
// spacings of its reflections and where they fall for a wavelength.
#ifndef TARNIX_LINES_CELL_H_
#define TARNIX_LINES_CELL_H_

#include <array>
#include <string>
#include <vector>

namespace tarnix {

enum class CrystalSystem { kCubic, kTetragonal, kHexagonal, kRhombohedral, kOrthorhombic, kMonoclinic, kTriclinic };

// The six values of a cell: a, b, c (Angstrom), alpha, beta, gamma (degrees).
using CellValues = std::array<double, 6>;
using Indices = std::array<int, 3>;

// A lattice whose cell is refined with its system's constraints: equal edges stay equal, right angles and
// the hexagonal 120 degrees stay fixed.
struct Lattice {
  CrystalSystem system = CrystalSystem::kTriclinic;
  char centring = 'P';
  int unique_angle = 1;  // monoclinic: the angle other than 90 degrees (0 alpha, 1 beta, 2 gamma)

  // The free values of `cell` in the order of `FreeIndices()`.
  std::vector<double> Free(const CellValues& cell) const;
  // The cell of free values `free`.
  CellValues Cell(const std::vector<double>& free) const;
  // Which of the six each free value is (0 a ... 5 gamma).
  std::vector<int> FreeIndices() const;
  // Whether the centring lets reflection hkl through.
  bool Allowed(const Indices& hkl) const;
};

const char* SystemName(CrystalSystem system);
const char* CellValueName(int index);  // "a", "b", "c", "alpha", "beta", "gamma"

// The lattice of `values` (1: a; 3: a, b, c; 6: a, b, c, alpha, beta, gamma) with `centring` (P, A, B, C,
// I, F or R, either case), and its cell in `cell`. Equality of edges and angles is read to a relative
// 1e-9. Throws Error, saying what is wrong, for any other count, an edge not above 0, angles that make no
// cell (a metric tensor not positive definite), an unknown centring or R without hexagonal axes.
Lattice MakeLattice(const std::vector<double>& values, char centring, CellValues* cell);

// 1/d^2 of reflection hkl of `cell`, in 1/Angstrom^2: h^T G^-1 h with G the metric tensor.
double InverseSquareSpacing(const CellValues& cell, const Indices& hkl);

// One line's worth of reflections: all reflections of one spacing.
struct Reflection {
  double spacing = 0;  // Angstrom
  // One reflection for each set the lattice's symmetry relates (its holohedry: m-3m, 4/mmm, 6/mmm, -3m,
  // mmm, 2/m, -1), in increasing order; each is the member the centring allows with the fewest negative
  // indices, the greatest (lexicographically) of those.
  std::vector<Indices> forms;
  std::string Name() const;  // "3 3 3/5 1 1"
};

// The reflections of `lattice` with `cell` whose spacing is at least `d_min` (Angstrom), largest spacing
// first; reflections whose 1/d^2 agree to a relative 1e-9 are one.
std::vector<Reflection> Reflections(const Lattice& lattice, const CellValues& cell, double d_min);

// 2-theta in degrees of spacing d for `wavelength` (Angstrom); NaN where lambda > 2d.
double BraggAngle(double d, double wavelength);

}  // namespace tarnix

#endif  // TARNIX_LINES_CELL_H_
