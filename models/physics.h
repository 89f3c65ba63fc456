// The physics that the bulk and the film model share: the mean ionisation potential, the Bethe and
// low-energy stopping powers, the azimuth rule and the direction-cosine update for one deflection.
//
// Energies in keV, atomic weights in g/mol, mass stopping powers in keV cm^2/g. Every formula is
// evaluated in the order and form it is written in, so a seed reproduces every electron.
#pragma once

#include <cstdint>

namespace emc::models {

// Mean ionisation potential J in keV of an element of atomic number `atomicNumber` (at least 1):
// J = 0.001 (9.76 Z + 58.5 / Z^0.19), the Berger-Seltzer fit.
double meanIonisationPotential(int atomicNumber);

// Bethe mass stopping power in keV cm^2/g at energy `energy` (keV) for Z, A (g/mol) and J (keV):
// 78500 Z ln(1.166 E / J) / (E A). Negative where 1.166 E < J.
double stoppingPower(double energy, int atomicNumber, double atomicWeight, double ionisationPotential);

// Low-energy mass stopping power in keV cm^2/g, used below 6.34 J: 62400 Z / (A sqrt(J E)).
double lowEnergyStoppingPower(double energy, int atomicNumber, double atomicWeight,
                              double ionisationPotential);

// Whether the Bethe form applies at `energy`: from 6.34 J upward (6.34 J itself included).
inline bool BetheFormApplies(double energy, double ionisationPotential) {
  return 6.34 * ionisationPotential <= energy;
}

// Azimuth of a deflection in radians from a uniform number u on (0, 1): 6.28 u (6.28, not 2 pi).
inline double azimuth(double u) {
  return 6.28 * u;
}

// Guards for a direction cosine cx of exactly 0 before b = arctan(-cz / cx) is taken.
inline constexpr double kBulkZeroCosineGuard = 0.00011;
inline constexpr double kFilmZeroCosineGuard = 1.1e-6;

// Direction cosines along x, y and z.
struct Direction {
  double cx = 0.0;
  double cy = 0.0;
  double cz = 0.0;
};

// The two auxiliary angles of a deflection, as their cosines, and the cx the deflection then uses.
struct AuxiliaryAngles {
  double cosA = 1.0;  // cos a, a = arctan(-cx / cz) with the incoming cx
  double cosB = 1.0;  // cos b, b = arctan(-cz / cx) with the guarded cx
  double cx = 0.0;    // the incoming cx, or `zeroCosineGuard` when that was exactly 0
};

// a = arctan(-cx / cz) with the incoming cx; then cx = `zeroCosineGuard` if cx is exactly 0; then
// b = arctan(-cz / cx). A cz of exactly 0 leaves -cx / cz undefined: a takes its limit there,
// +-pi/2 with the sign of -cx (0 when cx is 0 as well), so cos a is 0 (or 1).
AuxiliaryAngles AuxiliaryAnglesOf(double cx, double cz, double zeroCosineGuard);

// New direction cosines after a deflection through theta (given as sin and cos) at azimuth phi
// (radians), for the incoming cosines (cx, cy, cz). The cosines are not renormalised.
//   cx' = s cos a cphi + c cx + cos b cy s sphi
//   cy' = sphi s (cos a cz - cos b cx) + c cy
//   cz' = cos b s cphi + c cz - cy s cos a sphi
// with s = sin theta, c = cos theta and cx the guarded one (AuxiliaryAnglesOf).
Direction rotateDirection(double cx, double cy, double cz, double sinTheta, double cosTheta, double phi,
                          double zeroCosineGuard);

}  // namespace emc::models
