// The state of one correction and the routines that work on it; private to the library, whose one public
// call (tarnix/tarnix.h) makes a RunContext, runs it and hands back what it made.
//
// A RunContext holds what the run shares between its routines: the instrument parameters, the pattern,
// the current stage's grid and working arrays, the specific widths that accumulate over the stages, and
// the report. A fresh context is the all-zero state before reading. The stage routines are member
// functions that take the stage's row of the stage table (stage_table.h); where the classic and the
// filtered method differ, they ask the run's CorrectionMethod (correction_method.h). The numerical toolkit
// and the instrument transforms stay free functions.
#ifndef TARNIX_DECONVOLUTION_RUN_CONTEXT_H_
#define TARNIX_DECONVOLUTION_RUN_CONTEXT_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "deconvolution/instrument_parameters.h"
#include "deconvolution/stage_table.h"
#include "numeric/fft.h"
#include "numeric/grid_array.h"
#include "tarnix/tarnix.h"

namespace tarnix {

class CorrectionMethod;

// The pattern a run corrects in place. Each array holds count + extension slots doubles: elements
// 0 .. count-1 are the data points in increasing order of angle; the elements after them are the
// extension slots that every stage fills for itself (two for the classic method, one per grid step of the
// bridge for the filtered one; those of angle are never used).
struct WorkingPattern {
  std::uint32_t count = 0;
  std::vector<double> angle;      // 2-theta in degrees; never changed
  std::vector<double> intensity;  // corrected in place by the stages
  std::vector<double> sigma;      // standard error of intensity; the classic method propagates it in place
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

// A stage's grid over a scan's crowded ends (see RunContext::LeaveOutCrowdedEnds) may take this many
// points, or this many per data point when that is more: 2^22 points keep a classic run near a second and
// 100 MB, a filtered one near 5 s and 400 MB; ordinary scans need far fewer (to 160 degrees, some 10 per
// point on the spectral scale; from 2 degrees, some 60 on the axial one).
constexpr std::uint32_t kCrowdedGridFloor = std::uint32_t{1} << 22;
constexpr double kCrowdedGridPerPoint = 256.0;

// The share of corrected values below zero by more than three standard errors above which a run warns.
// Honest errors put about one value in a thousand there; a few per cent is amplified noise.
constexpr double kNegativeShare = 0.03;

// The depth of a lobe below zero, as a share of the height of the line beside it, above which a run warns
// that the instrument does not fit the pattern (misfit_check.cpp). A right instrument leaves at most 5.5 %
// (the classic method's noise at 10^3 counts; the filtered method leaves none), a Co tube taken for Cu
// 8 to 28 %.
constexpr double kMisfitShare = 0.07;

// The deepest lobe below zero beside a line, of a corrected pattern.
struct MisfitFinding {
  double share = 0.0;  // depth over the line's height; 0: none
  double angle = 0.0;  // degrees 2-theta
  double depth = 0.0;  // below zero, the pattern's unit
  double line_angle = 0.0;
  double line_height = 0.0;
};

class RunContext {
 public:
  // A run by the classic method, with no report sink: the state the unit tests start from.
  RunContext();
  explicit RunContext(std::unique_ptr<CorrectionMethod> method, PlanCache* plan_cache = nullptr);
  ~RunContext();
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  InstrumentParameters instrument;
  WorkingPattern pattern;
  StageGrid grid;
  // The stage's working arrays, grid_length + 2 doubles each (a spectrum of grid_length reals needs two
  // more than the reals, see numeric/fft.h). Two suffice: y0i carries one series at a time (the
  // intensity, then the errors or each noise probe), ft_Instrum the instrument transform. They keep
  // their memory from stage to stage, growing when a stage needs a longer grid, and are released when
  // the run's stages are done.
  GridArray y0i;         // one series on the grid, deconvoluted or propagated in place
  GridArray ft_Instrum;  // the instrument transform as a spectrum of numeric/fft.h
  FftPlans fft_plans;    // the plans of the run's grid lengths, shared with the other runs of the process
  std::vector<double> spline_scratch;  // the coefficients of the spline onto the grid, reused by every series
  // The current stage's weighting of each point (count values): the width conversion factor and the
  // Lorentz-polarization factor, computed once for WeightPattern and UnweightPattern.
  std::vector<double> width_factor;
  std::vector<double> polarization;
  double specific_width_low = 0.0;
  double specific_width_mid = 0.0;
  double specific_width_high = 0.0;
  double max_specific_width = 0.0;
  // The pattern as measured, before the stages (count values each): the misfit check finds its lines.
  std::vector<double> measured;
  std::vector<double> measured_sigma;
  // After the stages, the filtered method's resolution column (count values); empty for the classic one.
  std::vector<double> resolution;
  Report report;                                    // the transcript and the stages' figures so far
  std::function<void(const std::string&)> on_line;  // each transcript line as it comes, if set
  // Asked between the steps of the run, from the thread that made the context (CheckInterrupt).
  std::function<bool()> interrupted;
  std::string source_name = "data.txt";             // the pattern's file, as messages name it
  std::string instrument_name = "instr.txt";        // the instrument file whose lines messages name
  FrontEnd front_end = FrontEnd::kCommandLine;      // whose words the warnings' advice uses for options
  // Series (count values each, angles as the pattern's) corrected with the data's gains, stage by stage,
  // in place: model lines whose correction shows what the gains leave of them. None in an ordinary run.
  std::vector<std::vector<double>>* tracers = nullptr;
  // The longest grid a stage may lay; the fuzzing harness lowers it to keep its runs small.
  std::uint32_t max_grid_length = kMaxGridLength;

