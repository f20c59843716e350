// The state of one correction run and the routines that work on it.
//
// A RunContext holds what the run shares between its routines: the instrument parameters, the
// pattern, the current stage's grid and working arrays, and the specific widths that accumulate over
// the stages. A fresh context is the all-zero state before reading. The stage routines are member
// functions; the numerical toolkit and the instrument transforms stay free functions.
#ifndef TARNIX_DECONVOLUTION_RUN_CONTEXT_H_
#define TARNIX_DECONVOLUTION_RUN_CONTEXT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "datafiles/records.h"
#include "numeric/fft.h"
#include "numeric/grid_array.h"

namespace tarnix {

// How a run corrects the pattern. Both methods share every stage routine; they differ in three
// concerns, each decided in one place: the extension of the pattern beyond its last point
// (LayExtension, ExtendSeries), the gain that turns the instrument transform into a correction
// (ChooseFilter, ApplyGain) and the standard errors (PropagateStageErrors, FinishErrors).
enum class Method {
  // The plain division by the instrument transform (with the 1e-2 guard), the two-node extension and
  // the errors of the correlation of the weights with the squared kernel.
  kClassic,
  // A gain that stops where the noise starts, an extension that bridges smoothly back to the first
  // point, and errors that are the scatter of noise probes carried through the whole correction.
  kFiltered,
};

// The filtered method's noise probes: patterns of noise corrected with the data.
constexpr int kProbeCount = 12;

// What the gain of a stage passes: frequencies up to `cutoff` (a frequency index) in full, a cos^2
// roll-off to nothing at 1.5 cutoff, and where the instrument transform's modulus falls below
// `floor_modulus` inside the roll-off, no more than the largest gain below the cutoff. The classic
// method's filter passes everything: cutoff at the Nyquist index and floor 0.
struct StageFilter {
  std::uint32_t cutoff = 0;
  double floor_modulus = 0.0;
  bool passes_all = true;
};

// The equidistant grid of the current stage, on the stage's transformed abscissa.
struct StageGrid {
  std::vector<double> xt;              // count + extension_slots transformed abscissae: the points, then the
                                       // extension nodes
  std::uint32_t extension_slots = 2;   // 2 for the classic extension, one per grid step of the bridge
  std::uint32_t grid_length = 0;       // N, a power of two
  double grid_start = 0.0;             // abscissa of grid point 0, equal to xt[0]
  double grid_step = 0.0;              // spacing of the grid
  std::uint32_t grid_data_points = 0;  // M, the leading grid points that cover xt[0] .. xt[count-1]
  double freq_step = 0.0;              // 1 / (N * grid_step), the frequency spacing of the transform
};

// Terms of the instrument transform whose modulus is below this are not divided by (see
// DeconvoluteFourier).
constexpr double kMinInstrumentModulus = 1e-2;

// The longest grid a stage may lay: three working arrays of this many doubles take 1.5 GiB.
constexpr std::uint32_t kMaxGridLength = std::uint32_t{1} << 26;

// The share of corrected values below zero by more than three standard errors above which a run warns.
// Honest errors put about one value in a thousand there; a few per cent is amplified noise.
constexpr double kNegativeShare = 0.03;

class RunContext {
 public:
  InstrumentParameters instrument;
  Pattern pattern;
  StageGrid grid;
  // The stage's working arrays, grid_length + 2 doubles each (a spectrum of grid_length reals needs two
  // more than the reals, see numeric/fft.h). Two suffice: y0i carries one series at a time (the
  // intensity, then the errors or each noise probe), ft_Instrum the instrument transform. They keep
  // their memory from stage to stage, growing when a stage needs a longer grid, and are released when
  // the run's stages are done.
  GridArray y0i;         // one series on the grid, deconvoluted or propagated in place
  GridArray ft_Instrum;  // the instrument transform as a spectrum of numeric/fft.h
  FftPlans fft_plans;    // the plans of the run's grid lengths, reused by every transform of a length
  std::vector<double> spline_scratch;  // the coefficients of the spline onto the grid, reused by every series
  double specific_width_low = 0.0;
  double specific_width_mid = 0.0;
  double specific_width_high = 0.0;
  double max_specific_width = 0.0;
  std::FILE* console = stderr;                // the run's transcript
  std::string source_name = "data.txt";       // the pattern's file, as messages name it
  std::string instrument_name = "instr.txt";  // the instrument file whose lines messages name
  // The longest grid a stage may lay; the fuzzing harness lowers it to keep its runs small.
  std::uint32_t max_grid_length = kMaxGridLength;
  Method method = Method::kClassic;
  double noise_scale = 1.0;  // the filtered method's noise estimate is multiplied by this

  // The filtered method's state. Each probe is a pattern of pure noise (count + extension_slots values)
  // drawn once from the input's error column and corrected with the data, stage by stage.
  std::vector<std::vector<double>> probes;
  double noise_level = 0.0;          // kappa: the input's scatter over its error column, times noise_scale
  std::vector<double> noise_power;   // the current stage's noise power per frequency, grid_length/2 + 1
  std::vector<double> probe_weight;  // the current stage's weight of each point (width factor over LP)
  StageFilter filter;                // the current stage's gain

  // Writes each stage's heading and parameter lines, then runs it or writes "...skipped...". Releases
  // the stage arrays at the end.
  void RunStages();
  // One complete stage (1 to 5) on the pattern, in place: replaces intensity and sigma of points
  // 0 .. count-1; angle is only read. Ends the run through FatalError on input it cannot correct. The
  // intensity goes through the grid first, then the errors, so that two grid arrays suffice.
  void DeconvoluteStep(int step);

