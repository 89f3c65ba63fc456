/*
 * Evaluates published fits as plain formulas without state or clamping, so arguments outside a
 * fit's range yield extrapolated values; atomic numbers, weights and densities must be positive.
 */
#include "batch/references.h"

#include <cmath>

namespace emc::batch {

double ReuterBackscatter(double atomicNumber) {
  const double z = atomicNumber;
  return -0.0254 + 0.016 * z - 1.86e-4 * z * z + 8.3e-7 * z * z * z;
}

double HungerKuechlerBackscatter(double atomicNumber, double energyKeV) {
  const double lnZ = std::log(atomicNumber);
  // The exponent changes sign between Z = 44 and Z = 45: the coefficient falls with energy for
  // lighter elements and rises for heavier ones.
  const double m = 0.1382 - 0.9211 / std::sqrt(atomicNumber);
  const double c = 0.1904 - 0.2236 * lnZ + 0.1292 * lnZ * lnZ - 0.01491 * lnZ * lnZ * lnZ;
  return std::pow(energyKeV, m) * c;
}

double TiltedBackscatter(double atomicNumber, double thetaRadians) {
  // At normal incidence this is 2^(-9 / sqrt(Z)), about 0.496 for Z = 79.
  return std::pow(1 + std::cos(thetaRadians), -9 / std::sqrt(atomicNumber));
}

double AppliedTiltRadians(double tiltDegrees) {
  return tiltDegrees / 57.4;
}

double MeanBackscatterEnergyFraction(double eta) {
  return 0.595 + eta / 3.7 + std::pow(eta, 4.55);
}

double KanayaOkayamaRange(double atomicNumber, double atomicWeight, double density, double energyKeV) {
  return 0.0276 * atomicWeight * std::pow(energyKeV, 1.67) / (std::pow(atomicNumber, 0.889) * density);
}

double BeamBroadeningAngstrom(double atomicNumber, double atomicWeight, double density, double energyKeV,
                              double thicknessAngstrom) {
  const double e0 = energyKeV * 1000;         // eV
  // 1000 Angstrom become 1e-5 cm; the result is scaled back by 1e8.
  const double t = thicknessAngstrom * 1e-8;  // cm
  const double b = 7.21e5 * (atomicNumber / e0) * std::sqrt(density / atomicWeight) * std::pow(t, 1.5);
  return b * 1e8;
}

}  // namespace emc::batch
