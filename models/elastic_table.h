// Elastic scattering of electrons by one neutral atom, as a table: the total cross section and the
// angular distribution on a grid of kinetic energies. This is the form every elastic model of the
// research walk takes (Mott cross sections from partial waves, Browning's analytic fit, the screened
// Rutherford form), so the walk samples them all the same way and a test can compare them point by
// point.
//
// Angles are carried as mu = (1 - cos theta) / 2, from 0 (straight on) to 1 (straight back).
#pragma once

#include <vector>

namespace emc::models {

struct ElasticTable {
  int atomicNumber = 0;
  std::vector<double> energyKev;  // ascending, logarithmically spaced kinetic energies (keV)
  std::vector<double> totalNm2;   // total elastic cross section at each energy (nm^2 per atom)
  int quantiles = 0;              // points of the cumulative angular distribution per energy (>= 2)
  // mu[e * quantiles + j]: the mu at which the cumulative distribution at energy e reaches
  // j / (quantiles - 1); mu[e * quantiles] = 0 and mu[e * quantiles + quantiles - 1] = 1.
  std::vector<double> mu;
};

// Total cross section at `energyKev` in nm^2: log-log interpolation on the grid, the end values held
// outside it.
double TotalCrossSectionNm2(const ElasticTable& table, double energyKev);

// The mu of one elastic event at `energyKev` from one uniform u in [0, 1): the inverse cumulative
// distribution, linear in u between quantiles and linear in ln E between the two grid energies around
// `energyKev` (the end energies held outside the grid). Always in [0, 1]. The last slice, from the
// last quantile below 1 up to mu = 1, follows the large-angle tail of screened Rutherford scattering,
// 1 - u = A (1 / mu - 1), through its first point instead of a straight line.
double SampleMu(const ElasticTable& table, double energyKev, double u);

}  // namespace emc::models
