// Tarnix: the instrumental aberrations of a laboratory Bragg-Brentano X-ray powder diffractometer removed
// from a measured pattern by Fourier deconvolution, with a standard error for every corrected point.
//
// One call does it all:
//
//     tarnix::Pattern pattern;                      // 2-theta in degrees, intensities, errors (optional)
//     pattern.angle = ...; pattern.intensity = ...;
//     tarnix::Instrument instrument = tarnix::Instrument::Preset("Cu");
//     tarnix::Correction c = tarnix::Correct(pattern, instrument);
//     // c.intensity[i], c.sigma[i] (and c.resolution[i]) belong to the angle c.angle[i]
//
// The call reads and writes no file and keeps nothing between calls but the plans of its Fourier
// transforms, which every call of the process shares. It may be called from several threads at once:
// the calls share the machine's cores, never running more busy threads than there are cores.
//
// Copyright the Tarnix developers. GPL-3.0-or-later.
#ifndef TARNIX_TARNIX_H_
#define TARNIX_TARNIX_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnix {

// A measured powder pattern, point by point.
struct Pattern {
  std::vector<double> angle;      // diffraction angle 2-theta in degrees, strictly increasing in (0, 180)
  std::vector<double> intensity;  // counts, or any intensity per point
  // Standard errors of the intensities, all positive. Empty: the errors of counts, sqrt(|I|) and 1 for
  // a count of 0.
  std::vector<double> sigma;
};

// One component of the tube's emission spectrum: a Lorentzian line in wavelength, optionally convolved with
// a Gaussian. The wavelength and the widths share one unit (Angstrom, or any other: only their ratios are
// used).
struct EmissionComponent {
  double wavelength = 0.0;    // the Lorentzian's centre, > 0
  double weight = 0.0;        // its integrated intensity, >= 0, on any scale (the weights are normalised)
  double lorentz_fwhm = 0.0;  // the Lorentzian's full width at half maximum, >= 0
  double gauss_fwhm = 0.0;    // the full width at half maximum of a Gaussian it is convolved with; 0: none
};

// The instrument: the eleven values of an instrument file (instr.txt), in its order of lines.
// A default-constructed Instrument holds the built-in values. Lengths (gonio_radius to
// penetration_depth) share one unit of the user's choice: only their ratios to the radius are used.
// A value of exactly 0 switches its aberration off.
struct Instrument {
  double kalpha1_width = 0.0;          // 1: Lorentzian half-width of K-alpha-1 over its wavelength
  double kalpha2_fraction = 0.5;       // 2: I(K-alpha-2) / (I(K-alpha-1) + I(K-alpha-2)), in [0, 1)
  double kalpha2_shift = 0.00248;      // 3: lambda(K-alpha-2) / lambda(K-alpha-1) - 1
  double kalpha2_extra_width = 6e-05;  // 4: how much broader K-alpha-2 is, relative
  double axial_divergence = 2.5;       // 5: degrees
  double equatorial_angle = 1.0;       // 6: the divergence slit's opening, degrees
  double gonio_radius = 185.0;         // 7
  double source_width = 0.0;           // 8
  double receiving_slit_width = 0.0;   // 9
  double sample_width = 20.0;          // 10
  double penetration_depth = 0.0;      // 11: 1/mu

  // Values an instrument file gives by name, on "name = value" lines after its eleventh line; 0 is
  // "not given".
  // The axial geometry as built. When it is given (a Soller angle not 0), the moments of the axial
  // aberration's tan(theta) and cot(theta) parts are derived from it and line 5 is not used; a Soller
  // angle of 0 beside one that is not is no Soller slit on that side, and a length of 0 is a point.
  double soller_incident = 0.0;        // degrees: the axial angle at which the incident Soller slit stops all
  double soller_diffracted = 0.0;      // the same for the diffracted side
  double source_length = 0.0;          // the tube's focus seen axially, in the radius's unit
  double sample_length = 0.0;          // the irradiated sample's axial length
  double receiving_slit_length = 0.0;  // the receiving slit's axial length
  // Specimen displacement s, in the radius's unit: the sample's surface s behind the focusing circle's
  // axis, which shifts every line by -2 s cos(theta) / R radians 2-theta.
  double specimen_displacement = 0.0;
  // Zero error, degrees: the angle the goniometer reads where 2-theta is 0.
  double zero_error = 0.0;

