// Where the classic and the filtered method differ: the extension of the pattern beyond its last point,
// the gain that turns the instrument transform into a correction, and the standard errors. The stage
// pipeline (run_context.h) calls this interface at each of those places and nowhere asks which method
// runs; MakeCorrectionMethod is the one place that chooses.
#ifndef TARNIX_DECONVOLUTION_CORRECTION_METHOD_H_
#define TARNIX_DECONVOLUTION_CORRECTION_METHOD_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "tarnix/tarnix.h"

namespace tarnix {

class RunContext;

class CorrectionMethod {
 public:
  virtual ~CorrectionMethod() = default;

  // Before the first stage that runs, with the pattern as given (its errors those of the input).
  virtual void BeginRun(RunContext& run) = 0;

  // The extension. How many times the stage's extension width the pattern is extended.
  virtual double ExtensionScale() const = 0;
  // Lays the extension nodes xt[count ..] beyond the last point for the stage's grid (whose scalars are
  // set) and sets grid.extension_slots.
  virtual void LayExtension(RunContext& run, double ext) const = 0;
  // Fills the extension slots of `values` (count + extension_slots, resized here) from its points.
  virtual void ExtendSeries(const RunContext& run, std::vector<double>& values) const = 0;

  // The errors' share of the stage's weighting (run.width_factor and run.polarization hold each point's
  // factors; the stage's instrument transform is in run.ft_Instrum) and of the unweighting.
  virtual void WeightErrors(RunContext& run, int step) = 0;
  virtual void UnweightErrors(RunContext& run) = 0;

  // The gain. Deconvolutes the grid_length values of run.y0i (the weighted intensity on the stage's grid)
  // in place, with the instrument transform in run.ft_Instrum, which it only reads.
  virtual void Deconvolute(RunContext& run, int step, std::uint32_t grid_length) = 0;

  // Applies the gain that Deconvolute used for the data to another series of the stage on the grid, in
  // run.y0i: the correction is linear for a given gain, and so corrects a model line as it corrected the
  // data. Needs the instrument transform in run.ft_Instrum.
  virtual void ApplyGain(RunContext& run, int step, std::uint32_t grid_length) = 0;

  // The errors of the stage, after the intensity has come back from the grid.
  virtual void PropagateStageErrors(RunContext& run, int step) = 0;
  // After the last stage: the error column in run.pattern.sigma, and in `resolution` the FWHM in degrees
  // 2-theta that the correction leaves of a very narrow line, point by point (left empty when the method
  // states none).
  virtual void FinishRun(RunContext& run, std::vector<double>& resolution) = 0;

  // The resident memory a run of this method takes at its peak, beyond the program's own: bytes per point
  // of its longest grid, and per data point (PlanCorrection's estimate).
  virtual double GridPointBytes() const = 0;
  virtual double DataPointBytes() const = 0;
  // Bytes per point of the first stage's grid while that stage runs, where the method does work there
  // that the later stages do not; the peak is the larger of the two.
  virtual double FirstGridPointBytes() const { return GridPointBytes(); }

  // What the warning of amplified noise advises, naming the option as the front end does.
  virtual const char* NoiseAdvice(FrontEnd front_end) const = 0;

  // After the run: warns where the pattern's steps cost the result its detail.
  virtual void WarnOfSteps(RunContext& run) = 0;
};

// The method `method`; `noise_scale` multiplies the filtered method's noise estimate.
std::unique_ptr<CorrectionMethod> MakeCorrectionMethod(Method method, double noise_scale);

// The two implementations (classic_method.cpp, filtered_method.cpp).
std::unique_ptr<CorrectionMethod> MakeClassicMethod();
std::unique_ptr<CorrectionMethod> MakeFilteredMethod(double noise_scale);

}  // namespace tarnix

#endif  // TARNIX_DECONVOLUTION_CORRECTION_METHOD_H_
