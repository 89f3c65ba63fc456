#include "tools/mott/table.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "models/mott_data/mott_data.h"

namespace emc::tools::mott {

std::vector<double> EnergyGridKev() {
  std::vector<double> e(31);
  for (int i = 0; i < 31; ++i) e[i] = 0.05 * std::exp(std::log(6000.0) * i / 30.0);
  e.back() = 300.0;
  return e;
}

std::vector<double> AngularGrid() {
  std::vector<double> mu;
  for (int i = 0;; ++i) {
    const double m = 1e-9 * std::pow(10.0, i / 25.0);
    if (m >= 0.02 * (1 - 1e-9)) break;
    mu.push_back(m);
  }
  for (int i = 0; i <= 196; ++i) mu.push_back(0.02 + i * 0.005);
  mu.back() = 1.0;
  return mu;
}

namespace {

// int_m1^m2 D dmu for D = D1 (mu/m1)^s, and the same with one more power of mu.
double PowerIntegral(double m1, double m2, double d1, double d2, int extra) {
  if (!(d1 > 0) || !(d2 > 0)) return 0.5 * (d1 * std::pow(m1, extra) + d2 * std::pow(m2, extra)) * (m2 - m1);
  const double s = std::log(d2 / d1) / std::log(m2 / m1) + extra;
  const double base = d1 * std::pow(m1, extra) * m1;
  if (std::abs(s + 1) < 1e-9) return base * std::log(m2 / m1);
  return base * (std::pow(m2 / m1, s + 1) - 1) / (s + 1);
}

}  // namespace

std::vector<double> InverseCumulative(const std::vector<double>& mu, const std::vector<double>& dcs,
                                      const std::vector<double>& levels, double& total, double& transport) {
  const std::size_t n = mu.size();
  std::vector<double> cum(n);
  cum[0] = dcs[0] * mu[0];
  double first = dcs[0] * mu[0] * mu[0] / 2;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    cum[i + 1] = cum[i] + PowerIntegral(mu[i], mu[i + 1], dcs[i], dcs[i + 1], 0);
    first += PowerIntegral(mu[i], mu[i + 1], dcs[i], dcs[i + 1], 1);
  }
  total = 4 * kPi * cum.back();
  transport = 8 * kPi * first;
  std::vector<double> q(levels.size());
  std::size_t seg = 0;
  double previous = 0;
  for (std::size_t j = 0; j < levels.size(); ++j) {
    const double target = cum.back() * levels[j];
    double m;
    if (target <= cum[0]) {
      m = target / dcs[0];
    } else {
      while (seg + 2 < n && cum[seg + 1] < target) ++seg;
      const double m1 = mu[seg], m2 = mu[seg + 1], d1 = dcs[seg], d2 = dcs[seg + 1];
      const double rest = target - cum[seg];
      if (!(d1 > 0) || !(d2 > 0)) {
        m = m1 + (m2 - m1) * rest / (cum[seg + 1] - cum[seg]);
      } else {
        const double s = std::log(d2 / d1) / std::log(m2 / m1);
        m = (std::abs(s + 1) < 1e-9) ? m1 * std::exp(rest / (d1 * m1))
                                     : m1 * std::pow(1 + rest * (s + 1) / (d1 * m1), 1 / (s + 1));
      }
    }
    q[j] = std::clamp(m, previous, 1.0);
    previous = q[j];
  }
  return q;
}

std::vector<double> StoredLevels() {
  std::vector<double> p(models::mott_data::kLevels);
  for (int j = 0; j < models::mott_data::kLevels; ++j)
    p[j] = 1 / (1 + std::exp(-models::mott_data::LevelLogit(j)));
  return p;
}