  // The tube's emission spectrum as a list of components, in place of lines 1 to 4; empty: the K-alpha
  // doublet of lines 1 to 4. The strongest component (the largest weight, the first of equal ones; the
  // main K-alpha-1 line of a tube's spectrum) is the reference: the corrected pattern is the one its
  // wavelength alone would give. The other components are placed by their wavelength ratio to it.
  std::vector<EmissionComponent> spectrum;
  // How messages and result headers name the spectrum ("Cu-4", a file's path); empty: unnamed.
  std::string spectrum_name;

  // The built-in instrument with lines 1 to 4 (the tube's K-alpha lines) of the anode named `anode`
  // (Cr, Fe, Co, Cu or Mo, in any case). Throws Error for another name.
  static Instrument Preset(const std::string& anode);
  // The names Preset takes, in the order of their atomic numbers.
  static std::vector<std::string> PresetNames();
};

// How the pattern is corrected.
enum class Method {
  // Division by the instrument's transform wherever it passes at least 1 % of a frequency; errors from
  // the correlation of the weights 1/sigma^2 with the squared instrument kernel. The result of
  // noise-free data; it multiplies counting noise.
  kClassic,
  // A gain that stops, along the pattern, where the counting noise starts; errors that are the scatter
  // of the corrected values; a stated resolution for every point.
  kFiltered,
};

// "classic" or "filtered".
const char* MethodName(Method method);
// The method of that name; throws Error for another.
Method MethodNamed(const std::string& name);

// The aberrations a correction may remove, each by the stages that correct it. A correction removes those
// of `CorrectionOptions::aberrations` that the instrument has (a value not 0).
enum Aberration : unsigned {
  kKalpha = 1u << 0,        // the K-alpha-1 width and the K-alpha-2 line (lines 1 to 4, or the spectrum)
  kAxial = 1u << 1,         // axial divergence (line 5)
  kTransparency = 1u << 2,  // sample transparency (line 11)
  kFlat = 1u << 3,          // the flat specimen (lines 6 and 10)
  kSlits = 1u << 4,         // the widths of the source and of the receiving slit (lines 8 and 9)
  kAllAberrations = (1u << 5) - 1,
  // The K-alpha-2 line alone (lines 2 to 4): the K-alpha-1 width stays in the pattern. Within kKalpha,
  // and no part of kAllAberrations, whose kKalpha already holds it.
  kKalpha2 = 1u << 5,
};

// The names of the aberrations, as the command line's --stages takes them: "kalpha", "kalpha2", "axial",
// "transparency", "flat", "slits", each with a sentence for a help text.
struct AberrationName {
  Aberration aberration;
  const char* name;
  const char* description;
};
const std::vector<AberrationName>& AberrationNames();

// A range of angles 2-theta, in degrees, both ends included.
struct AngleRange {
  double low = 0.0;
  double high = 180.0;
};

// Keeps the plans of the Fourier transforms between processes (FFTW's wisdom), for the application that
// wants them kept: the first correction of a process asks Load once, and a correction that made new plans
// hands Save the whole wisdom. A cache changes no result, only the time of the planning.
class PlanCache {
 public:
  virtual ~PlanCache() = default;
  // The wisdom saved earlier, or an empty text.
  virtual std::string Load() = 0;
  virtual void Save(const std::string& wisdom) = 0;
};

// Which program's words a message uses for an option the user can change: the command line's flags
// ("--noise-scale") or the Python module's keywords ("noise_scale=").
enum class FrontEnd { kCommandLine, kPython };

struct CorrectionOptions {
  Method method = Method::kFiltered;
  // The filtered method's noise estimate is multiplied by this (> 0): above 1 smoother, below 1 sharper.
  double noise_scale = 1.0;
  unsigned aberrations = kAllAberrations;  // a set of Aberration values
  std::optional<AngleRange> range;         // correct only the points inside; none: every point
  // For a pattern without errors: the counting time per point, in seconds, of intensities that are
  // counts per second, whose errors are then sqrt(I t) / t (1 / t for 0). 0: the intensities are counts,
  // with errors sqrt(I) (1 for 0); intensities that are not whole numbers are then warned of.
  double counting_time = 0.0;
  // How messages name the pattern and the instrument file, and the options that a warning's advice names.
  std::string source_name = "data.txt";
  std::string instrument_name = "instr.txt";
  FrontEnd front_end = FrontEnd::kCommandLine;
  // Each line of the transcript as it comes (without its line end), as well as in Correction::report.
  std::function<void(const std::string& line)> on_line;
  // Asked from the calling thread between the steps of the correction (and while a file is read): when it
  // returns true, the correction stops and throws Error("The correction was interrupted."). None: never.
  std::function<bool()> interrupted;
  // Where the plans of the Fourier transforms are kept between processes; none: nowhere.
  std::shared_ptr<PlanCache> plan_cache;
  // The longest grid a stage may lay (2^26 points, three working arrays of 1.5 GiB).
  std::uint32_t max_grid_length = std::uint32_t{1} << 26;
};

