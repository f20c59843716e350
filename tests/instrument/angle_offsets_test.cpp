// The zero error and the specimen displacement: the true angle of a reading, their refusals and warnings,
// and the line positions of a corrected pattern measured with a displaced specimen.
#include "instrument/angle_offsets.h"

#include <cmath>
#include <string>
#include <vector>

#include "deconvolution/instrument_parameters.h"
#include "forward_model.h"
#include "gtest/gtest.h"
#include "support/run_tarnix.h"
#include "tarnix/tarnix.h"

namespace tarnix {
namespace {

constexpr double kPi = 3.141592653589793;

// The reading of a true angle, by the shift's own formula: 2-theta + zero - 2 s cos(theta) / R radians.
double Reading(const Instrument& p, double true_angle) {
  return true_angle + p.zero_error -
         2 * p.specimen_displacement / p.gonio_radius * std::cos(true_angle * kPi / 360) * 180 / kPi;
}

TEST(AngleOffsetsTest, TheTrueAngleIsTheOneWhoseReadingIsGiven) {
  const struct {
    double zero, displacement, radius;
  } cases[] = {{0.02, 0, 217.5}, {0, 0.1, 217.5}, {-0.013, -0.25, 217.5}, {0.5, 3, 185}};
  for (const auto& c : cases) {
    Instrument p;
    p.zero_error = c.zero;
    p.specimen_displacement = c.displacement;
    p.gonio_radius = c.radius;
    for (double angle : {5.0, 28.44, 90.0, 160.0, 179.0}) {
      SCOPED_TRACE(std::to_string(c.displacement) + " at " + std::to_string(angle));
      EXPECT_NEAR(TrueAngle(p, Reading(p, angle)), angle, 1e-12);
    }
  }
  // Without offsets every angle is left exactly as it is.
  EXPECT_EQ(TrueAngle(Instrument(), 28.123456789), 28.123456789);
}

TEST(AngleOffsetsTest, ImpossibleOffsetsAreRefusedAndUnlikelyOnesWarnedOf) {
  const struct {
    double zero, displacement;
    const char* refusal;  // nullptr: accepted
    std::size_t warnings;
  } cases[] = {
      {0.01, 0.1, nullptr, 0},
      {1.5, 0.1, nullptr, 1},
      {0.01, 5, nullptr, 1},
      {NAN, 0, "The zero_error of instr.txt is nan", 0},
      {0, 100, "The specimen_displacement of instr.txt is 100", 0},
      {0, INFINITY, "The specimen_displacement of instr.txt is inf", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.zero) + " " + std::to_string(c.displacement));
    Instrument p;
    p.zero_error = c.zero;
    p.specimen_displacement = c.displacement;
    if (c.refusal == nullptr) {
      EXPECT_NO_THROW(RefuseImpossibleParameters(p, "instr.txt"));
      EXPECT_EQ(ImplausibleParameters(p, "instr.txt").size(), c.warnings);
    } else {
      try {
        RefuseImpossibleParameters(p, "instr.txt");
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(c.refusal, 0), 0u) << e.what();
      }
    }
  }
}

// Lines measured with a specimen 0.1 mm behind the axis of a 217.5 mm goniometer and a zero error come
// out of the correction at their true positions; the same pattern corrected without the offsets keeps the
// shift, 0.05 degrees at low angles.
TEST(AngleOffsetsTest, CorrectedLinesSitAtTheirTruePositions) {
  Instrument instrument = Instrument::Preset("Cu");
  instrument.gonio_radius = 217.5;
  instrument.axial_divergence = 0;
  instrument.equatorial_angle = 0;
  instrument.specimen_displacement = 0.1;
  instrument.zero_error = 0.012;
  const std::vector<double> truth = {28.4, 47.3, 56.1, 76.4, 88.0, 106.7, 127.5};

  std::vector<forward_model::Peak> peaks;
  for (double position : truth) peaks.push_back({Reading(instrument, position), 4.0, 0.08, 0.5});
  forward_model::Instrument model = forward_model::CuLines(forward_model::Ideal());
  model.gonio_radius = instrument.gonio_radius;
  Pattern pattern;
  for (double a = 20; a <= 135; a += 0.005) pattern.angle.push_back(a);
  pattern.intensity = forward_model::Measure(forward_model::PeaksOnBackground(peaks, [](double) { return 20.0; }),
                                             model, {1}, pattern.angle);
  for (double& y : pattern.intensity) y *= 1000;

  for (const bool with_offsets : {true, false}) {
    SCOPED_TRACE(with_offsets ? "corrected with the offsets" : "corrected without them");
    Instrument used = instrument;
    if (!with_offsets) used.specimen_displacement = used.zero_error = 0;
    CorrectionOptions options;
    options.method = Method::kClassic;
    const Correction correction = Correct(pattern, used, options);
    LineOptions line_options;
    line_options.positions = truth;
    const LineTable table = FitLines(correction, line_options);
    ASSERT_EQ(table.lines.size(), truth.size());
    double worst = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) worst = std::max(worst, std::fabs(table.lines[i].position - truth[i]));
    if (with_offsets) {
      EXPECT_LT(worst, 0.0005);
    } else {
      EXPECT_GT(worst, 0.03);
    }
  }
}

}  // namespace
}  // namespace tarnix
