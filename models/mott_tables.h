// Mott elastic cross sections of the neutral atoms Z = 1..92, 50 eV to 300 keV: relativistic (Dirac)
// partial-wave calculations in the static potential of the atom (Dirac-Fock electron density, finite
// nucleus) with the Furness-McCarthy exchange correction, computed by tools/mott and compiled in
// (models/mott_data/; docs/MOTT.md tells how they were made and checked).
//
// The tables are built from the compiled data on first use of each element (thread-safe, no I/O).
#pragma once

#include <stdexcept>
#include <vector>

#include "models/elastic_table.h"

namespace emc::models {

// Points of the cumulative angular distribution of each energy in a Mott table. Dense, because the
// sampling is linear in u between points: at tens of keV the forward peak holds almost all of the
// probability and the large-angle tail, which decides backscattering, sits in the last per mille.
// 8 MB a table; the sampled mean of mu is then within 1% of the exact one from 100 eV to 100 keV.
inline constexpr int kMottQuantiles = 32768;

// A Mott table was asked for an element that has none (outside 1..92, or not generated).
class MottTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The table of element `atomicNumber`; throws MottTableError where there is none.
const ElasticTable& MottTable(int atomicNumber);
bool HasMottTable(int atomicNumber);

// How a table was computed and how well it checks, per grid energy where it varies.
struct MottTableInfo {
  int atomicNumber = 0;
  const char* potential = "";           // the atom model of the calculation
  std::vector<double> transportNm2;     // transport cross section 2 pi int (1 - cos) dsigma (nm^2)
  std::vector<int> partialWaves;        // partial waves (each l, both spins) summed
  std::vector<int> radialPartialWaves;  // ... of which from the radial Dirac equation, the rest eikonal
  // Per energy: the mean mu of the sampling table (linear in u between its points) over the exact
  // sigma_1 / (2 sigma), minus 1. Below 1% from 100 eV to 100 keV; at 300 keV up to 6% for the
  // lightest elements, whose large-angle tail sits in the last points of an equally spaced table.
  std::vector<double> sampledMeanMuError;
  // Largest relative differences over the energies: the integrated differential cross section against
  // the optical theorem; the mean mu of the sampling table against the exact transport ratio (the worst
  // is at 300 keV, up to 6% for the lightest elements, see docs/MOTT.md);
  // the eikonal phase against the radial one where the tail starts; and the largest Richardson
  // correction of the phase shifts (rad), an error scale of the coarse mesh.
  double opticalCheck = 0, meanMuCheck = 0, eikonalCheck = 0, meshCheck = 0;
};
const MottTableInfo& MottTableMetadata(int atomicNumber);

}  // namespace emc::models
