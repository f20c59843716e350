// The instrument as the stages use it: the eleven values of an instrument file and the quantities derived
// from them once, and the table of the file's lines that messages name.
#ifndef TARNIX_DECONVOLUTION_INSTRUMENT_PARAMETERS_H_
#define TARNIX_DECONVOLUTION_INSTRUMENT_PARAMETERS_H_

#include <string>
#include <vector>

#include "instrument/spectral_axial.h"
#include "tarnix/tarnix.h"

namespace tarnix {

// The eleven values (the Instrument it extends) and what the stages derive from them. A
// default-constructed record is all zero, the state before reading; one made from an Instrument has its
// derived fields computed.
struct InstrumentParameters : Instrument {
  InstrumentParameters();
  explicit InstrumentParameters(const Instrument& in);

  double penetration_ratio = 0.0;         // penetration_depth / gonio_radius
  double sample_width_ratio = 0.0;        // sample_width / gonio_radius
  double flat_ratio = 0.0;                // equatorial angle in radians / sample_width_ratio
  double critical_angle = 0.0;            // 2-theta (degrees) above which the beam overfills the sample
  double source_width_deg = 0.0;          // source width seen from the sample, degrees 2-theta
  double receiving_slit_width_deg = 0.0;  // receiving slit width seen from the sample, degrees 2-theta
  // The parameters (degrees, as line 5) of the two parts of the axial divergence that stages 1 and 2
  // remove: the tan(theta) part on ln sin(theta) and the cot(theta) part on -ln cos(theta). Both are line 5
  // unless the axial geometry is given; then each has the mean shift of its moment (AxialMoments, radians
  // squared, 0 without the geometry).
  bool axial_geometry = false;
  double axial_higher = 0.0;
  double axial_lower = 0.0;
  double axial_moment_sum = 0.0;
  double axial_moment_difference = 0.0;

  // The emission spectrum on the spectral scale ln sin(theta), weights normalised, shifts from the reference
  // component; empty without a spectrum.
  std::vector<SpectralLine> spectral_lines;
  // The components on the reference's side of the widest gap between neighbouring components (its
  // K-alpha-1 group), with their weights as in spectral_lines, and the sum of those weights.
  std::vector<SpectralLine> reference_group;
  double reference_group_weight = 0.0;
  // Whether the rest of the spectrum (the K-alpha-2 group) makes a factor W1 H(f) / K1(f) (the whole
  // spectrum's transform over its reference group's, times the group's weight) that keeps clear of 0, so
  // that the filtered method may divide it out over the whole grid; for the doublet it is the doublet's
  // factor itself.
  bool spectral_echo = false;
};

// Whether `in` gives the axial geometry: a Soller angle that is not 0. A side whose Soller angle is 0 then
// has no Soller slit; with both 0 the lengths are not used and line 5 stands for the axial divergence.
bool AxialGeometryGiven(const Instrument& in);

// The derived fields from the input fields, in their order of dependence.
void ComputeDerivedParameters(InstrumentParameters& params);

// One line of an instrument file: the field it sets, its built-in value and its name in messages.
struct ParameterLine {
  double Instrument::*field;
  double default_value;
  const char* name;
};

// The eleven lines, in file order (element i is line i + 1).
extern const ParameterLine kParameterLines[11];

// A value an instrument file gives by name, on a line after its eleventh ("soller_incident = 2.5").
struct NamedParameter {
  double Instrument::*field;
  const char* name;         // as the file writes it
  const char* description;  // what it is, with its unit, for messages and the files Tarnix writes
};

// The values given by name, in the order Tarnix writes them.
const std::vector<NamedParameter>& NamedParameters();

// The values of the axial geometry: the two Soller angles, then the source, sample and receiving-slit
// lengths.
extern double Instrument::*const kAxialGeometryFields[5];

// The name by which an instrument file gives `field` ("soller_incident"); "" for a field of the eleven lines.
const char* NamedParameterName(double Instrument::*field);

// The number (1 to 11) of the line that sets `field`.
int ParameterLineNumber(double Instrument::*field);

// Ends the run through FatalError on a value with which no instrument exists and the instrument
// transform has no meaning: a value of lines 1 to 11 that is not finite (NaN would switch its aberration
// off unseen), a K_alpha_2 fraction outside [0, 1), a negative line width, a negative or
// infinite axial length or Soller angle, or an axial geometry with a radius that is not positive. `file`
// names the instrument file in the message.
void RefuseImpossibleParameters(const Instrument& params, const char* file);

// The index of a spectrum's reference component: the largest weight, the first of equal ones (0 for an
// empty spectrum).
std::size_t ReferenceComponent(const std::vector<EmissionComponent>& spectrum);

// Whether the tube's lines have a width of their own: line 1 positive, or with a spectrum a component with
// a width.
bool HasEmissionWidth(const InstrumentParameters& p);

// The filtered method's echo factor of a spectrum at frequency f (see spectral_echo): W1 H(f) / K1(f), or
// 1 + 0i when spectral_echo is false.
void SpectrumEchoFactor(const InstrumentParameters& p, double f, double* re, double* im);

// Parameter values of no real instrument, one sentence each (without "Warning: "), in line order, then
// those of the axial geometry (a Soller angle above 10 degrees, a length above 25 % of the radius, a
// geometry without lengths, lengths without a Soller angle). The ranges are those docs/user-guide.md
// lists ("Warnings").
std::vector<std::string> ImplausibleParameters(const Instrument& params, const char* file);

}  // namespace tarnix

#endif  // TARNIX_DECONVOLUTION_INSTRUMENT_PARAMETERS_H_
