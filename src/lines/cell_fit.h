// The lines of a corrected pattern placed by a unit cell: every reflection the lattice allows inside the
// pattern, fitted with its position tied to the cell, and the cell refined from all of them.
//
// Reflections closer than a quarter of the resolution are one line (at the mean of their angles, their
// names joined by '/'): no fit divides them, and a line of each would leave their areas undetermined.
// How. The reflections fall into groups whose stretches (five estimated FWHM either side) overlap, as
// found lines do. Each group holds a Voigt profile per reflection (area, Gaussian and Lorentzian FWHM) on a
// straight background; the positions are not the group's but the cell's. A fit of all groups and the cell
// at once would cost the cube of the number of lines per step; instead:
//  1. each group of at most three lines is fitted with free positions (FitGroup), and a first cell is
//     fitted to those positions, each weighted by its error, so that a cell known only roughly still puts
//     every line on its top (larger groups are left out: they cost the most and place the cell least);
//  2. each group is fitted with its positions where the cell puts them (its own parameters free);
//  3. one Gauss-Newton step of the cell from all groups together. The normal equations of the group
//     parameters theta_j and the cell q are block-diagonal in the groups but for q; eliminating each
//     theta_j (the Schur complement) leaves, with A_j = df_j/dtheta_j and B_j = df_j/dq,
//       P_j = (1 - A_j (A_j^T A_j)^-1 A_j^T) B_j,   (sum_j P_j^T P_j) dq = -sum_j P_j^T f_j,
//     a system as small as the cell, built at a cost linear in the groups;
//  4. 2 and 3 again until the cell moves by less than a hundredth of its errors (twelve times at most).
// Reflections whose area is not 3 of its errors above 0 are absent: they are dropped and 1-4 run again.
// The cell's covariance is (sum P^T P)^-1 (sum P^T G_j P) (sum P^T P)^-1, G_j the covariance of a group's
// normalised noise as its residuals show it (their size and their correlation between neighbouring
// corrected points), as the lines' own errors are; a line's area and widths carry the cell's error
// through K_j = (A^T A)^-1 A^T B as well as their own.
#ifndef TARNIX_LINES_CELL_FIT_H_
#define TARNIX_LINES_CELL_FIT_H_

#include <cstddef>
#include <functional>

#include "lines/line_search.h"
#include "tarnix/tarnix.h"

namespace tarnix {

// The table of the reflections of options.cell (options.centring, options.wavelength > 0) inside `p`, in
// order of angle, with the refined cell. `reach(i)` is how far (degrees) the search looks either side of
// point i for a line's foot (as FitLines's search). Throws Error for a cell MakeLattice refuses or no
// wavelength; a cell none of whose reflections falls in the pattern gives an empty table and a warning.
LineTable FitCellLines(const SearchPattern& p, const Correction& correction, const LineOptions& options,
                       const std::function<double(std::size_t)>& reach);

}  // namespace tarnix

#endif  // TARNIX_LINES_CELL_FIT_H_