  CorrectionMethod& method() { return *method_; }
  const CorrectionMethod& method() const { return *method_; }

  // First refuses a grid beyond the limit in any stage that will run (PlanStageGrids), so that no stage
  // works for nothing; then writes each stage's heading and parameter lines and runs it or writes
  // "...skipped...". Then the method's last word on the errors, the release of the stage arrays and the
  // warnings about the result.
  void RunStages();
  // One complete stage on the pattern, in place: replaces intensity (and, for the classic method, sigma)
  // of points 0 .. count-1; angle is only read. Ends the run through FatalError on input it cannot
  // correct. The intensity goes through the grid first, then the errors, so that two grid arrays suffice.
  void DeconvoluteStep(int step);

  // The lengths of the grids the stages will lay, known before the first one runs: element s - 1 for stage
  // s, computed exactly as MakeStageGrid computes it; 0 for a stage that does not run, and for the stages
  // from the first one that will refuse its parameters or the pattern for another reason (which it then
  // reports in its turn). With `refuse`, ends the run through FatalError, as MakeStageGrid would, at the
  // first grid beyond max_grid_length. Changes nothing of the run's state.
  std::array<std::uint32_t, 5> PlanStageGrids(bool refuse) const;
  // Leaves out the points at either end of the pattern whose steps, on the scale of a stage that will run,
  // are so small that they alone would make the stage's grid longer than CrowdedGridLimit(): scanning
  // inward from each end, every point whose spacing from its neighbour is below (span + extension) / limit
  // on that scale while its step in 2-theta is at least half the scan's median step, until one is not. Done
  // only when the rest then fits within the limit (and keeps at least 3 points), and said in a warning naming
  // the angles left out. Changes nothing for a pattern that a stage will refuse before its grid.
  void LeaveOutCrowdedEnds();
  // The longest grid a stage may lay, and LeaveOutCrowdedEnds lets the crowded ends of the pattern ask for:
  // kCrowdedGridFloor or kCrowdedGridPerPoint per point, whichever is more, but not beyond max_grid_length.
  double CrowdedGridLimit() const;

  // Stage set-up: fills grid.xt (the points' transformed abscissae, then the method's extension nodes),
  // the grid scalars and the extension slots of intensity and sigma; writes the Step line. Needs a
  // pattern that passed CheckPattern.
  void MakeStageGrid(int step);
  // The stage's transformed abscissa of an angle 2-theta in degrees.
  double TransformAbscissa(int step, double angle) const;
  // How far beyond the last point the classic method extends the pattern, in the stage's unit.
  double ExtensionWidth(int step) const;