  // Stage set-up: fills grid.xt (the points' transformed abscissae, then the method's extension nodes),
  // the grid scalars and the extension slots of intensity and sigma; writes the Step line. Needs a
  // pattern that passed CheckPattern.
  void MakeStageGrid(int step);
  // The stage's transformed abscissa of an angle 2-theta in degrees.
  double TransformAbscissa(int step, double angle) const;
  // How far beyond the last point the stage extends the pattern, in the stage's unit.
  double ExtensionWidth(int step) const;

  // Intensity per degree 2-theta to intensity per unit of the stage's abscissa, divided by the
  // Lorentz-polarization factor; errors likewise and then scaled to an error density. Refills the
  // extension slots from the weighted values. Needs grid.xt and grid.grid_step of the same stage.
  void WeightPattern(int step);
  // The inverse of WeightPattern, for points 0 .. count-1. Needs the same stage's xt and grid_step.
  void UnweightPattern(int step);
  void ScaleErrorDensity();
  void UnscaleErrorDensity();
  // The spacing of point i (0 .. count+1) on the transformed abscissa that its error density refers to.
  double LocalSpacing(std::uint32_t i) const;

  // Sizes y0i for the stage's grid and fills its first grid_length values with the spline through
  // `values` at the transformed abscissae xt (the points and the extension slots).
  void ResampleToGrid(const std::vector<double>& values);
  // Writes `values` of points 0 .. count-1 from the first grid_data_points values of y0i, which the
  // spline's solve consumes in place.
  void ResampleFromGrid(std::vector<double>& values);

  // Sizes ft_Instrum and fills it with the stage's instrument transform on the stage's frequency grid,
  // accumulates the specific widths and writes them. Needs the grid of MakeStageGrid.
  void BuildInstrumentTransform(int step, std::uint32_t grid_length);
  // Degrees 2-theta per unit of the stage's transformed abscissa at an angle 2-theta in degrees.
  double WidthConversionFactor(int step, double angle) const;
  // The angle at which the middle width is reported: 90 degrees, or the end of the data nearer to it.
  double MiddleAngle() const;

  // Deconvolutes the grid_length values of y0i in place: transforms them, chooses the stage's filter
  // (ChooseFilter), applies the gain (ApplyGain) and transforms back. ft_Instrum is only read.
  void DeconvoluteFourier(int step, std::uint32_t grid_length);
  // Replaces the errors on the grid in y0i by the errors of the deconvoluted values: the weights 1/s^2
  // correlated with the squared instrument kernel. Needs the instrument transform in ft_Instrum and
  // DESTROYS it (it ends as the spectrum of the squared kernel).
  void PropagateErrors(int step, std::uint32_t grid_length);

  // Returns the memory of every stage array.
  void ReleaseStageArrays();

  // Refusals of input that a stage cannot correct meaningfully: each ends the run through FatalError
  // with a sentence that names the offending point or parameter.
  void CheckStageInput(int step) const;
  // The pattern: at least 3 points, finite values, angles strictly increasing inside (0, 180).
  void CheckPattern(int step) const;
  // The stage's parameters: finite, and a flat-specimen ratio that its scale can take.
  void CheckParameters(int step) const;
  void CheckStageOutput(int step) const;
  // After the stages: a warning when more than kNegativeShare of the corrected values lie below zero
  // by more than three standard errors, which real intensities cannot do.
  void WarnOfNegativeResults() const;

  // The extension concern. Lays the extension nodes xt[count ..] beyond the last point for a grid of
  // the stage: the classic two nodes half an extension width and one extension width on, or the
  // filtered bridge, a node at every grid step up to the point where the periodic grid wraps round.
  void LayExtension(double ext);
  // Fills the extension slots of `values` (count + extension_slots) from its points: the classic mean
  // of the last and first values, then the first; or the bridge, a raised cosine from the mean of the
  // last m values to the mean of the first m, m = max(10, count/100).
  void ExtendSeries(std::vector<double>& values) const;

  // The gain concern. Multiplies a spectrum on the stage grid (grid_length/2 + 1 complex values) by the
  // stage's gain: the quotient by ft_Instrum where its modulus is at least 1e-2 (else 0), tapered by
  // `filter`.
  void ApplyGain(double* spectrum, std::uint32_t grid_length) const;
  // The filtered method's noise power of the stage, from the first probes carried through the stage's
  // weighting, extension, resampling and transform; uses y0i as its workspace.
  void MeasureNoiseSpectrum(int step);
  // Chooses `filter` from the data's spectrum in y0i and the noise power (filtered method) and writes
  // the stage's noise level and the resolution it leaves; the classic filter passes everything.
  void ChooseFilter(int step, std::uint32_t grid_length);

  // The errors concern. The classic correlation of the stage's weighted errors, or the filtered probes
  // carried through the stage's chain. Runs after the intensity has come back from the grid.
  void PropagateStageErrors(int step);
  // After the last stage: the filtered method's error column, the scatter of the probes.
  void FinishErrors();
  // Draws the probes from the input's error column and measures the noise level kappa, once.
  void MakeProbes();

 private:
  void CheckTransformedAbscissae(int step) const;
  [[noreturn]] void ExtensionWidthError(int step, double ext) const;
  void CheckGridLength(int step, double length, double smallest_spacing, std::uint32_t closest,
                       double ext) const;
  void CheckGridCoverage(int step) const;
  void InstrumentTransformAt(int step, double f, double* re, double* im) const;
  void AccumulateSpecificWidths(int step, std::uint32_t grid_length);
};

// (1 + K cos^2 2theta) / ((1 + K) sin 2theta sin theta) with K = 0.799466, for an angle 2-theta in degrees.
double LorentzPolarization(double angle);

}  // namespace tarnix

#endif  // TARNIX_DECONVOLUTION_RUN_CONTEXT_H_
