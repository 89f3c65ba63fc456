#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "models/mott_data/mott_data.h"

namespace emc::models::mott_data {

namespace {

// Where point i of a sampling table falls among the levels: below the first, above the last, or
// between levels j and j + 1 with the cubic Hermite weights of its position there. The same for every
// row, so it is worked out once a call.
struct Point {
  int region = 0;  // -1 below the first level, 1 above the last, 0 between levels
  int j = 0;
  double h00 = 0, h10 = 0, h01 = 0, h11 = 0;  // weights of y_j, slope_j, y_j+1, slope_j+1
  double u = 0;
};

}  // namespace

void ExpandLevels(const float* muAtLevels, int rows, int quantiles, double* out) {
  const double tFirst = LevelLogit(0), tLast = LevelLogit(kLevels - 1);
  const double pFirst = 1 / (1 + std::exp(-tFirst)), pLast = 1 / (1 + std::exp(-tLast));
  std::vector<Point> points(quantiles);
  for (int i = 1; i + 1 < quantiles; ++i) {
    Point& p = points[i];
    p.u = static_cast<double>(i) / (quantiles - 1);
    const double t = std::log(p.u / (1 - p.u));
    if (t <= tFirst) {
      p.region = -1;
    } else if (t >= tLast) {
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
  }
  for (int row = 0; row < rows; ++row) {
    const float* levels = muAtLevels + static_cast<std::ptrdiff_t>(row) * kLevels;
    double* mu = out + static_cast<std::ptrdiff_t>(row) * quantiles;
    // ln mu against the level coordinate (equally spaced): monotone cubic Hermite interpolation.
    double y[kLevels], slope[kLevels], delta[kLevels - 1];
    for (int j = 0; j < kLevels; ++j) y[j] = std::log(static_cast<double>(levels[j]));
    for (int j = 0; j + 1 < kLevels; ++j) delta[j] = y[j + 1] - y[j];
    slope[0] = delta[0];
    slope[kLevels - 1] = delta[kLevels - 2];
    for (int j = 1; j + 1 < kLevels; ++j) {
      slope[j] = (delta[j - 1] * delta[j] <= 0) ? 0.0 : 2.0 / (1.0 / delta[j - 1] + 1.0 / delta[j]);
    }
    // A Rutherford tail through the last level: 1 - p = A (1 / mu - 1).
    const double last = levels[kLevels - 1];
    const double a = (1 - pLast) * last / (1 - last);
    mu[0] = 0;
    mu[quantiles - 1] = 1;
    for (int i = 1; i + 1 < quantiles; ++i) {
      const Point& p = points[i];
      double m;
      if (p.region < 0) {
        m = levels[0] * (p.u / pFirst);
      } else if (p.region > 0) {
        m = a / (a + (1 - p.u));
      } else {
        const int j = p.j;
        m = std::exp(p.h00 * y[j] + p.h10 * slope[j] + p.h01 * y[j + 1] + p.h11 * slope[j + 1]);
      }
      mu[i] = std::clamp(m, mu[i - 1], 1.0);
    }
  }
}

}  // namespace emc::models::mott_data
