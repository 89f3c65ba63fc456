// The compiled form of the Mott tables (generated files mott_z*.cpp and mott_index.cpp in this folder;
// see models/mott_tables.h for their use).
//
// The angular distribution of each energy is kept as the mu at kLevels cumulative probabilities
// p_j = 1 / (1 + exp(-t_j)), t_j equally spaced from -kLogitRange to +kLogitRange: dense in both
// tails, where ln mu is nearly linear in t (mu ~ p where the forward peak is flat, mu ~ 1 / (1 - p)
// in the Rutherford tail).
#pragma once

namespace emc::models::mott_data {

inline constexpr int kEnergies = 31;
inline constexpr int kLevels = 94;
inline constexpr double kLogitRange = 11.5;

// Logit t_j of level j.
inline double LevelLogit(int j) {
  return -kLogitRange + 2 * kLogitRange * j / (kLevels - 1);
}

struct RawTable {
  int atomicNumber;
  const double* totalNm2;        // kEnergies
  const double* transportNm2;    // kEnergies
  const int* partialWaves;       // kEnergies
  const int* exactPartialWaves;  // kEnergies
  const float* mu;               // kEnergies * kLevels
  double opticalCheck, meanMuCheck, eikonalCheck, meshCheck;
};

extern const char* const kPotential;
extern const double kEnergyKev[kEnergies];
extern const RawTable* const kTables[93];  // by atomic number; nullptr where none was generated

}  // namespace emc::models::mott_data

namespace emc::models::mott_data {

// The `quantiles` values of mu at the cumulative probabilities j / (quantiles - 1) of one energy, from
// its kLevels values `muAtLevels`: ln mu by monotone cubic (Fritsch-Carlson) interpolation in t,
// mu ~ p below the first level and mu ~ 1 / (1 - p) above the last; 0 first and 1 last.
void ExpandLevels(const float* muAtLevels, int quantiles, double* out);

}  // namespace emc::models::mott_data
