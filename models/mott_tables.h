// Mott elastic cross sections of the neutral atoms Z = 1..92, 50 eV to 300 keV: relativistic (Dirac)
// partial-wave calculations in the static potential of the atom (Dirac-Fock electron density, finite
// nucleus) with the Furness-McCarthy exchange correction, computed by tools/mott and compiled in
// (models/mott_data/; docs/MOTT.md tells how they were made and checked).
//
// The tables are built from the compiled data on first use of each element (thread-safe, no I/O): per
// energy the curve through its 94 levels (mott_data::LevelCurve, 47 KB an element), which SampleMu
// evaluates at u itself.
#pragma once

#include <stdexcept>
#include <vector>

#include "models/elastic_table.h"

namespace emc::models {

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
  // Per energy: the mean mu of the sampling curve (what SampleMu draws at a grid energy) over the exact
  // sigma_1 / (2 sigma), minus 1: what the 94 stored levels and their interpolation lose.
  std::vector<double> sampledMeanMuError;
  // Largest relative differences over the energies: the integrated differential cross section against
  // the optical theorem; the mean mu of the sampling curve against the exact transport ratio (the
  // largest of sampledMeanMuError, see docs/MOTT.md);
  // the eikonal phase against the radial one where the tail starts; and the largest Richardson
  // correction of the phase shifts (rad), an error scale of the coarse mesh.
  double opticalCheck = 0, meanMuCheck = 0, eikonalCheck = 0, meshCheck = 0;
};
const MottTableInfo& MottTableMetadata(int atomicNumber);

}  // namespace emc::models
