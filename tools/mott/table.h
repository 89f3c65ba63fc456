// One element's elastic-scattering table: the total and transport cross sections and the inverse
// cumulative angular distribution (quantiles of mu = (1 - cos theta) / 2) on the energy grid, from the
// Dirac partial waves of partial_waves.h in the potential of atom.h; and the C++ source that keeps it.
#pragma once

#include <string>
#include <vector>

#include "models/mott_tables.h"
#include "tools/mott/atom.h"
#include "tools/mott/partial_waves.h"

namespace emc::tools::mott {

struct TableOptions {
  AtomModel model = AtomModel::DiracFock;
  bool exchange = true;
  double outerTolerance = 1e-9;  // phase left beyond the matching radius
  PhaseShiftOptions phase;
};

// 31 kinetic energies from 50 eV to 300 keV, equally spaced in ln E (8.2 per decade).
std::vector<double> EnergyGridKev();
// The angles of the differential cross section: mu from 1e-9 to 0.02 at 25 points a decade (the
// forward peak), then every 0.005 to 1.
std::vector<double> AngularGrid();

struct EnergyPoint {
  double energyKev = 0;
  double totalNm2 = 0;         // from the integral of the differential cross section
  double opticalTotalNm2 = 0;  // from the phase shifts (optical theorem): a check of the angular integral
  double transportNm2 = 0;     // 2 pi int (1 - cos theta) dsigma/dOmega sin theta dtheta
  int exactWaves = 0, partialWaves = 0;
  double eikonalMismatch = 0, meshError = 0, lastPhase = 0, outerRadius = 0;
  std::vector<double> mu;  // mu at the cumulative probabilities of the levels (models/mott_data/mott_data.h)
  double meanMuError = 0;  // relative error of <mu> of the walk's sampling curve against the exact
};

// Inverse cumulative distribution of a differential cross section `dcs` on the angles `mu` (ascending,
// the last 1): the mu at each cumulative probability of `levels` (ascending, inside (0, 1)), the
// distribution taken as a power law between grid angles and flat below the first. Also returns the
// integrals 4 pi int dcs dmu and 8 pi int mu dcs dmu (sigma and the transport cross section, in the
// units of dcs).
std::vector<double> InverseCumulative(const std::vector<double>& mu, const std::vector<double>& dcs,
                                      const std::vector<double>& levels, double& total, double& transport);
// The cumulative probabilities of the stored levels.
std::vector<double> StoredLevels();

// First Born approximation of the static potential (no exchange) at each mu, with the Dirac spin factor:
// dsigma/dOmega = (2 gamma (Z - F(q)) / q^2)^2 (1 - beta^2 mu), q = 2 k sqrt(mu), F the form factor of
// the electron cloud (the nucleus a point at these q). The screened Rutherford form of the atom (bohr^2/sr).
std::vector<double> BornCrossSection(const Atom& atom, double energy, const std::vector<double>& mu);

EnergyPoint ComputeEnergyPoint(const Atom& atom, double energyKev, const TableOptions& options);

struct ElementTable {
  int atomicNumber = 0;
  std::vector<EnergyPoint> points;
};

// The generated source of one element, and the index of all generated elements.
std::string ElementSource(const ElementTable& table, const TableOptions& options);
std::string IndexSource(const std::vector<int>& elements, const TableOptions& options);
// One line a table: the worst checks over its energies.
std::string Summary(const ElementTable& table);

}  // namespace emc::tools::mott
