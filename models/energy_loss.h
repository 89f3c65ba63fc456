// Continuous slowing down of the research model: the Joy-Luo modified Bethe law, the relativistic
// Bethe form at high energy, and Bragg additivity for compounds.
//
// The walk uses one law for all energies: the relativistic Bethe form with Joy and Luo's J' = J / (1 +
// k J / E) in place of J. Below a few keV it is the Joy-Luo law to within 1 %; from 50 keV up k J / E is
// negligible and it is the relativistic Bethe form. (The two laws used side by side, switched at 50 keV,
// would differ by 13 % at the switch: the non-relativistic law takes the kinetic energy for m v^2 / 2,
// which is 13 % too much at 50 keV and 6 % at 20 keV.)
//
// Energies in keV, mass stopping powers in keV cm^2/g (positive: the energy lost per unit mass length).
#pragma once

#include <vector>

#include "models/compound.h"

namespace emc::models {

// Mean ionisation energy J in keV of element Z: Berger and Seltzer's fit
// J = (9.76 Z + 58.5 Z^-0.19) eV (NBS report NBSIR 82-2550, 1982).
double MeanIonisationEnergyKev(int atomicNumber);

// Joy and Luo's k of element Z, k = 0.731 + 0.0688 log10 Z (Scanning 11 (1989) 176).
double JoyLuoK(int atomicNumber);

// The constants of one element that the loss laws use, worked out once.
struct ElementLoss {
  int atomicNumber = 0;
  double atomicWeight = 0.0;  // g/mol
  double massFraction = 1.0;  // its share by weight of the compound (Bragg additivity)
  double j = 0.0;             // MeanIonisationEnergyKev
  double k = 0.0;             // JoyLuoK
};
ElementLoss ElementLossOf(int atomicNumber, double atomicWeight, double massFraction = 1.0);
double JoyLuoStoppingPower(double energyKev, const ElementLoss& element);
double RelativisticStoppingPower(double energyKev, const ElementLoss& element);
double ElementStoppingPower(double energyKev, const ElementLoss& element);
// Bragg additivity over the elements of a compound: sum of w_i S_i(E).
double stoppingPower(double energyKev, const std::vector<ElementLoss>& elements);

// Joy-Luo modified Bethe law for one element: J replaced by J' = J / (1 + k J / E), so
//   S = 78500 Z / (A E) ln(1.166 (E + k J) / J),
// positive down to the lowest energies (Joy and Luo, Scanning 11 (1989) 176).
double JoyLuoStoppingPower(double energyKev, int atomicNumber, double atomicWeight);

// Relativistic Bethe collision stopping power for one element (Rohrlich and Carlson, Phys. Rev. 93
// (1954) 38; ICRU Report 37 (1984), eq. 2.1 without the density effect):
//   S = 2 pi r_e^2 m c^2 N_A (Z / A) / beta^2 [ln(tau^2 (tau + 2) / (2 (J / mc^2)^2)) + F(tau)],
//   F(tau) = 1 - beta^2 + (tau^2 / 8 - (2 tau + 1) ln 2) / (tau + 1)^2,  tau = E / mc^2.
// Its limit for tau << 1 is the Bethe law 78440 Z / (A E) ln(1.166 E / J).
double RelativisticStoppingPower(double energyKev, int atomicNumber, double atomicWeight);

// The walk's mass stopping power of one element: the relativistic Bethe form with J' = J / (1 + k J / E).
double ElementStoppingPower(double energyKev, int atomicNumber, double atomicWeight);

// The loss constants of every constituent of `compound`.
std::vector<ElementLoss> LossesOf(const Compound& compound);

// Bragg additivity: sum over the constituents of w_i S_i(E).
double stoppingPower(double energyKev, const Compound& compound);

// Kanaya and Okayama's range (J. Phys. D 5 (1972) 43) in nm of a compound at `energyKev`, with its
// mass-fraction mean Z and A: 27.6 A E^1.67 / (Z^0.889 rho) in um. A length scale for the bins only.
double KanayaOkayamaRangeNm(double energyKev, const Compound& compound);

}  // namespace emc::models