// What one stage did.
struct StageReport {
  int number = 0;    // 1 to 5
  bool ran = false;  // false: skipped, its aberration absent or not chosen
  std::uint32_t grid_length = 0;
  std::uint32_t padding = 0;  // grid points beyond the data
  // The specific widths after the stage: Gaussian equivalents of the instrument profile removed so far, in
  // degrees 2-theta, at the first angle, at 90 degrees (or the end of the data nearer to it), at the last
  // angle, and the largest of the three.
  double specific_widths[4] = {0, 0, 0, 0};
  // The filtered method: the input's noise level (about 1 for counts) and the resolution the stage's gain
  // leaves, FWHM in degrees 2-theta at the same three angles. 0 for the classic method.
  double noise_level = 0.0;
  double resolution[3] = {0, 0, 0};
};

// What a warning is about.
enum class WarningCategory {
  kInput,       // the pattern as given: intensities that are not counts, points left out
  kInstrument,  // the instrument's values: built-in ones in use, values no real instrument has
  kResult,      // the corrected pattern: amplified noise, the signature of a wrong instrument
  kStep,        // the pattern's step against the instrument's profile
};

// "input", "instrument", "result" or "step".
const char* WarningCategoryName(WarningCategory category);

// One warning: a code that stays the same from release to release (docs/user-guide.md lists them), its
// category, and its sentence, without "Warning: ".
struct Warning {
  std::string code;
  WarningCategory category = WarningCategory::kInput;
  std::string text;
};

// What a correction reports besides its numbers.
struct Report {
  std::vector<std::string> lines;     // the transcript, line by line, warnings included
  std::vector<std::string> warnings;  // each warning's sentence, without "Warning: "
  // The same warnings in the same order, each with its code and category.
  std::vector<Warning> warning_kinds;
  std::vector<StageReport> stages;    // the five stages in order
  // The depth of the deepest lobe below zero beside a line of the corrected pattern, over the line's
  // height (0: none): the signature of an instrument that does not fit the pattern, warned of above 0.07.
  // Computed when a stage ran (misfit_checked); 0 otherwise.
  double misfit = 0.0;
  bool misfit_checked = false;
};

// The corrected pattern: element i of every array belongs to angle[i].
struct Correction {
  std::vector<double> angle;      // the pattern's angles (those inside the range, when one was given)
  std::vector<double> intensity;  // corrected intensities
  std::vector<double> sigma;      // their standard errors
  // The filtered method: the FWHM in degrees 2-theta of the Gaussian that the correction leaves in place of
  // the instrument, point by point. The corrected pattern is, in expectation, the sample's own pattern
  // convolved with it: a Voigt line's Lorentzian width passes unchanged and its Gaussian width adds to
  // this one in quadrature. Empty for the classic method.
  std::vector<double> resolution;
  Report report;

  // The resolution at `angle` (degrees 2-theta), straight between the points and the end values beyond
  // them. Throws Error for a correction that states no resolution (the classic method's).
  double ResolutionAt(double angle) const;
  // The response the correction leaves at `angle`: the unit-area Gaussian of FWHM ResolutionAt(angle), per
  // degree, at each of `offsets` (degrees 2-theta from the angle). A model of the sample's lines convolved
  // with it is what a fit to the corrected pattern should use.
  std::vector<double> Response(double angle, const std::vector<double>& offsets) const;
};

// What a correction will need, known before it starts.
struct CorrectionPlan {
  // The grid each of the five stages will lay (element s - 1 for stage s): 0 for a stage that does not run,
  // and for the stages from the first one that will refuse the input (which Correct then reports).
  std::uint32_t grid_length[5] = {0, 0, 0, 0, 0};
  // An estimate of the peak resident memory, in bytes, of a program that makes this correction: what its
  // longest grid and its points take, and the program itself (measured peaks lie within 15 % of it).
  std::uint64_t peak_bytes = 0;
};

