// Two analytic elastic models of any element, as ElasticTable (models/elastic_table.h): the screened
// Rutherford form and Browning's empirical fit to Mott cross sections. Both are tabulated on the same
// grid, 50 eV to 300 keV, so the walk samples them exactly as it samples the partial-wave tables.
#pragma once

#include "models/elastic_table.h"

namespace emc::models {

// The grid of the analytic tables: kAnalyticEnergies energies from 0.05 to 300 keV, logarithmically
// spaced, and kAnalyticQuantiles points of the cumulative angular distribution per energy. The quantiles
// are sampled linearly in u, which spreads the last slice of probability evenly up to mu = 1; with 8192
// slices the transport cross section of carbon at 30 keV (screening parameter 2e-4) is off by 0.3 %,
// with 2048 by 4 %.
inline constexpr int kAnalyticEnergies = 61;
inline constexpr int kAnalyticQuantiles = 8193;
inline constexpr double kAnalyticLowestKev = 0.05;
inline constexpr double kAnalyticHighestKev = 300.0;

// Screened Rutherford cross sections with the screening parameter of Nigam, Sundaresan and Wu (Phys.
// Rev. 115 (1959) 491) in the form of Bishop and of Joy ("Monte Carlo Modeling for Electron
// Microscopy and Microanalysis", 1995, eq. 3.2-3.4), E in keV:
//   alpha = 3.4e-3 Z^0.67 / E,
//   sigma = 5.21e-21 (Z^2 / E^2) (4 pi / (alpha (1 + alpha))) ((E + 511) / (E + 1024))^2  cm^2,
//   F(mu) = (1 + alpha) mu / (alpha + mu)  (the cumulative distribution of mu = (1 - cos theta) / 2).
// `atomicNumber` 1 to 92.
ElasticTable ScreenedRutherfordTable(int atomicNumber);

// Browning's empirical fit to Mott cross sections (R. Browning, T. Z. Li, B. Chui, J. Ye, R. F. W.
// Pease, Z. Czyzewski and D. C. Joy, J. Appl. Phys. 76 (1994) 2016; Scanning 17 (1995) 250), made
// for 0.1 to 30 keV, E in keV:
//   sigma = 3.0e-18 Z^1.7 / (E + 0.005 Z^1.7 E^0.5 + 0.0007 Z^2 / E^0.5)  cm^2,
//   a share p = R / (1 + R), R = 300 E^(1 - Z / 2000) / Z + Z^3 / (3e5 E), scatters by the screened
//   Rutherford form with alpha = 7e-3 / E, the rest isotropically:
//   F(mu) = p (1 + alpha) mu / (alpha + mu) + (1 - p) mu.
ElasticTable BrowningTable(int atomicNumber);

// The tables above, each made once per element and kept for the life of the process (thread-safe).
const ElasticTable& CachedScreenedRutherfordTable(int atomicNumber);
const ElasticTable& CachedBrowningTable(int atomicNumber);

}  // namespace emc::models
