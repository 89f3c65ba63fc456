#include <algorithm>
#include <cmath>
#include <cstddef>

#include "models/mott_data/mott_data.h"

namespace emc::models::mott_data {

LevelCurve MakeLevelCurve(const float* muAtLevels) {
  LevelCurve curve;
  // ln mu against the level coordinate (equally spaced): monotone cubic Hermite interpolation, each
  // inner slope the harmonic mean of the neighbouring secants (0 at an extremum), the end slopes the
  // end secants.
  double y[kLevels], delta[kLevels - 1];
  for (int j = 0; j < kLevels; ++j) y[j] = std::log(static_cast<double>(muAtLevels[j]));
  for (int j = 0; j + 1 < kLevels; ++j) delta[j] = y[j + 1] - y[j];
  for (int j = 0; j < kLevels; ++j) {
    double slope;
    if (j == 0) {
      slope = delta[0];
    } else if (j == kLevels - 1) {
      slope = delta[kLevels - 2];
    } else {
      slope = (delta[j - 1] * delta[j] <= 0) ? 0.0 : 2.0 / (1.0 / delta[j - 1] + 1.0 / delta[j]);
    }
    curve.knots[std::ptrdiff_t{2} * j] = y[j];
    curve.knots[std::ptrdiff_t{2} * j + 1] = slope;
  }
  curve.firstMu = muAtLevels[0];
  // A Rutherford tail through the last level: 1 - p = A (1 / mu - 1).
  const double last = muAtLevels[kLevels - 1];
  curve.tailA = (1 - kLastProbability) * last / (1 - last);
  return curve;
}

double CurveMeanMu(const LevelCurve& curve) {
  // Below the first level mu = mu_0 u / p_0; above the last, int a / (a + 1 - u) du from p_last to 1.
  double mean = 0.5 * curve.firstMu * kFirstProbability;
  mean += curve.tailA * std::log((curve.tailA + 1 - kLastProbability) / curve.tailA);
  // Gauss-Legendre nodes and weights on [-1, 1] (8 points: exact for polynomials of degree 15).
  constexpr double kNode[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                               0.9602898564975363};
  constexpr double kWeight[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                                 0.1012285362903763};
  const double scale = kLogitRange / std::sinh(kLevelStretch);
  for (int j = 0; j + 1 < kLevels; ++j) {
    for (int k = 0; k < 8; ++k) {
      const double node = (k < 4 ? -1.0 : 1.0) * kNode[k % 4];
      const double x = j + 0.5 * (1 + node);
      const double s = -1 + 2.0 * x / (kLevels - 1);
      const double t = scale * std::sinh(kLevelStretch * s);
      const double dtdx = scale * kLevelStretch * std::cosh(kLevelStretch * s) * (2.0 / (kLevels - 1));
      const double u = 1 / (1 + std::exp(-t));
      const double f = x - j;
      const double f2 = f * f, f3 = f2 * f;
      const double* kn = curve.knots + std::ptrdiff_t{2} * j;
      const double mu = std::exp((2 * f3 - 3 * f2 + 1) * kn[0] + (f3 - 2 * f2 + f) * kn[1] +
                                 (-2 * f3 + 3 * f2) * kn[2] + (f3 - f2) * kn[3]);
      mean += 0.5 * kWeight[k % 4] * mu * u * (1 - u) * dtdx;
    }
  }
  return mean;
}

void ExpandLevels(const float* muAtLevels, int rows, int quantiles, double* out) {
  for (int row = 0; row < rows; ++row) {
    const LevelCurve curve = MakeLevelCurve(muAtLevels + static_cast<std::ptrdiff_t>(row) * kLevels);
    double* mu = out + static_cast<std::ptrdiff_t>(row) * quantiles;
    mu[0] = 0;
    mu[quantiles - 1] = 1;
    for (int i = 1; i + 1 < quantiles; ++i) {
      const double u = static_cast<double>(i) / (quantiles - 1);
      mu[i] = std::clamp(CurveMu(curve, PlaceOf(u)), mu[i - 1], 1.0);
    }
  }
}

}  // namespace emc::models::mott_data
