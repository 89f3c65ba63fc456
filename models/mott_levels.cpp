#include <algorithm>
#include <cmath>

#include "models/mott_data/mott_data.h"

namespace emc::models::mott_data {

void ExpandLevels(const float* muAtLevels, int quantiles, double* out) {
  // ln mu against the level coordinate (equally spaced): monotone cubic Hermite interpolation.
  double y[kLevels], slope[kLevels], delta[kLevels - 1];
  for (int j = 0; j < kLevels; ++j) y[j] = std::log(static_cast<double>(muAtLevels[j]));
  for (int j = 0; j + 1 < kLevels; ++j) delta[j] = y[j + 1] - y[j];
  slope[0] = delta[0];
  slope[kLevels - 1] = delta[kLevels - 2];
  for (int j = 1; j + 1 < kLevels; ++j) {
    slope[j] = (delta[j - 1] * delta[j] <= 0) ? 0.0 : 2.0 / (1.0 / delta[j - 1] + 1.0 / delta[j]);
  }
  const double tFirst = LevelLogit(0), tLast = LevelLogit(kLevels - 1);
  const double pFirst = 1 / (1 + std::exp(-tFirst)), pLast = 1 / (1 + std::exp(-tLast));
  out[0] = 0;
  out[quantiles - 1] = 1;
  for (int i = 1; i + 1 < quantiles; ++i) {
    const double u = static_cast<double>(i) / (quantiles - 1);
    const double t = std::log(u / (1 - u));
    double mu;
    if (t <= tFirst) {
      mu = muAtLevels[0] * (u / pFirst);
    } else if (t >= tLast) {
      // A Rutherford tail through the last level: 1 - p = A (1 / mu - 1).
      const double last = muAtLevels[kLevels - 1];
      const double a = (1 - pLast) * last / (1 - last);
      mu = a / (a + (1 - u));
    } else {
      const double x = LevelAt(t);
      const int j = std::clamp(static_cast<int>(x), 0, kLevels - 2);
      const double s = x - j;
      const double s2 = s * s, s3 = s2 * s;
      const double value = (2 * s3 - 3 * s2 + 1) * y[j] + (s3 - 2 * s2 + s) * slope[j] +
                           (-2 * s3 + 3 * s2) * y[j + 1] + (s3 - s2) * slope[j + 1];
      mu = std::exp(value);
    }
    out[i] = std::clamp(mu, out[i - 1], 1.0);
  }
}

}  // namespace emc::models::mott_data
