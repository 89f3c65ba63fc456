// Statistics for tests that compare two Monte Carlo runs by their histograms.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace emc::testing {

// The upper tail Q(a, x) of the regularised incomplete gamma function (series below a + 1, else the
// continued fraction; Numerical Recipes, 6.2), for the p-value of a chi-squared statistic.
inline double UpperGamma(double a, double x) {
  if (x <= 0.0) return 1.0;
  const double logPrefix = -x + a * std::log(x) - std::lgamma(a);
  if (x < a + 1) {
    double term = 1 / a;
    double sum = term;
    for (int n = 1; n < 10000 && std::fabs(term) > std::fabs(sum) * 1e-16; ++n) {
      term *= x / (a + n);
      sum += term;
    }
    return 1 - sum * std::exp(logPrefix);
  }
  double b = x + 1 - a;
  double c = 1e300;
  double d = 1 / b;
  double h = d;
  for (int i = 1; i < 10000; ++i) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    d = std::fabs(d) < 1e-300 ? 1e-300 : d;
    c = b + an / c;
    c = std::fabs(c) < 1e-300 ? 1e-300 : c;
    d = 1 / d;
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1) < 1e-16) break;
  }
  return std::exp(logPrefix) * h;
}

// The p-value of the two-sample chi-squared test of two histograms with equal totals.
inline double TwoSampleP(const std::vector<double>& r, const std::vector<double>& s) {
  double chi2 = 0;
  int bins = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] + s[i] == 0) continue;
    chi2 += (r[i] - s[i]) * (r[i] - s[i]) / (r[i] + s[i]);
    ++bins;
  }
  return bins > 1 ? UpperGamma((bins - 1) / 2.0, chi2 / 2) : 1.0;
}

}  // namespace emc::testing
