// The classic method, as the correction has always been made: the two-node extension, the plain
// division by the instrument transform (with the 1e-2 guard), and errors from the correlation of the
// weights 1/s^2 with the squared instrument kernel, propagated stage by stage in sigma.
#include <cmath>
#include <cstddef>
#include <memory>

#include "deconvolution/correction_method.h"
#include "deconvolution/run_context.h"

namespace tarnix {
namespace {

class ClassicMethod : public CorrectionMethod {
 public:
  void BeginRun(RunContext& /*run*/) override {}

  double ExtensionScale() const override { return 1.0; }
  // Measured peaks (PlanCorrection): two grid arrays, the spline's scratch and the transform's share,
  // 3.5 doubles per grid point; the pattern, its measured copy, the weights and the abscissae, 12 doubles
  // per point.
  double GridPointBytes() const override { return 28.0; }
  double DataPointBytes() const override { return 96.0; }

  void LayExtension(RunContext& run, double ext) const override {
    // Beyond the last point the pattern runs to the mean of its last and first values half an extension
    // width later and ends one extension width later at its first value, so the periodic grid closes.
    const std::uint32_t n = run.pattern.count;
    std::vector<double>& xt = run.grid.xt;
    run.grid.extension_slots = 2;
    xt[n] = ext * 0.5 + xt[n - 1];
    xt[n + 1] = xt[n - 1] + ext;
  }

  void ExtendSeries(const RunContext& run, std::vector<double>& v) const override {
    const std::uint32_t n = run.pattern.count;
    v.resize(std::size_t{n} + 2);
    v[n] = (v[n - 1] + v[0]) * 0.5;
    v[n + 1] = v[0];
  }

  void WeightErrors(RunContext& run, int /*step*/) override {
    // The errors take the weights of their intensities; the extension slots are formed before the
    // density scaling.
    std::vector<double>& s = run.pattern.sigma;
    for (std::uint32_t i = 0; i < run.pattern.count; ++i) {
      s[i] = s[i] * run.width_factor[i];
      s[i] = s[i] / run.polarization[i];
    }
    ExtendSeries(run, s);
    run.ScaleErrorDensity();
  }

  void UnweightErrors(RunContext& run) override {
    run.UnscaleErrorDensity();
    std::vector<double>& s = run.pattern.sigma;
    for (std::uint32_t i = 0; i < run.pattern.count; ++i) {
      s[i] = s[i] / run.width_factor[i];
      s[i] = run.polarization[i] * s[i];
    }
  }

  void Deconvolute(RunContext& run, int /*step*/, std::uint32_t n) override {
    const RealFft& fft = run.fft_plans.For(n);
    fft.Forward(run.y0i.data());
    run.DivideByInstrument(run.y0i.data(), n);
    fft.Inverse(run.y0i.data());
  }

  void ApplyGain(RunContext& run, int step, std::uint32_t n) override { Deconvolute(run, step, n); }

  void PropagateStageErrors(RunContext& run, int step) override {
    run.ResampleToGrid(run.pattern.sigma);
    run.PropagateErrors(step, run.grid.grid_length);
    run.ResampleFromGrid(run.pattern.sigma);
  }

  void FinishRun(RunContext& /*run*/, std::vector<double>& /*resolution*/) override {}

  // The division has nothing to restore where the steps are coarser than the instrument's profile.
  void WarnOfSteps(RunContext& run) override { run.WarnOfCoarseSteps(); }

  const char* NoiseAdvice(FrontEnd front_end) const override {
    return front_end == FrontEnd::kPython ? "Try method=\"filtered\", or rebin the pattern to a coarser step."
                                          : "Try --method filtered, or rebin the pattern to a coarser step.";
  }
};

}  // namespace

std::unique_ptr<CorrectionMethod> MakeClassicMethod() { return std::make_unique<ClassicMethod>(); }

}  // namespace tarnix
