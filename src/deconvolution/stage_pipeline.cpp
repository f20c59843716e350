#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <utility>
#include <vector>

#include "deconvolution/correction_method.h"
#include "deconvolution/run_context.h"
#include "numeric/arrays.h"
#include "numeric/fatal_error.h"
#include "numeric/spline.h"

namespace tarnix {

RunContext::RunContext() : RunContext(MakeCorrectionMethod(Method::kClassic, 1.0)) {}

RunContext::RunContext(std::unique_ptr<CorrectionMethod> method, PlanCache* plan_cache)
    : fft_plans(plan_cache), method_(std::move(method)) {}

RunContext::~RunContext() = default;

void RunContext::Print(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  report.lines.emplace_back(text);
  if (on_line) on_line(report.lines.back());
}

void RunContext::Warn(const char* code, WarningCategory category, const std::string& sentence) {
  report.warnings.push_back(sentence);
  report.warning_kinds.push_back({code, category, sentence});
  report.lines.push_back("Warning: " + sentence);
  if (on_line) on_line(report.lines.back());
}

void RunContext::CheckInterrupt() {
  if (interrupted && std::this_thread::get_id() == owner_ && interrupted())
    FatalError("The correction was interrupted.");
}

void RunContext::RunStages() {
  stage_grid_lengths_ = PlanStageGrids(true);
  measured.assign(pattern.intensity.begin(), pattern.intensity.begin() + pattern.count);
  measured_sigma.assign(pattern.sigma.begin(), pattern.sigma.begin() + pattern.count);
  bool corrected = false;
  for (const StageRow& stage : Stages()) {
    CheckInterrupt();
    report.stages.emplace_back();
    CurrentStage().number = stage.number;
    Print("%s", stage.heading);
    for (const EchoLine& echo : stage.echo) {
      const bool derived = echo.geometry_format != nullptr && instrument.axial_geometry;
      Print(derived ? echo.geometry_format : echo.format, instrument.*echo.field);
    }
    if (stage.notes != nullptr) {
      for (const std::string& note : stage.notes(instrument)) Print("%s", note.c_str());
    }
    if (stage.runs(instrument)) {
      DeconvoluteStep(stage.number);
      corrected = true;
    } else {
      Print("...skipped...");
    }
  }
  CheckInterrupt();
  // The grids are done with before the errors and the resolution of the filtered method are made (after
  // the last stage's check), which need only the pattern and the gains.
  ReleaseStageArrays();
  if (corrected) method_->FinishRun(*this, resolution);
  CheckResult();
  if (corrected) {
    CheckInterrupt();
    WarnOfNegativeResults();
    CheckInterrupt();
    WarnOfMisfit();
    CheckInterrupt();
    method_->WarnOfSteps(*this);
  }
  ReleaseArray(measured);
  ReleaseArray(measured_sigma);
}

void RunContext::DeconvoluteStep(int step) {
  CheckStageInput(step);
  CurrentStage().ran = true;
  if (!method_begun_) {
    method_->BeginRun(*this);
    method_begun_ = true;
  }
  // The order is fixed: the weighting needs xt and grid_step, and the filtered method the instrument
  // transform to weigh its noise probes against; the resampling needs the weighted values with their
  // extension slots; the classic error propagation destroys the instrument transform, so the errors come
  // after the intensity; the unweighting needs xt and grid_step.
  MakeStageGrid(step);
  CheckInterrupt();
  const std::uint32_t n = grid.grid_length;
  // The transforms are planned before the grid arrays grow to the new length: planning a long transform
  // holds about one double per grid point for a moment, which would otherwise come on top of them. The
  // plans of the later stages' lengths stay (a run of default stages goes from 2^22 points to 2^23 and
  // back, for instance).
  std::vector<std::uint32_t> later;
  for (std::size_t s = static_cast<std::size_t>(step); s < stage_grid_lengths_.size(); ++s) {
    if (stage_grid_lengths_[s] != 0) later.push_back(stage_grid_lengths_[s]);
  }
  fft_plans.Retain(std::move(later));
  fft_plans.For(n);
  BuildInstrumentTransform(step, n);
  CheckInterrupt();
  WeightPattern(step);
  CheckInterrupt();

  ResampleToGrid(pattern.intensity);
  CheckInterrupt();
  DeconvoluteFourier(step, n);
  CheckInterrupt();
  ResampleFromGrid(pattern.intensity);
  if (tracers != nullptr) CorrectTracers(step);
  method_->PropagateStageErrors(*this, step);
  CheckInterrupt();

  UnweightPattern(step);
  // The stage arrays, xt included, stay for the next stage.
  CheckStageOutput(step);
}

void RunContext::CorrectTracers(int step) {
  std::vector<double> work;
  for (std::vector<double>& tracer : *tracers) {
    work.assign(tracer.begin(), tracer.begin() + pattern.count);
    for (std::uint32_t i = 0; i < pattern.count; ++i) work[i] = work[i] * width_factor[i] / polarization[i];
    method_->ExtendSeries(*this, work);
    ResampleToGrid(work);
    method_->ApplyGain(*this, step, grid.grid_length);
    ResampleFromGrid(work);
    for (std::uint32_t i = 0; i < pattern.count; ++i) tracer[i] = work[i] * polarization[i] / width_factor[i];
  }
}

void RunContext::ResampleToGrid(const std::vector<double>& values) {
  ResampleToGrid(values, y0i, spline_scratch);
}

void RunContext::ResampleToGrid(const std::vector<double>& values, GridArray& grid_values,
                                std::vector<double>& scratch) const {
  // The spline runs through the data points and the extension nodes.
  grid_values.Resize(std::size_t{grid.grid_length} + 2, "Could not allocate memories for y0i");
  const std::uint32_t knots = pattern.count + grid.extension_slots;
  if (scratch.size() < 2 * std::size_t{knots}) {
    AllocateArray(scratch, 2 * std::size_t{knots}, "Error in memory allocation of y2 in SplineNonEq2Eq().");
  }
  SplineNonEq2Eq(grid.xt.data(), values.data(), knots, grid.grid_start, grid.grid_step, grid_values.data(),
                 grid.grid_length, scratch.data());
}

void RunContext::ResampleFromGrid(std::vector<double>& values) { ResampleFromGrid(y0i, values); }

void RunContext::ResampleFromGrid(GridArray& grid_values, std::vector<double>& values) const {
  // Only the head of the grid that covers the data comes back; the padding is dropped, and the
  // extension slots are left alone.
  SplineEq2NonEqInPlace(grid.grid_start, grid.grid_step, grid_values.data(), grid.grid_data_points,
                        grid.xt.data(), values.data(), pattern.count);
}

void RunContext::ReleaseStageArrays() {
  ft_Instrum.Release();
  y0i.Release();
  ReleaseArray(grid.xt);
  ReleaseArray(spline_scratch);
  ReleaseArray(width_factor);
  ReleaseArray(polarization);
}

}  // namespace tarnix
