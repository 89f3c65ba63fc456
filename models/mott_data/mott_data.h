// The compiled form of the Mott tables (generated files mott_z*.cpp and mott_index.cpp in this folder;
// see models/mott_tables.h for their use).
//
// The angular distribution of each energy is kept as the mu at kLevels cumulative probabilities
// p_j = 1 / (1 + exp(-t_j)), the logits t_j = A sinh(B s_j) for s_j equally spaced in [-1, 1]: fine steps
// in p where most of the probability is (the middle), coarser ones far out in both tails, where ln mu
// is nearly linear in t (mu ~ p where the forward peak is flat, mu ~ 1 / (1 - p) in the Rutherford
// tail). A sinh(B) = kLogitRange: 1 - p reaches 7.5e-5, below the last step of the sampling table.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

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
// Level j + f (0 <= f < 1) at logit t: the inverse of LevelLogit. The inverse sinh is written out,
// asinh(y) = sign(y) ln(|y| + sqrt(y^2 + 1)) (exact to a few units of 1e-16 in s, which is all the
// level coordinate needs), because the sampling takes it at every elastic event and std::asinh costs
// twice as much.
inline double LevelAt(double t) {
  const double y = t * std::sinh(kLevelStretch) / kLogitRange;
  const double a = std::abs(y);
  const double asinh = std::log(a + std::sqrt(a * a + 1));
  const double s = (y < 0 ? -asinh : asinh) / kLevelStretch;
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

// The sampling curve of one energy: ln mu against the level coordinate x (level j at x = j), a monotone
// cubic Hermite (Fritsch-Carlson) interpolation through the kLevels stored levels, mu ~ p below the
// first level and the Rutherford tail 1 - p = A (1 / mu - 1) through the last one above it. 1.5 KB an
// energy; mu at a cumulative probability u is evaluated from it directly (CurveMu).
struct LevelCurve {
  double knots[2 * kLevels] = {};  // at level j: ln mu (2 j) and its slope d ln mu / dx (2 j + 1)
  double firstMu = 0;              // mu at the first level (the line mu = firstMu u / p_0 below it)
  double tailA = 0;                // A of the tail above the last level
};

// The curve through `muAtLevels` (kLevels values, rising).
LevelCurve MakeLevelCurve(const float* muAtLevels);

// Where a cumulative probability u falls among the levels: below the first (region -1), above the
// last (region 1), or between levels j and j + 1 with the cubic Hermite weights of its place there.
// The same for every energy and element, so one place serves the two energies around E.
struct LevelPlace {
  int region = 0;
  int j = 0;
  double h00 = 0, h10 = 0, h01 = 0, h11 = 0;  // weights of y_j, slope_j, y_j+1, slope_j+1
  double u = 0;
};

// The logits and cumulative probabilities of the first and the last level.
inline const double kFirstLogit = LevelLogit(0);
inline const double kLastLogit = LevelLogit(kLevels - 1);
inline const double kFirstProbability = 1 / (1 + std::exp(-kFirstLogit));
inline const double kLastProbability = 1 / (1 + std::exp(-kLastLogit));

// The place of u in (0, 1): its logit t = ln(u / (1 - u)), then the level coordinate LevelAt(t).
inline LevelPlace PlaceOf(double u) {
  LevelPlace p;
  p.u = u;
  const double t = std::log(u / (1 - u));
  if (t <= kFirstLogit) {
    p.region = -1;
  } else if (t >= kLastLogit) {
    p.region = 1;
  } else {
    const double x = LevelAt(t);
    p.j = std::clamp(static_cast<int>(x), 0, kLevels - 2);
    const double s = x - p.j;
    const double s2 = s * s, s3 = s2 * s;
    p.h00 = 2 * s3 - 3 * s2 + 1;
    p.h10 = s3 - 2 * s2 + s;
    p.h01 = -2 * s3 + 3 * s2;
    p.h11 = s3 - s2;
  }
  return p;
}

// mu of `curve` at place `p` (not clamped; the curve lies in (0, 1) for u in (0, 1)).
inline double CurveMu(const LevelCurve& curve, const LevelPlace& p) {
  if (p.region < 0) return curve.firstMu * (p.u / kFirstProbability);
  if (p.region > 0) return curve.tailA / (curve.tailA + (1 - p.u));
  const double* k = curve.knots + std::ptrdiff_t{2} * p.j;
  return std::exp(p.h00 * k[0] + p.h10 * k[1] + p.h01 * k[2] + p.h11 * k[3]);
}

// The mean of mu over u in [0, 1] of `curve`: the two tails in closed form, the levels between by
// 8-point Gauss-Legendre in x on every interval (du = u (1 - u) dt/dx dx).
double CurveMeanMu(const LevelCurve& curve);

// The `quantiles` values of mu at the cumulative probabilities j / (quantiles - 1) of each of `rows`
// energies, from their kLevels values each (`muAtLevels`, row after row), into `out` (rows x quantiles):
// the curve of MakeLevelCurve at those points, 0 first and 1 last, each at least the one before.
void ExpandLevels(const float* muAtLevels, int rows, int quantiles, double* out);

}  // namespace emc::models::mott_data
