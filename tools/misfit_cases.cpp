/*
 * Builds the misfit cases and runs them. Each case pairs a forward-model instrument that makes the
 * pattern with a library instrument that corrects it: a copy of the same numbers, the same
 * geometry with another anode's lines, or the built-in geometry with Cu lines. Run makes the
 * noise-free pattern once per data set and height and keeps it in a function-local static map. For
 * each seed it adds counting noise, corrects with the named method, keeps the misfit figure and
 * adds one for each warning that mentions an instrument's signature.
 */
#include "misfit_cases.h"

#include <map>
#include <utility>

#include "instrument/anode_presets.h"

namespace misfit_cases {
namespace {

// Copies each field across one to one, so a case corrected "with itself" uses exactly the numbers
// that made its pattern.
tarnix::Instrument ToTarnix(const forward_model::Instrument& f) {
  tarnix::Instrument t;
  t.kalpha1_width = f.kalpha1_width;
  t.kalpha2_fraction = f.kalpha2_fraction;
  t.kalpha2_shift = f.kalpha2_shift;
  t.kalpha2_extra_width = f.kalpha2_extra_width;
  t.axial_divergence = f.axial_divergence;
  t.equatorial_angle = f.equatorial_angle;
  t.gonio_radius = f.gonio_radius;
  t.source_width = f.source_width;
  t.receiving_slit_width = f.receiving_slit_width;
  t.sample_width = f.sample_width;
  t.penetration_depth = f.penetration_depth;
  return t;
}

// The instrument with the tube's lines of another anode.
tarnix::Instrument WithAnode(tarnix::Instrument in, const char* anode) {
  // Only the tube's line parameters change. `in` is taken by value, so the caller's instrument
  // stays as it was.
  tarnix::ApplyAnodePreset(*tarnix::FindAnodePreset(anode), in);
  return in;
}

// Starts from ideal Cu lines and sets the geometry. The stage list leaves out 3 (transparency), so
// this pattern is made without that aberration.
method_study::Case RealGeometry() {
  forward_model::Instrument in = forward_model::CuLines(forward_model::Ideal());
  in.axial_divergence = 1.15;
  in.equatorial_angle = 0.25;
  in.gonio_radius = 240;
  in.sample_width = 20;
  in.source_width = 0.04;
  in.receiving_slit_width = 0.1;
  return {"a real geometry", in, {1, 2, 4, 5}};
}

}  // namespace

std::vector<Case> Cases() {
  const method_study::Case example = method_study::DefaultStagesCu();
  const method_study::Case real = RealGeometry();
  const tarnix::Instrument example_instrument = ToTarnix(example.instrument);
  const tarnix::Instrument real_instrument = ToTarnix(real.instrument);
  return {
      {"the example's instrument, corrected with itself", example, example_instrument, false},
      {"the example's instrument, corrected with Mo lines", example, WithAnode(example_instrument, "Mo"),
       true},
      {"the example's instrument, corrected with Co lines", example, WithAnode(example_instrument, "Co"),
       true},
      {"a real geometry, corrected with itself", real, real_instrument, false},
      {"a real geometry, corrected with the built-in geometry", real, WithAnode(tarnix::Instrument(), "Cu"),
       true},
      {"a real geometry, corrected with Mo lines", real, WithAnode(real_instrument, "Mo"), true},
  };
}

Outcome Run(const Case& c, double height, const std::string& method, int first, int last) {
  // The forward model takes a while: each data set is made once.
  static std::map<std::pair<std::string, double>, method_study::Made> made_before;
  // Keyed by the truth's name and the height, so the cases that share a truth reuse one made
  // pattern across calls and both methods.
  const auto key = std::make_pair(c.truth.name, height);
  if (made_before.count(key) == 0) made_before[key] = method_study::Make(c.truth, height);
  const method_study::Made& made = made_before.at(key);
  Outcome outcome;
  for (int seed = first; seed <= last; ++seed) {
    tarnix::Pattern pattern;
    pattern.angle = made.angle;
    pattern.intensity = method_study::Noisy(made, static_cast<unsigned long long>(seed));
    tarnix::CorrectionOptions options;
    // Only the method is set; every other correction option keeps its default for each seed.
    options.method = tarnix::MethodNamed(method);
    const tarnix::Correction corrected = tarnix::Correct(pattern, c.correction, options);
    outcome.misfit.push_back(corrected.report.misfit);
    for (const std::string& warning : corrected.report.warnings)
      outcome.warned += warning.find("the signature of an instrument") != std::string::npos ? 1 : 0;
  }
  return outcome;
}

}  // namespace misfit_cases
