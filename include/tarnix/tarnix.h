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
  kKalpha = 1u << 0,        // the K-alpha-1 width and the K-alpha-2 line (lines 1 to 4)
  kAxial = 1u << 1,         // axial divergence (line 5)
  kTransparency = 1u << 2,  // sample transparency (line 11)
  kFlat = 1u << 3,          // the flat specimen (lines 6 and 10)
  kSlits = 1u << 4,         // the widths of the source and of the receiving slit (lines 8 and 9)
  kAllAberrations = (1u << 5) - 1,
};

// The names of the aberrations, as the command line's --stages takes them: "kalpha", "axial",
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
  // How messages name the pattern and the instrument file.
  std::string source_name = "data.txt";
  std::string instrument_name = "instr.txt";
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

// What a correction reports besides its numbers.
struct Report {
  std::vector<std::string> lines;     // the transcript, line by line, warnings included
  std::vector<std::string> warnings;  // each warning's sentence, without "Warning: "
  std::vector<StageReport> stages;    // the five stages in order
  // The depth of the deepest lobe below zero beside a line of the corrected pattern, over the line's
  // height (0: none): the signature of an instrument that does not fit the pattern, warned of above 0.1.
  double misfit = 0.0;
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

// The version of the library, as "1.2".
const char* Version();

}  // namespace tarnix

#endif  // TARNIX_TARNIX_H_
