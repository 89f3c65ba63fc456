// The compiled form of the Mott tables (generated files mott_z*.cpp and mott_index.cpp in this folder;
// see models/mott_tables.h for their use).
//
// The angular distribution of each energy is kept as the mu at kLevels cumulative probabilities
// p_j = 1 / (1 + exp(-t_j)), the logits t_j = A sinh(B s_j) for s_j equally spaced in [-1, 1]: fine steps
// in p where most of the probability is (the middle), coarser ones far out in both tails, where ln mu
// is nearly linear in t (mu ~ p where the forward peak is flat, mu ~ 1 / (1 - p) in the Rutherford
// tail). A sinh(B) = kLogitRange: 1 - p reaches 7.5e-5, below the last step of the sampling table.
#pragma once

#include <cmath>

namespace emc::models::mott_data {

inline constexpr int kEnergies = 31;
inline constexpr int kLevels = 94;
inline constexpr double kLogitRange = 9.5;
inline constexpr double kLevelStretch = 2.6;  // B

// Logit t_j of level j.
inline double LevelLogit(int j) {
  const double s = -1 + 2.0 * j / (kLevels - 1);
  return kLogitRange / std::sinh(kLevelStretch) * std::sinh(kLevelStretch * s);
}
// Level j + f (0 <= f < 1) at logit t: the inverse of LevelLogit.
inline double LevelAt(double t) {
  const double s = std::asinh(t * std::sinh(kLevelStretch) / kLogitRange) / kLevelStretch;
  return (s + 1) * (kLevels - 1) / 2;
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

// The `quantiles` values of mu at the cumulative probabilities j / (quantiles - 1) of each of `rows`
// energies, from their kLevels values each (`muAtLevels`, row after row), into `out` (rows x quantiles):
// ln mu by monotone cubic (Fritsch-Carlson) interpolation in the level coordinate s, mu ~ p below the
// first level and a Rutherford tail, 1 - p = A (1 / mu - 1), above the last; 0 first and 1 last.
void ExpandLevels(const float* muAtLevels, int rows, int quantiles, double* out);

}  // namespace emc::models::mott_data
