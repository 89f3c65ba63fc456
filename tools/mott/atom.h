// The potential energy of an electron in the field of one neutral atom, in Hartree atomic units
// (energies in Hartree, lengths in bohr, hbar = m = e = 1, c = 1/alpha).
//
// The electrostatic part follows from the nucleus (a uniformly charged sphere) and the electron
// density of the atom by Poisson's equation; the exchange part is the local Furness-McCarthy
// potential, which depends on the kinetic energy of the incident electron:
//   Vex(r) = (E - Vst)/2 - sqrt((E - Vst)^2 + 4 pi rho(r))/2
// (J. B. Furness and I. E. McCarthy, J. Phys. B 6 (1973) 2280).
#pragma once

#include <string>
#include <vector>

namespace emc::tools::mott {

inline constexpr double kSpeedOfLight = 137.035999084;  // c in atomic units (1/alpha)
inline constexpr double kHartreeEv = 27.211386245988;
inline constexpr double kBohrNm = 0.0529177210903;
inline constexpr double kPi = 3.14159265358979323846;

// Kinetic energy in Hartree of an electron of `energyKev`.
double HartreeFromKev(double energyKev);

// A natural cubic spline y(x) on ascending nodes.
class Spline {
 public:
  Spline() = default;
  Spline(std::vector<double> x, std::vector<double> y);
  double operator()(double x) const;  // the end values are held outside the nodes
  double Front() const { return x_.front(); }
  double Back() const { return x_.back(); }

 private:
  std::vector<double> x_, y_, second_;
};

// Which atom model: the Dirac-Fock density (Poisson's equation) or the analytic
// Dirac-Hartree-Fock-Slater screening function phi(r) = sum A_i exp(-alpha_i r).
enum class AtomModel { DiracFock, Dhfs };

class Atom {
 public:
  // Reads the density z_NNN.den (DiracFock) or the row of dhfs_screening.csv (Dhfs) from
  // `dataDir`. Throws std::runtime_error with a one-line message on a missing or bad file.
  Atom(int atomicNumber, AtomModel model, const std::string& dataDir);

  int AtomicNumber() const { return z_; }
  AtomModel Model() const { return model_; }
  double NuclearRadiusBohr() const { return nuclearRadius_; }
  // The electron count of the density as read (before it is scaled to exactly Z).
  double DensityElectrons() const { return densityElectrons_; }

  // r times the electrostatic potential energy of an electron (nucleus and electron cloud).
  double RVStatic(double r) const;
  // Electron density (electrons per bohr^3).
  double Density(double r) const;
  // The radius beyond which the atom is taken as ended (the density is negligible).
  double OuterRadius() const { return outerRadius_; }

 private:
  double ElectronPotential(double r) const;  // potential energy from the electron cloud alone

  int z_;
  AtomModel model_;
  double nuclearRadius_ = 0;
  double densityElectrons_ = 0;
  double outerRadius_ = 0;
  // Dirac-Fock: splines in ln r of the electron-cloud potential and of ln rho.
  Spline cloudPotential_, logDensity_;
  double innerRadius_ = 0, innerCloudPotential_ = 0, innerDensity_ = 0;
  // DHFS: the screening constants.
  double a_[3] = {0, 0, 0}, alpha_[3] = {0, 0, 0};
};

// The total potential an incident electron of kinetic energy `energy` (Hartree) sees: r V(r),
// with or without the exchange term.
class AtomField {
 public:
  AtomField(const Atom& atom, double energy, bool exchange)
      : atom_(&atom), energy_(energy), exchange_(exchange) {}
  double operator()(double r) const;

 private:
  const Atom* atom_;
  double energy_;
  bool exchange_;
};

// Standard atomic weight (g/mol) of Z = 1..92, for the size of the nucleus.
double AtomicWeight(int atomicNumber);
// Element symbol of Z = 1..92 ("Cu").
const char* ElementSymbol(int atomicNumber);

}  // namespace emc::tools::mott
