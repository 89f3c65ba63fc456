#include "models/physics.h"

#include <cmath>
#include <numbers>

namespace emc::models {

double meanIonisationPotential(int atomicNumber) {
  const double z = atomicNumber;
  return 0.001 * (9.76 * z + 58.5 / std::pow(z, 0.19));
}

// Bethe (1930) continuous-slowing-down law in the form of Joy's "Monte Carlo Modeling for Electron
// Microscopy and Microanalysis", with the 1.166 factor of Rao-Sahib and Wittry.
double stoppingPower(double energy, int atomicNumber, double atomicWeight, double ionisationPotential) {
  const double z = atomicNumber;
  return 78500 * z * std::log(1.166 * energy / ionisationPotential) / (energy * atomicWeight);
}

// Rao-Sahib and Wittry's extension of the Bethe law to energies below about 6.34 J.
double lowEnergyStoppingPower(double energy, int atomicNumber, double atomicWeight,
                              double ionisationPotential) {
  const double z = atomicNumber;
  return 62400 * z / (atomicWeight * std::sqrt(ionisationPotential * energy));
}

AuxiliaryAngles AuxiliaryAnglesOf(double cx, double cz, double zeroCosineGuard) {
  AuxiliaryAngles angles;
  double a;
  if (cz == 0.0) {
    // arctan(-cx / cz) as cz goes to 0: +-pi/2 by the sign of -cx, and 0 along cx = 0.
    a = cx == 0.0 ? 0.0 : (cx > 0.0 ? -std::numbers::pi / 2 : std::numbers::pi / 2);
  } else {
    a = std::atan(-cx / cz);
  }
  if (cx == 0.0) cx = zeroCosineGuard;
  const double b = std::atan(-cz / cx);
  angles.cosA = std::cos(a);
  angles.cosB = std::cos(b);
  angles.cx = cx;
  return angles;
}

Direction rotateDirection(double cx, double cy, double cz, double sinTheta, double cosTheta, double phi,
                          double zeroCosineGuard) {
  const AuxiliaryAngles angles = AuxiliaryAnglesOf(cx, cz, zeroCosineGuard);
  cx = angles.cx;
  const double cosA = angles.cosA;
  const double cosB = angles.cosB;
  const double sinPhi = std::sin(phi);
  const double cosPhi = std::cos(phi);
  Direction d;
  d.cx = sinTheta * cosA * cosPhi + cosTheta * cx + cosB * cy * sinTheta * sinPhi;
  d.cy = sinPhi * sinTheta * (cosA * cz - cosB * cx) + cosTheta * cy;
  d.cz = cosB * sinTheta * cosPhi + cosTheta * cz - cy * sinTheta * cosA * sinPhi;
  return d;
}

}  // namespace emc::models