// The plan of Correct(pattern, instrument, options), without correcting: a few passes over the angles.
// Throws Error for input Correct refuses before its stages (intensities and angles in different numbers).
CorrectionPlan PlanCorrection(const Pattern& pattern, const Instrument& instrument,
                              const CorrectionOptions& options = CorrectionOptions());

// Every failure of a correction: the message says what is wrong with the input and what to do.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Corrects `pattern` for the aberrations of `instrument`. Throws Error on input it cannot correct
// meaningfully (too few points, angles that do not increase, an impossible instrument, a grid too long, no
// memory), naming the point or parameter. A grid too long for any stage is refused before the first stage
// runs.
Correction Correct(const Pattern& pattern, const Instrument& instrument,
                   const CorrectionOptions& options = CorrectionOptions());

// ---------------------------------------------------------------------------------------------------
// The lines of a corrected pattern, and crystallite size and microstrain from their widths.
//
// A correction by the filtered method leaves, in place of the instrument, a stated Gaussian
// (Correction::resolution). Each line of the corrected pattern is then the sample's line convolved with
// it: for a Voigt line, its Lorentzian width unchanged and its Gaussian width grown in quadrature. FitLines
// fits Voigt profiles to the lines and removes the stated Gaussian from each; SizeAndStrain turns the
// widths into a crystallite size (Lorentzian part) and a microstrain (Gaussian part). For the classic
// method's correction, which states no resolution, nothing is removed.

struct LineOptions {
  // Where the lines are (degrees 2-theta). Empty: FitLines finds them.
  std::vector<double> positions;
  // Lines are found where the corrected pattern rises above its surroundings by at least this many of
  // the standard errors of the point at the top.
  double min_significance = 6.0;
  // A group's fit is poor, and its lines are flagged, when its reduced chi-square exceeds this.
  double max_reduced_chi_square = 4.0;
  // Asked from the calling thread between the fits of the groups of lines and between the iterations of
  // each: when it returns true, FitLines stops and throws Error("The line fit was interrupted."). None:
  // never.
  std::function<bool()> interrupted;
  // Told, after each group's fit, how many of the fits it will make are done (each group is fitted
  // twice at most: alone, then with its neighbours' tails). None: nobody is told.
  std::function<void(std::size_t done, std::size_t total)> progress;
  // A unit cell whose reflections are the lines, in place of found ones (empty: none; not with
  // `positions`): a (cubic); a, b, c (orthorhombic, tetragonal where a = b, cubic where all three are
  // equal); or a, b, c, alpha, beta, gamma. Angstrom and degrees. Its crystal system is read from the
  // values given: equal edges and angles of 90 and 120 degrees are kept so while the cell is refined.
  // Every reflection of the lattice inside the pattern is fitted, at the angle the cell and `wavelength`
  // put it, and the cell is refined from all of them (LineTable::cell).
  std::vector<double> cell;
  // The lattice's centring, the only extinctions applied: 'P', 'A' (k + l even), 'B' (h + l even), 'C'
  // (h + k even), 'I' (h + k + l even), 'F' (h, k, l all even or all odd) or 'R' (a rhombohedral lattice
  // on hexagonal axes, obverse: -h + k + l a multiple of 3; the cell must be hexagonal).
  char centring = 'P';
  // K-alpha-1 in Angstrom, which places the cell's reflections; must be > 0 with a cell.
  double wavelength = 0.0;
};

// Throws Error, saying what is wrong, unless `cell` and `centring` make a unit cell as LineOptions takes
// them: 1, 3 or 6 finite values, edges above 0, angles whose metric tensor is positive definite, R only
// with hexagonal axes.
void CheckCell(const std::vector<double>& cell, char centring);

// Why a line is not fit for a size-and-strain analysis (a set of these bits; 0: it is).
enum LineFlag : unsigned {
  kLineNarrow = 1u << 0,    // narrower than the Gaussian the correction left in it
  kLineOverlap = 1u << 1,   // too close to a neighbour for the two to be told apart
  kLinePoorFit = 1u << 2,   // its group's fit did not converge or does not describe the data
  kLineAtEnd = 1u << 3,     // the line reaches past an end of the pattern
  kLineMultiplet = 1u << 4, // an unresolved multiplet: wider than its neighbours' trend, or misfit at its top
};

