// Empirical references for the models' results, as the microscopy literature gives them. Each is a
// fit to measurements (or, for the beam broadening, a single-scattering estimate) and is used only to
// judge the models; nothing here feeds a model.
#pragma once

namespace emc::batch {

// Backscatter coefficient at normal incidence, Reuter's fit (1972) to measured coefficients at
// 10-30 keV, independent of energy: eta = -0.0254 + 0.016 Z - 1.86e-4 Z^2 + 8.3e-7 Z^3.
double ReuterBackscatter(double atomicNumber);

// Backscatter coefficient at normal incidence, the Hunger-Kuechler fit (1979), E in keV:
// eta = E^m C with m = 0.1382 - 0.9211 / sqrt(Z) and
// C = 0.1904 - 0.2236 ln Z + 0.1292 (ln Z)^2 - 0.01491 (ln Z)^3.
double HungerKuechlerBackscatter(double atomicNumber, double energyKeV);

// Backscatter coefficient of a specimen tilted by theta (radians) against the beam, the fit of Arnal
// et al. (1969): eta = (1 + cos theta)^(-9 / sqrt(Z)).
double TiltedBackscatter(double atomicNumber, double thetaRadians);

// The tilt in radians that the bulk model really gives the beam for a tilt typed in degrees: its start
// direction is (sin(tilt / 57.4), cos(tilt / 57.4)), with 57.4 in place of 180 / pi.
double AppliedTiltRadians(double tiltDegrees);

// Mean energy of the backscattered electrons as a fraction of E0, from the coefficient eta
// (Sternglass-type fit quoted by Reimer): W / E0 = 0.595 + eta / 3.7 + eta^4.55.
double MeanBackscatterEnergyFraction(double eta);

// Electron range of Kanaya and Okayama (1972) in micrometres, A in g/mol, E in keV, rho in g/cm^3:
// R = 0.0276 A E^1.67 / (Z^0.889 rho). A depth of penetration, not a path length.
double KanayaOkayamaRange(double atomicNumber, double atomicWeight, double density, double energyKeV);

// Beam broadening in a film of thickness t (Goldstein et al. 1977, single scattering), as the diameter
// that holds 90% of the transmitted electrons: b = 7.21e5 (Z / E0) (rho / A)^0.5 t^1.5, b and t in cm,
// E0 in eV. Takes and gives Angstrom and keV.
double BeamBroadeningAngstrom(double atomicNumber, double atomicWeight, double density, double energyKeV,
                              double thicknessAngstrom);

}  // namespace emc::batch
