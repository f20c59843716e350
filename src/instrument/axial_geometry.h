// The axial divergence of a Bragg-Brentano diffractometer from its geometry as built: the axial lengths
// of the source, the sample and the receiving slit, and the Soller slits on either side.
//
// A ray from the source point z_s (axial coordinate) via the sample point z_m to the receiving-slit
// point z_r makes the axial angles phi = (z_m - z_s)/R on the incident side and psi = (z_r - z_m)/R on the
// diffracted side (R the goniometer radius, small angles). From cos 2theta = cos phi cos psi cos 2theta_m
// + sin phi sin psi, the measured angle 2theta_m exceeds the scattering angle 2theta by
//     delta = (phi + psi)^2 / 4 tan(theta) - (phi - psi)^2 / 4 cot(theta)   (radians 2-theta),
// a shift of (phi + psi)^2 / 8 on ln sin(theta) and of -(phi - psi)^2 / 8 on -ln cos(theta). The two
// moments below are the means of (phi + psi)^2 and (phi - psi)^2 over the rays that pass: z_s, z_m and z_r
// uniform over their lengths, each ray weighted by the Soller slits' triangular transmissions
// max(0, 1 - |phi|/D_i) max(0, 1 - |psi|/D_d). The sample point enters phi and psi with opposite signs,
// so the cot(theta) moment exceeds the tan(theta) moment whenever the sample has a length.
#ifndef TARNIX_INSTRUMENT_AXIAL_GEOMETRY_H_
#define TARNIX_INSTRUMENT_AXIAL_GEOMETRY_H_

namespace tarnix {

// Every length over the goniometer radius (radians seen from the axis), every angle in radians; all
// finite and not negative. A Soller angle of 0 is no Soller slit on that side (every angle passes); a
// length of 0 is a point.
struct AxialGeometry {
  double soller_incident;        // D_i: the axial angle at which the incident Soller slit stops all
  double soller_diffracted;      // D_d: the same on the diffracted side
  double source_length;          // L_s / R
  double sample_length;          // L_m / R
  double receiving_slit_length;  // L_r / R
};

// The transmission-weighted means of (phi + psi)^2 and (phi - psi)^2, radians squared.
struct AxialMoments {
  double sum;         // E[(phi + psi)^2]: the tan(theta) part
  double difference;  // E[(phi - psi)^2]: the cot(theta) part
};

// The two moments, by closed forms over the source and receiving-slit points for each sample point and
// Gauss-Legendre quadrature over the sample, on the pieces where the integrands are polynomials: exact but
// for rounding.
AxialMoments AxialDivergenceMoments(const AxialGeometry& geometry);

// The parameter a (degrees) of ft_axial_higher and ft_axial_lower whose profile has the mean shift of a
// moment m (radians squared): the profile's mean beta/2, beta = (a in radians)^2 / (16 ln 2), equals m/8,
// so a = sqrt(4 ln 2 m). Matching the mean keeps each line's centroid where it belongs.
double AxialParameterFromMoment(double moment);

}  // namespace tarnix

#endif  // TARNIX_INSTRUMENT_AXIAL_GEOMETRY_H_
