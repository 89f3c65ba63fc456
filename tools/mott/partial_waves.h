// Elastic scattering of an electron by a central potential from the Dirac partial-wave expansion,
// in Hartree atomic units (see atom.h).
//
// For each relativistic quantum number kappa (kappa = -l-1 for j = l + 1/2, kappa = l for
// j = l - 1/2) the radial Dirac equations
//   P' = -kappa P / r + (E - V + 2 c^2) Q / c,   Q' = -(E - V) P / c + kappa Q / r
// are integrated outward (fourth-order Runge-Kutta on a mesh that resolves both the nucleus and the
// local wavelength, twice, at steps h and h/2, and extrapolated to h -> 0) to a radius beyond which
// V is negligible, and matched there to the free solutions
//   P = jhat_l(kr) cos(delta) - yhat_l(kr) sin(delta),
//   Q = sign(kappa) zeta [jhat_lbar(kr) cos(delta) - yhat_lbar(kr) sin(delta)],  zeta = ck / (E + 2c^2),
// (jhat, yhat the Riccati-Bessel functions, lbar = l - sign(kappa)). Beyond the partial wave where
// the phase shifts are small and agree with the eikonal (WKB) phase
//   delta(b) = -(gamma / k) int_0^inf V(sqrt(b^2 + z^2)) dz,   b = (l + 1/2) / k,
// the eikonal phase is used. The amplitudes (Mott 1929; see e.g. F. Salvat et al., Comput. Phys.
// Commun. 165 (2005) 157) are
//   f(theta) = 1/(2ik) sum_l [(l+1)(exp(2i delta_{-l-1}) - 1) + l (exp(2i delta_l) - 1)] P_l(cos theta),
//   g(theta) = 1/(2ik) sum_l [exp(2i delta_l) - exp(2i delta_{-l-1})] P_l^1(cos theta),
// and dsigma/dOmega = |f|^2 + |g|^2.
#pragma once

#include <functional>
#include <vector>

namespace emc::tools::mott {

// r V(r) in Hartree bohr.
using RadialField = std::function<double(double)>;

struct PhaseShiftOptions {
  double stepPerRadian = 0.1;     // coarse mesh: steps of at most this many local wavelengths / 2 pi
  double logStep = 0.02;          // ... and of at most this fraction of r
  double innerRadius = 1e-7;      // first mesh point (bohr), inside every nucleus
  bool pointNucleus = false;      // V ~ -Z/r at the origin (the start of the solution follows)
  double switchPhase = 1e-4;      // below this |delta| the eikonal phase may take over ...
  double switchAgreement = 0.02;  // ... when it agrees with the radial solution to this fraction
  double negligiblePhase = 1e-9;  // the radial solution stops below this |delta| (no tail needed)
  double tailPhase = 1e-12;       // the eikonal tail stops below this |delta|
  int maxPartialWaves = 40000;
};

struct PhaseShifts {
  double energy = 0;           // kinetic energy (Hartree)
  double k = 0;                // wave number (1/bohr)
  std::vector<double> minus;   // delta for kappa = -l-1, l = 0, 1, ...
  std::vector<double> plus;    // delta for kappa = l (plus[0] = 0)
  int exactWaves = 0;          // l below this came from the radial equation, the rest from the eikonal
  double eikonalMismatch = 0;  // |radial - eikonal| / |radial| at the switch (0 without a tail)
  double meshError = 0;        // largest |delta(h) - delta(h/2)| / 15: the extrapolation's error scale
  double outerRadius = 0;      // the matching radius (bohr)
  double lastPhase = 0;        // |delta| of the last partial wave kept
};

// Wave number k (1/bohr) of an electron of kinetic energy `energy` (Hartree).
double WaveNumber(double energy);
// Lorentz factor.
double LorentzGamma(double energy);

// The radius beyond which the potential changes no phase shift by more than `tolerance`, searched
// inward from `limit`.
double OuterRadius(const RadialField& rV, double energy, double limit, double tolerance);

PhaseShifts ComputePhaseShifts(const RadialField& rV, double energy, double outerRadius,
                               const PhaseShiftOptions& options = {});

// The eikonal phase of partial wave l (both kappa).
double EikonalPhase(const RadialField& rV, double energy, double outerRadius, int l);

// dsigma/dOmega (bohr^2 / sr) at each mu = (1 - cos theta) / 2.
std::vector<double> DifferentialCrossSection(const PhaseShifts& shifts, const std::vector<double>& mu);
// Total elastic cross section (bohr^2) from the phase shifts:
// sigma = 4 pi / k^2 sum_l [(l+1) sin^2 delta_{-l-1} + l sin^2 delta_l].
double TotalCrossSection(const PhaseShifts& shifts);

// --- The bare point nucleus (checks) -----------------------------------------------------------------
// Dirac-Coulomb phase shifts of an electron in the field -Z/r (M. E. Rose, Relativistic Electron
// Theory, 1961, ch. 5):
//   delta_kappa = xi - arg Gamma(rho + i y) - pi rho / 2 + (l + 1) pi / 2,
//   exp(2 i xi) = -(kappa - i y / W) / (rho + i y),  rho = sqrt(kappa^2 - (Z/c)^2),
// with W = (E + c^2) / c^2 the Lorentz factor and y = Z W / k = Z / v.
PhaseShifts CoulombPhaseShifts(int atomicNumber, double energy, int partialWaves);
// The Coulomb series summed by the reduced-series method of D. R. Yennie, D. G. Ravenhall and
// R. N. Wilson, Phys. Rev. 95 (1954) 500: (1 - cos theta)^m f = sum a_l^(m) P_l, with `reductions` = m.
std::vector<double> ReducedSeriesCrossSection(const PhaseShifts& shifts, const std::vector<double>& mu,
                                              int reductions);
// Rutherford cross section of a point charge Z with the relativistic kinematics (bohr^2 / sr):
// (Z gamma / (2 k^2))^2 / sin^4(theta/2).
double RutherfordCrossSection(int atomicNumber, double energy, double mu);
// The McKinley-Feshbach ratio to Rutherford (Phys. Rev. 74 (1948) 1759), valid for small Z/137:
// 1 - beta^2 sin^2(theta/2) + pi (Z/137) beta sin(theta/2) (1 - sin(theta/2)).
double McKinleyFeshbachRatio(int atomicNumber, double energy, double mu);

}  // namespace emc::tools::mott