// One fitted line: a Voigt profile on its group's straight background. Angles and widths are degrees
// 2-theta; areas are intensity x degrees. Each *_error is a standard error from the fit's covariance with
// the noise its residuals show: their size (the reduced chi-square) and their correlation between
// neighbouring corrected points, which the correction makes.
struct Line {
  double position = 0, position_error = 0;
  double height = 0, height_error = 0;  // above the background
  double area = 0, area_error = 0;
  double fwhm = 0, fwhm_error = 0;
  double integral_breadth = 0, integral_breadth_error = 0;  // area / height
  double lorentzian_fwhm = 0, lorentzian_fwhm_error = 0;
  double gaussian_fwhm = 0, gaussian_fwhm_error = 0;
  // The stated Gaussian at the line (0 for the classic method), and the line's own Gaussian width with
  // it removed in quadrature: sqrt(gaussian^2 - resolution^2), 0 where the fit is narrower.
  double resolution = 0;
  double sample_gaussian_fwhm = 0, sample_gaussian_fwhm_error = 0;
  int group = 0;                  // lines fitted together share a group number, from 1
  double reduced_chi_square = 0;  // of the group's fit
  unsigned flags = 0;             // LineFlag bits
  // Why the line is flagged; for an unflagged line, empty or "Lorentzian part consistent with zero" (a
  // Lorentzian width below 0 by less than two errors, kept as fitted so that the estimate stays unbiased).
  std::string note;
  // The reflections of a cell at this line, by their indices ("1 1 1"); reflections of one spacing that
  // no symmetry of the lattice relates joined by '/' ("3 3 3/5 1 1"). Empty without a cell.
  std::string hkl;
};

// A unit cell refined from the positions of its lines. Edges in Angstrom, angles in degrees; the errors
// are standard errors, 0 for the values the crystal system fixes or ties to another.
struct RefinedCell {
  // "cubic", "tetragonal", "hexagonal", "rhombohedral", "orthorhombic", "monoclinic" or "triclinic".
  std::string system;
  char centring = 'P';
  double a = 0, b = 0, c = 0, alpha = 0, beta = 0, gamma = 0;
  double a_error = 0, b_error = 0, c_error = 0, alpha_error = 0, beta_error = 0, gamma_error = 0;
  std::vector<std::string> free;  // the refined values' names in the order above ("a", "c")
  int lines = 0;                  // the lines it rests on
  bool converged = false;         // the refinement settled within a hundredth of the errors
  // "cell: a = 4.75893 ± 0.00004 Å, c = 3.18636 ± 0.00003 Å (tetragonal P, 9 lines)": the free values.
  std::string Summary() const;
};

struct LineTable {
  std::vector<Line> lines;            // in order of angle
  std::vector<std::string> warnings;  // each a sentence
  // How the table came about, as "11 lines fitted of 14 tops found (the others fitted as noise and
  // dropped); 2 flagged" or "9 of 10 positions fitted (the others outside the pattern); 0 flagged".
  std::string account;
  std::optional<RefinedCell> cell;    // with LineOptions::cell, when any of its reflections was fitted
};

// Finds (or takes) the lines of `correction`, groups those whose profiles overlap and fits each group with
// Voigt profiles on a straight background, weighting every point by its standard error (GSL's nonlinear
// least squares). With options.cell, the lines are the cell's reflections, fitted with their positions
// tied to the cell, which is refined (LineTable::cell); reflections found absent are dropped and named
// in a warning. Throws Error for a correction without points or errors, and for a cell CheckCell
// refuses, a cell without a wavelength, or a cell with positions. A pattern without lines gives an empty
// table and a warning. Turns GSL's abort-on-error handler off for the process.
LineTable FitLines(const Correction& correction, const LineOptions& options = LineOptions());

