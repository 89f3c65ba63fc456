/*
 * Computes the energy an electron loses per mass length in an element or compound, and an estimate
 * of its range. ElementLossOf works out J and k once per element, the laws read them from the
 * ElementLoss, and a compound's loss is the weighted sum over its list. The overloads taking an
 * atomic number or a Compound rebuild these constants at each call, so for many energies it is
 * cheaper to keep the result of LossesOf.
 */
#include "models/energy_loss.h"

#include <cmath>
#include <numbers>

namespace emc::models {
namespace {

constexpr double kElectronRestKev = 510.99895;  // m c^2 (CODATA 2018)
// 2 pi r_e^2 m c^2 N_A in keV cm^2/mol: 2 pi (2.8179403262e-13 cm)^2 (510.99895 keV) (6.02214076e23).
constexpr double kBetheConstant =
    2 * std::numbers::pi * 2.8179403262e-13 * 2.8179403262e-13 * kElectronRestKev * 6.02214076e23;

}  // namespace

double MeanIonisationEnergyKev(int atomicNumber) {
  const double z = atomicNumber;
  // The fit gives eV, and 0.001 turns it into keV. Copper, Z = 29: 283.0 + 30.9 = 313.9 eV, so
  // 0.3139 keV.
  return 0.001 * (9.76 * z + 58.5 * std::pow(z, -0.19));
}

double JoyLuoK(int atomicNumber) {
  return 0.731 + 0.0688 * std::log10(static_cast<double>(atomicNumber));
}

ElementLoss ElementLossOf(int atomicNumber, double atomicWeight, double massFraction) {
  return {atomicNumber, atomicWeight, massFraction, MeanIonisationEnergyKev(atomicNumber),
          JoyLuoK(atomicNumber)};
}

double JoyLuoStoppingPower(double energyKev, const ElementLoss& element) {
  const double z = element.atomicNumber;
  const double j = element.j;
  // E / J' equals (E + k J) / J, so J' needs no step of its own here.
  return 78500 * z / (element.atomicWeight * energyKev) * std::log(1.166 * (energyKev + element.k * j) / j);
}

double RelativisticStoppingPower(double energyKev, const ElementLoss& element) {
  const double z = element.atomicNumber;
  const double tau = energyKev / kElectronRestKev;
  const double gamma = tau + 1;
  // beta2 is 0 at rest and divides the result, so energyKev must be above 0. At 50 keV gamma is
  // 1.0978 and beta2 0.170.
  const double beta2 = 1 - 1 / (gamma * gamma);
  const double jRatio = element.j / kElectronRestKev;
  const double f = 1 - beta2 + (tau * tau / 8 - (2 * tau + 1) * std::numbers::ln2) / (gamma * gamma);
  return kBetheConstant * z / element.atomicWeight / beta2 *
         (std::log(tau * tau * (tau + 2) / (2 * jRatio * jRatio)) + f);
}

double ElementStoppingPower(double energyKev, const ElementLoss& element) {
  ElementLoss modified = element;
  // Only the copy's J changes, so the caller's constants serve for the next energy. Copper at 1
  // keV: 0.3139 / (1 + 0.261) = 0.249 keV.
  modified.j = element.j / (1 + element.k * element.j / energyKev);
  return RelativisticStoppingPower(energyKev, modified);
}

double stoppingPower(double energyKev, const std::vector<ElementLoss>& elements) {
  double s = 0.0;
  // The weights are used as given, not normalised; an empty list gives 0.
  for (const ElementLoss& e : elements) s += e.massFraction * ElementStoppingPower(energyKev, e);
  return s;
}

double JoyLuoStoppingPower(double energyKev, int atomicNumber, double atomicWeight) {
  return JoyLuoStoppingPower(energyKev, ElementLossOf(atomicNumber, atomicWeight));
}

double RelativisticStoppingPower(double energyKev, int atomicNumber, double atomicWeight) {
  return RelativisticStoppingPower(energyKev, ElementLossOf(atomicNumber, atomicWeight));
}

double ElementStoppingPower(double energyKev, int atomicNumber, double atomicWeight) {
  return ElementStoppingPower(energyKev, ElementLossOf(atomicNumber, atomicWeight));
}

std::vector<ElementLoss> LossesOf(const Compound& compound) {
  std::vector<ElementLoss> losses;
  for (const Constituent& c : compound.constituents) {
    losses.push_back(ElementLossOf(c.atomicNumber, c.atomicWeight, c.massFraction));
  }
  return losses;
}

double stoppingPower(double energyKev, const Compound& compound) {
  return stoppingPower(energyKev, LossesOf(compound));
}

double KanayaOkayamaRangeNm(double energyKev, const Compound& compound) {
  double z = 0.0;
  double a = 0.0;
  for (const Constituent& c : compound.constituents) {
    z += c.massFraction * c.atomicNumber;
    a += c.massFraction * c.atomicWeight;
  }
  // 0.0276 gives micrometres and 1000 makes them nm. Copper at 20 keV comes to about 1460 nm. The
  // compound needs a constituent and a non-zero density, as both divide.
  return 1000 * 0.0276 * a * std::pow(energyKev, 1.67) / (std::pow(z, 0.889) * compound.densityGcm3);
}

}  // namespace emc::models
