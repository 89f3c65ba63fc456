#include "models/elastic_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

#include "models/analytic_elastic.h"

namespace emc::models {
namespace {

// The grid interval [e, e + 1] around `energyKev` and the weight w of e + 1 in ln E; the end
// intervals with w held at 0 or 1 outside the grid.
struct GridPoint {
  std::size_t e = 0;
  double w = 0.0;
};

GridPoint Locate(const ElasticTable& table, double energyKev) {
  const std::vector<double>& energies = table.energyKev;
  const std::size_t n = energies.size();
  if (n < 2 || energyKev <= energies.front()) return {0, 0.0};
  if (energyKev >= energies.back()) return {n - 2, 1.0};
  const auto above = std::upper_bound(energies.begin(), energies.end(), energyKev);
  const auto e = static_cast<std::size_t>(above - energies.begin()) - 1;
  const double step =
      table.lnEnergyStep.empty() ? std::log(energies[e + 1] / energies[e]) : table.lnEnergyStep[e];
  const double w = std::log(energyKev / energies[e]) / step;
  return {e, w};
}

ElasticTable EmptyTable(int atomicNumber) {
  ElasticTable table;
  table.atomicNumber = atomicNumber;
  table.quantiles = kAnalyticQuantiles;
  const double step = std::log(kAnalyticHighestKev / kAnalyticLowestKev) / (kAnalyticEnergies - 1);
  for (int e = 0; e < kAnalyticEnergies; ++e) {
    table.energyKev.push_back(e + 1 == kAnalyticEnergies ? kAnalyticHighestKev
                                                         : kAnalyticLowestKev * std::exp(step * e));
  }
  table.totalNm2.reserve(kAnalyticEnergies);
  table.mu.reserve(static_cast<std::size_t>(kAnalyticEnergies) * kAnalyticQuantiles);
  return table;
}

constexpr double kCm2ToNm2 = 1e14;

// The mu at which p (1 + alpha) mu / (alpha + mu) + (1 - p) mu = u: the root in [0, 1] of
// (1 - p) mu^2 + (p + alpha - u) mu - u alpha = 0, in the form that loses no digits.
double MixtureQuantile(double p, double alpha, double u) {
  const double a = 1 - p;
  const double b = p + alpha - u;
  const double c = u * alpha;
  if (a == 0.0) return c / b;
  const double root = std::sqrt(b * b + 4 * a * c);
  const double mu = b >= 0.0 ? 2 * c / (b + root) : (root - b) / (2 * a);
  return std::clamp(mu, 0.0, 1.0);
}

void AddQuantiles(ElasticTable& table, double p, double alpha) {
  const int q = table.quantiles;
  for (int j = 0; j < q; ++j) {
    const double u = static_cast<double>(j) / (q - 1);
    table.mu.push_back(j == 0 ? 0.0 : (j + 1 == q ? 1.0 : MixtureQuantile(p, alpha, u)));
  }
}

template <ElasticTable (*Make)(int)>
const ElasticTable& Cached(int atomicNumber) {
  static std::array<std::unique_ptr<const ElasticTable>, 92> tables;
  static std::array<std::once_flag, 92> made;
  const auto i = static_cast<std::size_t>(atomicNumber - 1);
  std::call_once(made.at(i), [&] { tables[i] = std::make_unique<const ElasticTable>(Make(atomicNumber)); });
  return *tables[i];
}

// The mu at fraction f of slice j of one energy's quantiles `row` (row[0], row[1] the slice's ends). The
// last slice, which ends at mu = 1 and holds the large-angle tail, follows the screened Rutherford tail
// 1 - u = A (1 / mu - 1) through its first point, as every elastic cross section does at large angles
// far better than a straight line in u (which spreads that slice evenly up to mu = 1 and puts 4 % too
// much into the transport cross section of carbon at 30 keV with 2048 slices, 13 % at 300 keV with
// 8192); every other slice is linear in u.
double SliceMu(const double* row, bool last, double f, double sliceWidth) {
  if (last && row[1] == 1.0 && row[0] > 0.0 && row[0] < 1.0) {
    const double a = sliceWidth * row[0] / (1 - row[0]);
    return a / (a + sliceWidth * (1 - f));
  }
  return row[0] + f * (row[1] - row[0]);
}

}  // namespace

void PrepareInterpolation(ElasticTable& table) {
  table.lnEnergyStep.clear();
  table.lnTotalStep.clear();
  for (std::size_t e = 0; e + 1 < table.energyKev.size(); ++e) {
    table.lnEnergyStep.push_back(std::log(table.energyKev[e + 1] / table.energyKev[e]));
    table.lnTotalStep.push_back(std::log(table.totalNm2[e + 1] / table.totalNm2[e]));
  }
}

double TotalCrossSectionNm2(const ElasticTable& table, double energyKev) {
  const GridPoint g = Locate(table, energyKev);
  if (table.totalNm2.size() < 2) return table.totalNm2.empty() ? 0.0 : table.totalNm2.front();
  const double low = table.totalNm2[g.e];
  if (!table.lnTotalStep.empty()) return low * std::exp(g.w * table.lnTotalStep[g.e]);
  const double high = table.totalNm2[g.e + 1];
  return low * std::exp(g.w * std::log(high / low));
}

double SampleMu(const ElasticTable& table, double energyKev, double u) {
  const GridPoint g = Locate(table, energyKev);
  if (!table.curves.empty()) {
    if (!(u > 0.0)) return 0.0;
    if (u >= 1.0) return 1.0;
    // One place of u among the levels serves both energies.
    const mott_data::LevelPlace place = mott_data::PlaceOf(u);
    const double lower = mott_data::CurveMu(table.curves[g.e], place);
    if (table.curves.size() < 2) return std::clamp(lower, 0.0, 1.0);
    const double upper = mott_data::CurveMu(table.curves[g.e + 1], place);
    return std::clamp(lower + g.w * (upper - lower), 0.0, 1.0);
  }
  const auto q = static_cast<std::size_t>(table.quantiles);
  const double t = std::clamp(u, 0.0, 1.0) * static_cast<double>(q - 1);
  const auto j = std::min(static_cast<std::size_t>(t), q - 2);
  const double f = t - static_cast<double>(j);
  const bool last = j == q - 2;
  const double width = 1.0 / static_cast<double>(q - 1);
  const double* row = table.mu.data() + g.e * q + j;
  const double lower = SliceMu(row, last, f, width);
  if (table.energyKev.size() < 2) return std::clamp(lower, 0.0, 1.0);
  const double upper = SliceMu(row + q, last, f, width);
  return std::clamp(lower + g.w * (upper - lower), 0.0, 1.0);
}

ElasticTable ScreenedRutherfordTable(int atomicNumber) {
  ElasticTable table = EmptyTable(atomicNumber);
  const double z = atomicNumber;
  for (const double e : table.energyKev) {
    const double alpha = 3.4e-3 * std::pow(z, 0.67) / e;
    const double relativistic = (e + 511) / (e + 1024);
    const double sigma = 5.21e-21 * (z * z / (e * e)) * (4 * std::numbers::pi / (alpha * (1 + alpha))) *
                         (relativistic * relativistic);
    table.totalNm2.push_back(sigma * kCm2ToNm2);
    AddQuantiles(table, 1.0, alpha);
  }
  PrepareInterpolation(table);
  return table;
}

ElasticTable BrowningTable(int atomicNumber) {
  ElasticTable table = EmptyTable(atomicNumber);
  const double z = atomicNumber;
  const double z17 = std::pow(z, 1.7);
  for (const double e : table.energyKev) {
    const double sigma = 3.0e-18 * z17 / (e + 0.005 * z17 * std::sqrt(e) + 0.0007 * z * z / std::sqrt(e));
    table.totalNm2.push_back(sigma * kCm2ToNm2);
    const double r = 300 * std::pow(e, 1 - z / 2000) / z + z * z * z / (3e5 * e);
    AddQuantiles(table, r / (1 + r), 7e-3 / e);
  }
  PrepareInterpolation(table);
  return table;
}

const ElasticTable& CachedScreenedRutherfordTable(int atomicNumber) {
  return Cached<ScreenedRutherfordTable>(atomicNumber);
}

const ElasticTable& CachedBrowningTable(int atomicNumber) {
  return Cached<BrowningTable>(atomicNumber);
}

}  // namespace emc::models