// The model that turns line breadths into size and strain. In reciprocal units, beta* = beta cos(theta) /
// lambda (beta the integral breadth in radians 2-theta) against s = 2 sin(theta) / lambda, with K = 1:
//   kVoigt: the size broadening Lorentzian, the strain broadening Gaussian: beta*_L = 1 / D and
//     beta*_G = 2 e s (the Voigt Williamson-Hall).
//   kDoubleVoigt: size and strain each a Voigt of its own (Balzar's double-Voigt, with strain parts
//     proportional to s, i.e. to tan(theta) in 2-theta):
//       beta*_L = beta_SL + beta_DL s,   (beta*_G)^2 = beta_SG^2 + beta_DG^2 s^2,
//     fitted as a weighted straight line each. The strain parts are integral-breadth strains,
//     e_L = beta_DL / 2 and e_G = beta_DG / 2 (e = beta*_D / (2 s), beta = 4 e tan(theta) in 2-theta),
//     so a strain with no Lorentzian part gives the Voigt model's strain. The strain's Voigt breadth
//     is then 2 e s with e = VoigtBreadth(e_G, e_L), the total strain. The size's Voigt has the integral
//     breadth beta_S = VoigtBreadth(beta_SG, beta_SL): the volume-weighted size D_V = 1 / beta_S; the
//     area-weighted one is D_A = 1 / (2 beta_SL).
enum class SizeStrainModel { kVoigt, kDoubleVoigt };

struct SizeStrainOptions {
  double wavelength = 0.0;  // of K-alpha-1, in Angstrom; must be > 0
  // The Scherrer constant of integral breadths: 1 for the volume-weighted size of any crystallite shape.
  // Both sizes of the double-Voigt are multiplied by it.
  double scherrer = 1.0;
  SizeStrainModel model = SizeStrainModel::kVoigt;
  FrontEnd front_end = FrontEnd::kCommandLine;  // whose words a warning uses for the model's option
};

// A Williamson-Hall analysis. Size in nm, strain the dimensionless microstrain (the integral-breadth
// strain: beta = 4 e tan(theta)). An estimate is determined when it exceeds two of its errors; otherwise
// a bound is given, set from the estimate plus two errors (never below it), so that the truth lies beyond
// it in fewer than 1 case in 20 when the errors hold. The errors are the weighted fits' (each line
// weighted by the errors of its widths), grown by the scatter of the lines about the fit where they
// scatter more than their errors allow.
struct SizeStrain {
  SizeStrainModel model = SizeStrainModel::kVoigt;
  // Voigt: size from the Lorentzian integral breadths (beta_L cos(theta) = K lambda / D, a weighted mean).
  // Double-Voigt: the volume-weighted size D_V = K / beta_S.
  bool size_determined = false;  // the size's breadth differs from 0 by more than two errors
  double size = 0, size_error = 0;
  double size_bound = 0;  // when not determined: the size is larger than this (two errors), nm
  // Voigt: the strain from the Gaussian breadths (beta_G^2 cos^2(theta) = 16 e^2 sin^2(theta), a weighted
  // line through the origin). Double-Voigt: the total strain VoigtBreadth(e_G, e_L).
  bool strain_determined = false;  // the strain's breadths differ from 0 by two errors
  double strain = 0, strain_error = 0;
  double strain_bound = 0;  // when not determined: the strain is smaller than this (two errors)
  // The double-Voigt's area-weighted size D_A = K / (2 beta_SL), nm, and its strain parts e_G and e_L,
  // each with its error, or a bound where not determined (as above). In the Voigt model the Gaussian
  // part is the strain and the Lorentzian part and the area-weighted size are 0 and not determined.
  bool area_size_determined = false;
  double area_size = 0, area_size_error = 0, area_size_bound = 0;
  bool strain_gaussian_determined = false;
  double strain_gaussian = 0, strain_gaussian_error = 0, strain_gaussian_bound = 0;
  bool strain_lorentzian_determined = false;
  double strain_lorentzian = 0, strain_lorentzian_error = 0, strain_lorentzian_bound = 0;
  // The plain Williamson-Hall on total integral breadths, beta cos(theta) = K lambda / D + 4 e sin(theta),
  // for comparison only: a Voigt line's breadths do not add, so it misleads for such lines.
  double plain_size = 0, plain_size_error = 0, plain_strain = 0, plain_strain_error = 0;
  // K lambda in nm, as given: the Lorentzian breadth times the size (beta_L cos(theta) = this / D).
  double breadth_per_size = 0;
  int lines_used = 0;   // the lines both fits rest on
  int lines_total = 0;  // the lines given
  std::vector<std::string> left_out;  // a sentence per line left out, naming it and why
  std::vector<std::string> warnings;  // what makes the numbers doubtful
  // One line for people and scripts, as
  // "size = 48.5 ± 2.3 nm, strain = 1.10e-3 ± 0.05e-3 (Voigt Williamson–Hall, 14 of 15 lines)", or for the
  // double-Voigt "size = 151.5 ± 6.0 nm, area-weighted 236 ± 33 nm, strain = 2.75e-4 ± 0.32e-4: Gaussian
  // 2.48e-4 ± 0.24e-4, Lorentzian < 1.0e-4 (double-Voigt, 9 of 9 lines)".
  std::string Summary() const;
};