  // Intensity per degree 2-theta to intensity per unit of the stage's abscissa, divided by the
  // Lorentz-polarization factor, and the extension slots refilled from the weighted values; the method
  // weights the errors. Needs grid.xt and grid.grid_step of the same stage.
  void WeightPattern(int step);
  // The inverse of WeightPattern, for points 0 .. count-1. Needs the same stage's weights and grid.
  void UnweightPattern(int step);
  // Errors per point to errors per grid step, and back (classic method).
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
  // The same with an array and a scratch of the caller's in place of y0i and spline_scratch, so that
  // several series can be resampled at once.
  void ResampleToGrid(const std::vector<double>& values, GridArray& grid_values,
                      std::vector<double>& scratch) const;
  void ResampleFromGrid(GridArray& grid_values, std::vector<double>& values) const;

  // Sizes ft_Instrum and fills it with the stage's instrument transform on the stage's frequency grid,
  // accumulates the specific widths and writes them. Needs the grid of MakeStageGrid.
  void BuildInstrumentTransform(int step, std::uint32_t grid_length);
  // Degrees 2-theta per unit of the stage's transformed abscissa at an angle 2-theta in degrees.
  double WidthConversionFactor(int step, double angle) const;
  // The angle at which the middle width is reported: 90 degrees, or the end of the data nearer to it.
  double MiddleAngle() const;

  // Deconvolutes the grid_length values of y0i in place, as the method does it. ft_Instrum is only read.
  void DeconvoluteFourier(int step, std::uint32_t grid_length);
  // Multiplies a spectrum on the stage grid (grid_length/2 + 1 complex values) by the quotient by
  // ft_Instrum where its modulus is at least 1e-2, and sets it to 0 elsewhere: the classic gain.
  void DivideByInstrument(double* spectrum, std::uint32_t grid_length) const;
  // Replaces the errors on the grid in y0i by the errors of the deconvoluted values: the weights 1/s^2
  // correlated with the squared instrument kernel. Needs the instrument transform in ft_Instrum and
  // DESTROYS it (it ends as the spectrum of the squared kernel).
  void PropagateErrors(int step, std::uint32_t grid_length);

  // Carries each of `tracers` through the stage as the data went: weighting, extension, grid, the data's
  // gain, and back.
  void CorrectTracers(int step);

  // Ends the run through FatalError when `interrupted` says so; asked only from the thread that made the
  // context (never from a lane of a parallel loop, which must not throw).
  void CheckInterrupt();

  // Returns the memory of every stage array.
  void ReleaseStageArrays();

  // Refusals of input that a stage cannot correct meaningfully: each ends the run through FatalError
  // with a sentence that names the offending point or parameter.
  void CheckStageInput(int step) const;
  // The pattern: at least 3 points, finite values, angles strictly increasing inside (0, 180).
  void CheckPattern(int step) const;
  // The stage's parameters: finite, and whatever the stage's own check refuses.
  void CheckParameters(int step) const;
  // After a stage, and after the whole correction (the method's last word on the errors and the
  // resolution included): the first intensity, error or resolution that is not a finite number ends the
  // run, naming the point, so that no result holds one.
  void CheckStageOutput(int step) const;
  void CheckResult() const;
  // After the stages: a warning when more than kNegativeShare of the corrected values lie below zero
  // by more than three standard errors, which real intensities cannot do.
  void WarnOfNegativeResults();
  // After the stages: the deepest lobe below zero (a five-point mean below -3 of its standard errors)
  // beside a line (the measured pattern's highest point within 1 degree, above its lowest there by more
  // than 10 errors), and a warning when it is deeper than kMisfitShare of the line's height.
  MisfitFinding FindMisfit() const;
  void WarnOfMisfit();
  // After the stages: a warning when the pattern's step is coarser than 1 / (2 f) anywhere, f the
  // frequency at which the instrument's transform falls to one half (step_check.cpp); not judged without
  // a K-alpha-1 width (line 1 at 0), nor when the tube's lines are all the run removes.
  void WarnOfCoarseSteps();
  // Whether a stage of the geometry (2 to 5) runs. Without one (--stages kalpha) the run removes the
  // K-alpha-2 line, a shifted copy of the K-alpha-1 line that any step finer than their separation
  // carries, and the narrow K-alpha-1 width: the steps are not judged against that profile.
  bool RemovesGeometry() const;