std::vector<double> BornCrossSection(const Atom& atom, double energy, const std::vector<double>& mu) {
  // F(q) = int 4 pi r^2 rho(r) sin(qr) / (qr) dr, by Simpson's rule in ln r.
  const int n = 8000;
  const double lo = std::log(1e-6), hi = std::log(atom.OuterRadius());
  const double h = (hi - lo) / n;
  std::vector<double> r(n + 1), weight(n + 1);
  for (int i = 0; i <= n; ++i) {
    r[i] = std::exp(lo + i * h);
    const double w = (i == 0 || i == n) ? 1 : (i % 2 == 1 ? 4 : 2);
    weight[i] = w * h / 3 * 4 * kPi * r[i] * r[i] * r[i] * atom.Density(r[i]);
  }
  const double k = WaveNumber(energy), gamma = LorentzGamma(energy);
  const double beta2 = 1 - 1 / (gamma * gamma);
  std::vector<double> out(mu.size());
  for (std::size_t m = 0; m < mu.size(); ++m) {
    const double q = 2 * k * std::sqrt(mu[m]);
    double form = 0;
    for (int i = 0; i <= n; ++i) {
      const double x = q * r[i];
      form += weight[i] * (x < 1e-6 ? 1 - x * x / 6 : std::sin(x) / x);
    }
    const double f = 2 * gamma * (atom.AtomicNumber() - form) / (q * q);
    out[m] = f * f * (1 - beta2 * mu[m]);
  }
  return out;
}

EnergyPoint ComputeEnergyPoint(const Atom& atom, double energyKev, const TableOptions& options) {
  EnergyPoint out;
  out.energyKev = energyKev;
  const double energy = HartreeFromKev(energyKev);
  const AtomField field(atom, energy, options.exchange);
  const RadialField rV = [&field](double r) { return field(r); };
  const double outer = OuterRadius(rV, energy, atom.OuterRadius(), options.outerTolerance);
  const PhaseShifts shifts = ComputePhaseShifts(rV, energy, outer, options.phase);
  const std::vector<double> mu = AngularGrid();
  const std::vector<double> dcs = DifferentialCrossSection(shifts, mu);
  double total = 0, transport = 0;
  out.mu = InverseCumulative(mu, dcs, StoredLevels(), total, transport);
  const double area = kBohrNm * kBohrNm;
  out.totalNm2 = total * area;
  out.transportNm2 = transport * area;
  out.opticalTotalNm2 = TotalCrossSection(shifts) * area;
  out.exactWaves = shifts.exactWaves;
  out.partialWaves = static_cast<int>(shifts.minus.size());
  out.eikonalMismatch = shifts.eikonalMismatch;
  out.meshError = shifts.meshError;
  out.lastPhase = shifts.lastPhase;
  out.outerRadius = outer;
  // The check of what the walk samples: the curve through the stored levels as compiled (float).
  std::vector<float> stored(out.mu.begin(), out.mu.end());
  const double exact = transport / (2 * total);
  out.meanMuError =
      (models::mott_data::CurveMeanMu(models::mott_data::MakeLevelCurve(stored.data())) - exact) / exact;
  return out;
}

namespace {

std::string Doubles(const std::vector<double>& v, const char* format, int perLine) {
  std::string s;
  char buf[64];
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::snprintf(buf, sizeof buf, format, v[i]);
    s += (i % perLine == 0) ? "\n    " : " ";
    s += buf;
    s += ",";
  }
  return s;
}

const char* ModelText(const TableOptions& o) {
  if (o.model == AtomModel::Dhfs) {
    return o.exchange ? "DHFS analytic screening, uniform nucleus, Furness-McCarthy exchange"
                      : "DHFS analytic screening, uniform nucleus, no exchange";
  }
  return o.exchange ? "Dirac-Fock density, uniform nucleus, Furness-McCarthy exchange"
                    : "Dirac-Fock density, uniform nucleus, no exchange";
}

}  // namespace