// Size and strain from the unflagged lines of `lines`. Throws Error when fewer lines are left than the model
// needs (2 for the Voigt, 3 for the double-Voigt), for the options that are impossible, and for a line to be
// used whose widths, errors or resolution are not finite, whose errors are negative, whose Gaussian width
// is negative, or whose Lorentzian width lies more than three errors below 0 (the message names the line).
SizeStrain SizeAndStrain(const std::vector<Line>& lines, const SizeStrainOptions& options);

// A calibration standard: a powder whose lines stand where its cell puts them and whose own broadening is
// known (nearly none for the reference powders).
struct Standard {
  std::string name;
  std::vector<double> d_spacings;  // Angstrom: the distinct spacings of its reflections
  // The crystallite size in nm, an integral-breadth size (the Lorentzian's FWHM is (2/pi) lambda /
  // (size cos theta)); 0: no size broadening.
  double size = 0.0;
  double strain = 0.0;  // the microstrain, of integral breadth 4 e tan(theta) (a Gaussian); 0: none
  // LaB6, Si or CeO2 (any case), with the certified cells of the reference powders. Throws Error for
  // another name.
  static Standard Named(const std::string& name);
  static std::vector<std::string> Names();
  // A cubic cell of edge a (Angstrom) with the reflections its lattice allows ("P", "I", "F" or
  // "diamond"), down to d_min. Throws Error for another lattice or a cell that is not positive.
  static Standard Cubic(const std::string& name, double a, const std::string& lattice, double d_min = 0.75);
};

struct CalibrationOptions {
  double wavelength = 0.0;  // K-alpha-1 (the reference line), Angstrom; must be > 0
  // The instrument's values to fit, by name (CalibrationValueNames()); the others keep the start's values.
  std::vector<std::string> free = {"zero_error", "specimen_displacement", "axial", "receiving_slit_width"};
  // false: the standard's own size and strain are fitted too, started from the standard's values (the
  // built-in standards carry none), and reported as "standard_size" (nm) and "standard_strain" after the
  // freed values. true: the standard's values are kept as they are.
  bool fix_standard = false;
  // Asked from the calling thread between the steps of the fit and between the groups of lines each
  // evaluation of its model computes: when it returns true, the calibration stops and throws
  // Error("The calibration was interrupted."). None: never.
  std::function<bool()> interrupted;
};

// The names Calibrate frees: "zero_error", "specimen_displacement", "axial" (line 5, or both Soller
// angles in one ratio when the axial geometry is given), "receiving_slit_width", "source_width",
// "equatorial_angle", "kalpha1_width", "penetration_depth", "sample_length".
std::vector<std::string> CalibrationValueNames();

struct CalibratedValue {
  std::string name;
  double value = 0.0;
  double error = 0.0;  // standard error, grown by sqrt(reduced chi^2) when that exceeds 1
};

struct Calibration {
  Instrument instrument;                          // the start with the fitted values
  // In the order of CalibrationOptions::free, then "standard_size" and "standard_strain" when fitted.
  std::vector<CalibratedValue> values;
  std::vector<std::vector<double>> correlation;   // of the fitted values
  double reduced_chi2 = 0.0;                      // of the fit of the measured standard
  std::vector<double> line_positions;             // the standard's lines fitted (true 2-theta, degrees)
  std::vector<double> angle, intensity, sigma, model;  // the points fitted and the fitted model there
  std::vector<std::string> warnings;
};

// Fits the free values of `start` to a measured standard: Tarnix's own instrument profile (the transforms
// the stages divide by, K-alpha-2 included), convolved with the standard's own line, at the positions its
// cell, the wavelength and the zero error and displacement give, with each line's area and a straight
// background around each group of lines fitted too, weighted by the errors of the points (GSL's nonlinear
// least squares). Throws Error when the standard's lines do not determine a free value (too few lines, a
// value that changes nothing, two values that change the same) and for impossible options.
Calibration Calibrate(const Pattern& standard_scan, const Instrument& start, const Standard& standard,
                      const CalibrationOptions& options);

// The version of the library, as "1.2".
const char* Version();

}  // namespace tarnix

#endif  // TARNIX_TARNIX_H_