  // A line of the transcript, printf-formatted, without its line end.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A "Warning: " line of the transcript, and the sentence among the report's warnings, with its code
  // and category among their kinds.
  void Warn(const char* code, WarningCategory category, const std::string& sentence);
  // An option as the run's front end names it: `command_line` ("--noise-scale") or `python`
  // ("noise_scale=").
  const char* OptionText(const char* command_line, const char* python) const {
    return front_end == FrontEnd::kPython ? python : command_line;
  }
  // The current stage's report (a stage routine run on its own gets one).
  StageReport& CurrentStage() {
    if (report.stages.empty()) report.stages.emplace_back();
    return report.stages.back();
  }

 private:
  // The check of CheckStageOutput (step 1 to 5) and of CheckResult (step 0, the resolution included).
  void RefuseNonFinite(int step) const;
  // Whether the pattern is one whose grids can be planned: at least 3 points, angles strictly increasing
  // inside (0, 180). The stages refuse any other before they lay a grid.
  bool PlannablePattern() const;
  // The stage's transformed abscissae of the points (count values) and its extension on its scale; false
  // when the stage will refuse its parameters, the abscissae or the extension itself.
  bool StageAbscissae(const StageRow& stage, std::vector<double>& xt, double* ext) const;
  void CheckTransformedAbscissae(int step) const;
  [[noreturn]] void ExtensionWidthError(int step, double ext) const;
  // Refuses a stage whose grid of `length` points is longer than `allowed`, naming the closest points.
  void CheckGridLength(int step, double length, double allowed, double smallest_spacing, std::uint32_t closest,
                       double span, double ext) const;
  // The grid a stage's points need may be at most CrowdedGridLimit() long, the grid it lays (rounded up
  // to a length the transforms take) at most max_grid_length: refuses the stage otherwise.
  void CheckGridSize(int step, double needed, double length, double smallest_spacing, std::uint32_t closest,
                     double span, double ext) const;
  void CheckGridCoverage(int step) const;
  void AccumulateSpecificWidths(int step, std::uint32_t grid_length);

  std::unique_ptr<CorrectionMethod> method_;
  bool method_begun_ = false;
  // The grid length of each stage (PlanStageGrids) as RunStages found them; all 0 for a stage run alone.
  std::array<std::uint32_t, 5> stage_grid_lengths_{};
  std::thread::id owner_ = std::this_thread::get_id();
};

// The grid a stage lays over transformed abscissae xt[0 .. n-1] (n >= 2, strictly increasing), extended by
// ext beyond the last one.
struct GridSize {
  double smallest_spacing = 0.0;  // the smallest spacing of xt, which the grid step must not exceed
  std::uint32_t closest = 0;      // the point after that spacing
  double needed = 0.0;            // grid steps the points and the extension take at that spacing
  double length = 0.0;            // the smallest power of two not below `needed` (`needed` beyond 2^32)
};
GridSize SizeGrid(const double* xt, std::uint32_t n, double ext);

// Whether an extension by `ext` beyond the last abscissa `last` places the extension nodes strictly beyond
// it: false for an extension that is zero, negative, not a number, infinite, or lost to rounding.
inline bool ExtendsBeyond(double last, double ext) {
  const double half_way = ext * 0.5 + last;
  return half_way > last && last + ext > half_way;
}

// (1 + K cos^2 2theta) / ((1 + K) sin 2theta sin theta) with K = 0.799466, for an angle 2-theta in degrees.
double LorentzPolarization(double angle);

}  // namespace tarnix

#endif  // TARNIX_DECONVOLUTION_RUN_CONTEXT_H_