std::string ElementSource(const ElementTable& table, const TableOptions& options) {
  const int z = table.atomicNumber;
  char name[16];
  std::snprintf(name, sizeof name, "kZ%03d", z);
  std::vector<double> total, transport, mu;
  std::vector<double> waves, exact;
  double optical = 0, meanMu = 0, eikonal = 0, mesh = 0;
  for (const EnergyPoint& p : table.points) {
    total.push_back(p.totalNm2);
    transport.push_back(p.transportNm2);
    waves.push_back(p.partialWaves);
    exact.push_back(p.exactWaves);
    mu.insert(mu.end(), p.mu.begin(), p.mu.end());
    optical = std::max(optical, std::abs(p.totalNm2 / p.opticalTotalNm2 - 1));
    meanMu = std::max(meanMu, std::abs(p.meanMuError));
    eikonal = std::max(eikonal, p.eikonalMismatch);
    mesh = std::max(mesh, p.meshError);
  }
  std::ostringstream s;
  s << "// Generated by tools/mott (mott_tables); do not edit. Mott elastic cross sections of "
    << ElementSymbol(z) << " (Z = " << z << "):\n// Dirac partial waves in the potential of the "
    << ModelText(options) << ".\n";
  s << "#include \"models/mott_data/mott_data.h\"\n\nnamespace emc::models::mott_data {\n\nnamespace {\n\n";
  s << "// clang-format off\n";
  s << "constexpr double kTotalNm2[] = {" << Doubles(total, "%.9e", 4) << "\n};\n";
  s << "constexpr double kTransportNm2[] = {" << Doubles(transport, "%.9e", 4) << "\n};\n";
  s << "constexpr int kPartialWaves[] = {" << Doubles(waves, "%.0f", 10) << "\n};\n";
  s << "constexpr int kExactPartialWaves[] = {" << Doubles(exact, "%.0f", 10) << "\n};\n";
  std::string muText;
  char buf[48];
  for (std::size_t i = 0; i < mu.size(); ++i) {
    if (i % models::mott_data::kLevels == 0) {
      char label[48];
      std::snprintf(label, sizeof label, "\n    // %g keV",
                    table.points[i / models::mott_data::kLevels].energyKev);
      muText += label;
    }
    std::snprintf(buf, sizeof buf, "%.5ef,", mu[i]);
    muText += (i % models::mott_data::kLevels % 8 == 0) ? "\n    " : " ";
    muText += buf;
  }
  s << "constexpr float kMu[] = {" << muText << "\n};\n";
  s << "\n}  // namespace\n\n";
  char checks[256];
  std::snprintf(checks, sizeof checks, "%.3e, %.3e, %.3e, %.3e", optical, meanMu, eikonal, mesh);
  s << "extern const RawTable " << name << ";\nconst RawTable " << name << " = {" << z
    << ", kTotalNm2, kTransportNm2, kPartialWaves, kExactPartialWaves, kMu, " << checks
    << "};\n// clang-format on\n\n";
  s << "}  // namespace emc::models::mott_data\n";
  return s.str();
}

std::string IndexSource(const std::vector<int>& elements, const TableOptions& options) {
  std::ostringstream s;
  s << "// Generated by tools/mott (mott_tables); do not edit. The elements with a Mott table.\n";
  s << "#include \"models/mott_data/mott_data.h\"\n\nnamespace emc::models::mott_data {\n\n";
  char name[16];
  for (int z : elements) {
    std::snprintf(name, sizeof name, "kZ%03d", z);
    s << "extern const RawTable " << name << ";\n";
  }
  s << "\nconst char* const kPotential = \"" << ModelText(options) << "\";\n\n";
  s << "// clang-format off\n";
  s << "const double kEnergyKev[kEnergies] = {" << Doubles(EnergyGridKev(), "%.17g", 4) << "\n};\n\n";
  s << "const RawTable* const kTables[93] = {\n    nullptr,";
  for (int z = 1; z <= 92; ++z) {
    const bool have = std::find(elements.begin(), elements.end(), z) != elements.end();
    std::snprintf(name, sizeof name, "&kZ%03d", z);
    s << ((z % 8 == 0) ? "\n    " : " ") << (have ? name : "nullptr") << ",";
  }
  s << "\n};\n// clang-format on\n\n}  // namespace emc::models::mott_data\n";
  return s.str();
}

std::string Summary(const ElementTable& table) {
  double optical = 0, meanMu = 0, meanMuLow = 0, eikonal = 0, mesh = 0;
  int waves = 0, exact = 0;
  for (const EnergyPoint& p : table.points) {
    optical = std::max(optical, std::abs(p.totalNm2 / p.opticalTotalNm2 - 1));
    meanMu = std::max(meanMu, std::abs(p.meanMuError));
    if (p.energyKev <= 30.001) meanMuLow = std::max(meanMuLow, std::abs(p.meanMuError));
    eikonal = std::max(eikonal, p.eikonalMismatch);
    mesh = std::max(mesh, p.meshError);
    waves = std::max(waves, p.partialWaves);
    exact = std::max(exact, p.exactWaves);
  }
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "Z %2d %-2s  partial waves <= %5d (radial <= %5d)  |sigma/optical - 1| <= %.1e  "
                "|<mu> sampled / exact - 1| <= %.1e (%.1e to 30 keV)  eikonal switch <= %.1e  mesh <= %.1e",
                table.atomicNumber, ElementSymbol(table.atomicNumber), waves, exact, optical, meanMu,
                meanMuLow, eikonal, mesh);
  return buf;
}

}  // namespace emc::tools::mott
