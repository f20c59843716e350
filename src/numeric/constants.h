// The mathematical constants of the program, one definition each, so that every routine uses the same
// bits. The literals are the double nearest to each value.
#ifndef TARNIX_NUMERIC_CONSTANTS_H_
#define TARNIX_NUMERIC_CONSTANTS_H_

namespace tarnix {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// 180/pi: degrees per radian.
constexpr double kDegreesPerRadian = 57.29577951308232;
// 360/pi: degrees 2-theta per radian of theta (twice the degrees per radian).
constexpr double kTwoThetaDegreesPerRadian = 114.59155902616465;

}  // namespace tarnix

#endif  // TARNIX_NUMERIC_CONSTANTS_H_
