// What the filtered method's corrected pattern gives a line-profile analysis: samples of exact Voigt
// lines (Lorentzian size broadening, Gaussian strain broadening) on a fluorite-like cubic powder, measured
// by the forward model with seeded Poisson noise, corrected by the real pipeline, and compared with the
// truth convolved, point by point, with a Gaussian of the resolution the correction states there.
//
// Sections (tools/study_main.cpp's `method_study profile`):
//   wh        Voigt fits of every line, the stated resolution removed from the Gaussian widths in
//             quadrature, and size and strain by the Voigt Williamson-Hall method against the truth; per
//             case the stated resolution's median, the background noise gain and, for lines narrower
//             than the resolution, the negative lobes beside them.
//   response  a line much narrower than the instrument carried through the data's gains: its width over
//             the stated resolution, its negative side lobes, how far it is from that Gaussian.
//   ends      the corrected pattern's errors in the first and last 3 degrees against the middle's, and
//             whether scans ending at 120 to 179.9 degrees give finite values.
//   errors    the error column against the actual scatter about the truth convolved with the stated
//             resolution.
//   lines     the library's line table and size and strain on the three samples.
//   double-voigt  a sample with a Lorentzian strain too, analysed by the double-Voigt and the Voigt.
#ifndef TARNIX_TOOLS_PROFILE_STUDY_H_
#define TARNIX_TOOLS_PROFILE_STUDY_H_

namespace profile_study {

// Voigt fits and Williamson-Hall over `seeds` realisations (seeds 8101, 8102, ...).
void PrintWilliamsonHall(int seeds);
// The narrow-line response through the gains of seed 8101's correction.
void PrintResponse();
// The library's line table and size-and-strain analysis on the same samples: accuracy, and the stated errors
// against the scatter over seeds.
void PrintLines(int seeds);
// The double-Voigt sample (Lorentzian size, Gaussian and Lorentzian strain) analysed by both models.
void PrintDoubleVoigt(int seeds);
// The ends of the range over `seeds` realisations, and the finiteness of scans to high angles.
void PrintEnds(int seeds);
// The error column over `realisations` realisations.
void PrintErrors(int realisations);

}  // namespace profile_study

#endif  // TARNIX_TOOLS_PROFILE_STUDY_H_
