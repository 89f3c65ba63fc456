// Elastic scattering of electrons by one neutral atom, as a table: the total cross section and the
// angular distribution on a grid of kinetic energies. This is the form every elastic model of the
// research walk takes (Mott cross sections from partial waves, Browning's analytic fit, the screened
// Rutherford form), so the walk samples them all the same way and a test can compare them point by
// point.
//
// Angles are carried as mu = (1 - cos theta) / 2, from 0 (straight on) to 1 (straight back).
#pragma once

#include <vector>

#include "models/mott_data/mott_data.h"

namespace emc::models {

struct ElasticTable {
  int atomicNumber = 0;
  std::vector<double> energyKev;  // ascending, logarithmically spaced kinetic energies (keV)
  std::vector<double> totalNm2;   // total elastic cross section at each energy (nm^2 per atom)
  // The angular distribution in one of two forms. Quantiles (the analytic models): `quantiles` (>= 2)
  // points per energy, mu[e * quantiles + j] the mu at which the cumulative distribution at energy e
  // reaches j / (quantiles - 1), mu[e * quantiles] = 0 and mu[e * quantiles + quantiles - 1] = 1.
  int quantiles = 0;
  std::vector<double> mu;
  // Or level curves (the Mott tables; `quantiles` 0 and `mu` empty): per energy the interpolating
  // curve through the compiled levels of models/mott_data/mott_data.h, evaluated at u itself.
  std::vector<mott_data::LevelCurve> curves;
  // Per grid interval, ln(E[e + 1] / E[e]) and ln(total[e + 1] / total[e]): the logarithms the
  // interpolation in ln E needs, taken once (PrepareInterpolation; empty: taken at every call).
  std::vector<double> lnEnergyStep;
  std::vector<double> lnTotalStep;
};

// Fills `lnEnergyStep` and `lnTotalStep` of `table` from its grid (the interpolation then gives the same
// values, only without two logarithms a call). Every table factory calls it.
void PrepareInterpolation(ElasticTable& table);

// Total cross section at `energyKev` in nm^2: log-log interpolation on the grid, the end values held
// outside it.
double TotalCrossSectionNm2(const ElasticTable& table, double energyKev);

// The mu of one elastic event at `energyKev` from one uniform u in [0, 1): the inverse cumulative
// distribution at u of the two grid energies around `energyKev`, linear in ln E between them (the end
// energies held outside the grid). Always in [0, 1]. From quantiles: linear in u between them, but the
// last slice, from the last quantile below 1 up to mu = 1, follows the large-angle tail of screened
// Rutherford scattering, 1 - u = A (1 / mu - 1), through its first point instead of a straight line.
// From level curves: the curve at u (mott_data::CurveMu), no table of quantiles in between.
double SampleMu(const ElasticTable& table, double energyKev, double u);

}  // namespace emc::models
