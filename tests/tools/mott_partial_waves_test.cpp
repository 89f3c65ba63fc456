// The partial-wave tool against the cases where the answer is known: the bare point nucleus (the exact
// Mott series, McKinley-Feshbach at low Z), the Born limit of the atom at high energy and small angles,
// the convergence of the series and of the mesh, and the committed tables against a regeneration.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/mott_data/mott_data.h"
#include "tools/mott/atom.h"
#include "tools/mott/partial_waves.h"
#include "tools/mott/table.h"

namespace emc::tools::mott {
namespace {

const std::string kData = std::string(EMC_SOURCE_DIR) + "/third_party/atomic";

// mu of 30, 60, 90, 120, 150 and 180 degrees.
std::vector<double> LargeAngles() {
  std::vector<double> mu;
  for (double deg : {30.0, 60.0, 90.0, 120.0, 150.0, 180.0})
    mu.push_back((1 - std::cos(deg * kPi / 180)) / 2);
  return mu;
}

std::vector<double> MottRatios(int z, double energy, const std::vector<double>& mu) {
  const PhaseShifts coulomb = CoulombPhaseShifts(z, energy, 2000);
  std::vector<double> r = ReducedSeriesCrossSection(coulomb, mu, 2);
  for (std::size_t i = 0; i < mu.size(); ++i) r[i] /= RutherfordCrossSection(z, energy, mu[i]);
  return r;
}

struct LowZCase {
  int z;
  double energyKev;
};

class PointNucleusLowZ : public testing::TestWithParam<LowZCase> {};

// The exact Mott series of a point nucleus agrees with McKinley and Feshbach's expansion to its order,
// (Z alpha)^2; the beta^2 sin^2 term is the spin amplitude g, the pi Z alpha beta term the interference.
TEST_P(PointNucleusLowZ, ExactMottRatioIsMcKinleyFeshbachToOrderZAlphaSquared) {
  const auto [z, energyKev] = GetParam();
  const double energy = HartreeFromKev(energyKev);
  const std::vector<double> mu = LargeAngles();
  const std::vector<double> exact = MottRatios(z, energy, mu);
  const double za = z / kSpeedOfLight;
  for (std::size_t i = 0; i < mu.size(); ++i) {
    EXPECT_NEAR(exact[i], McKinleyFeshbachRatio(z, energy, mu[i]), 3 * za * za + 1e-4) << "mu " << mu[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PointNucleusLowZ,
                         testing::Values(LowZCase{1, 1}, LowZCase{1, 300}, LowZCase{2, 30}, LowZCase{6, 1},
                                         LowZCase{6, 30}, LowZCase{6, 300}),
                         [](const testing::TestParamInfo<LowZCase>& param) {
                           return "Z" + std::to_string(param.param.z) + "_" +
                                  std::to_string(static_cast<int>(param.param.energyKev)) + "keV";
                         });

// The radial solver with a bare point nucleus: the Coulomb field cut off far out by a Gaussian,
// V = -Z exp(-(r/a)^2) / r, whose large-angle cross section tends to the exact Mott one as 1/a^2
// (extrapolated from a = 2 and 4 bohr; closer in, the cut-off still bends the trajectories of the
// smaller angles). Gold at 30 keV, Z alpha = 0.58: far from any expansion.
TEST(PointNucleusHighZ, RadialSolutionReproducesTheExactMottRatio) {
  const int z = 79;
  const double energy = HartreeFromKev(30);
  const std::vector<double> mu = LargeAngles();
  const std::vector<double> exact = MottRatios(z, energy, mu);
  PhaseShiftOptions options;
  options.pointNucleus = true;
  options.innerRadius = 1e-8;
  std::vector<std::vector<double>> ratios;
  for (double a : {2.0, 4.0}) {
    const RadialField rV = [z, a](double r) { return -z * std::exp(-(r / a) * (r / a)); };
    const PhaseShifts shifts = ComputePhaseShifts(rV, energy, OuterRadius(rV, energy, 15 * a, 1e-9), options);
    std::vector<double> r = DifferentialCrossSection(shifts, mu);
    for (std::size_t i = 0; i < mu.size(); ++i) r[i] /= RutherfordCrossSection(z, energy, mu[i]);
    ratios.push_back(r);
  }
  for (std::size_t i = 2; i < mu.size(); ++i) {  // 90 degrees and beyond
    const double extrapolated = (4 * ratios[1][i] - ratios[0][i]) / 3;
    EXPECT_NEAR(extrapolated / exact[i], 1.0, 1e-3) << "mu " << mu[i];
  }
  // The exact ratio itself: far above Rutherford backward (the spin-orbit coupling of a heavy nucleus).
  EXPECT_GT(exact.back(), 2.0);
}

// The reduced series does not depend on the number of reductions or on where it is cut.
TEST(PointNucleusHighZ, ReducedSeriesHasConverged) {
  const double energy = HartreeFromKev(100);
  const std::vector<double> mu = LargeAngles();
  const std::vector<double> a = ReducedSeriesCrossSection(CoulombPhaseShifts(79, energy, 500), mu, 2);
  const std::vector<double> b = ReducedSeriesCrossSection(CoulombPhaseShifts(79, energy, 4000), mu, 3);
  for (std::size_t i = 0; i < mu.size(); ++i) EXPECT_NEAR(a[i] / b[i], 1.0, 1e-5) << "mu " << mu[i];
}

struct ShowCase {
  int z;
  double energyKev;
};

PhaseShifts StaticShifts(const Atom& atom, double energy, const PhaseShiftOptions& options = {}) {
  const AtomField field(atom, energy, false);
  const RadialField rV = [&field](double r) { return field(r); };
  return ComputePhaseShifts(rV, energy, OuterRadius(rV, energy, atom.OuterRadius(), 1e-9), options);
}

// At high energy and small angles the partial-wave result of the atom is its first Born approximation
// (the screened Rutherford form of the same potential): carbon at 300 keV, Z alpha / beta = 0.056.
TEST(BornLimit, SmallAnglesAtHighEnergyAreTheBornCrossSectionOfTheSamePotential) {
  const Atom carbon(6, AtomModel::DiracFock, kData);
  const std::vector<double> mu = {1e-6, 1e-5, 1e-4, 1e-3};
  const double energy = HartreeFromKev(300);
  const std::vector<double> pw = DifferentialCrossSection(StaticShifts(carbon, energy), mu);
  const std::vector<double> born = BornCrossSection(carbon, energy, mu);
  for (std::size_t i = 0; i < mu.size(); ++i) EXPECT_NEAR(pw[i] / born[i], 1.0, 5e-3) << "mu " << mu[i];
  // ... and the departure shrinks with energy: at 3 keV the same angles (in q) are further from Born.
  const double low = HartreeFromKev(3);
  const double scale = (WaveNumber(energy) / WaveNumber(low)) * (WaveNumber(energy) / WaveNumber(low));
  const std::vector<double> muLow = {1e-4 * scale};
  const double ratioLow =
      DifferentialCrossSection(StaticShifts(carbon, low), muLow)[0] / BornCrossSection(carbon, low, muLow)[0];
  EXPECT_GT(std::abs(ratioLow - 1), 2 * std::abs(pw[2] / born[2] - 1));
}

// A published closed form: the first Born total cross section of the hydrogen atom in its ground state,
// sigma = pi a0^2 (7 k^4 + 18 k^2 + 12) / (3 (k^2 + 1)^3) (k in 1/a0; N. F. Mott and H. S. W. Massey,
// The Theory of Atomic Collisions, 3rd ed., 1965), times gamma^2 for the relativistic mass. The
// Dirac-Fock density of hydrogen is the 1s density e^(-2r)/pi, and at 10-100 keV (Z alpha / beta
// <= 0.04) the partial waves of its static potential give that total within 1e-3.
TEST(BornLimit, HydrogenTotalIsTheAnalyticBornTotal) {
  const Atom hydrogen(1, AtomModel::DiracFock, kData);
  for (double r : {0.1, 1.0, 3.0}) EXPECT_NEAR(hydrogen.Density(r) / (std::exp(-2 * r) / kPi), 1.0, 1e-3);
  TableOptions options;
  options.exchange = false;
  for (double energyKev : {10.0, 30.0, 100.0}) {
    const double energy = HartreeFromKev(energyKev);
    const double k2 = WaveNumber(energy) * WaveNumber(energy), gamma = LorentzGamma(energy);
    const double born =
        gamma * gamma * kPi * (7 * k2 * k2 + 18 * k2 + 12) / (3 * (k2 + 1) * (k2 + 1) * (k2 + 1));
    const EnergyPoint p = ComputeEnergyPoint(hydrogen, energyKev, options);
    EXPECT_NEAR(p.totalNm2 / (kBohrNm * kBohrNm) / born, 1.0, 1e-3) << energyKev << " keV";
  }
}

class Convergence : public testing::TestWithParam<ShowCase> {};

// The series ends where the phases have died out; the integrated differential cross section equals the
// total from the phase shifts; halving the mesh steps and moving the switch to the eikonal tail
// change neither the total nor the large-angle cross section.
TEST_P(Convergence, SeriesAndMeshHaveConverged) {
  const auto [z, energyKev] = GetParam();
  const Atom atom(z, AtomModel::DiracFock, kData);
  TableOptions options;
  const EnergyPoint base = ComputeEnergyPoint(atom, energyKev, options);
  EXPECT_LT(base.lastPhase, 1e-8);
  EXPECT_GT(base.partialWaves, 10);
  EXPECT_NEAR(base.totalNm2 / base.opticalTotalNm2, 1.0, 2e-3);

  const double energy = HartreeFromKev(energyKev);
  const AtomField field(atom, energy, true);
  const RadialField rV = [&field](double r) { return field(r); };
  const double outer = OuterRadius(rV, energy, atom.OuterRadius(), 1e-9);
  const std::vector<double> mu = LargeAngles();
  const std::vector<double> reference = DifferentialCrossSection(ComputePhaseShifts(rV, energy, outer), mu);
  PhaseShiftOptions fine;
  fine.stepPerRadian = 0.05;
  fine.logStep = 0.01;
  PhaseShiftOptions late;
  late.switchPhase = 1e-7;
  for (const PhaseShiftOptions& o : {fine, late}) {
    const PhaseShifts s = ComputePhaseShifts(rV, energy, outer, o);
    const std::vector<double> dcs = DifferentialCrossSection(s, mu);
    EXPECT_NEAR(TotalCrossSection(s) / (base.opticalTotalNm2 / (kBohrNm * kBohrNm)), 1.0, 1e-4);
    for (std::size_t i = 0; i < mu.size(); ++i)
      EXPECT_NEAR(dcs[i] / reference[i], 1.0, 1e-3) << "mu " << mu[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Convergence,
                         testing::Values(ShowCase{6, 0.05}, ShowCase{6, 30}, ShowCase{29, 1},
                                         ShowCase{79, 0.2}, ShowCase{79, 20}),
                         [](const testing::TestParamInfo<ShowCase>& param) {
                           return "Z" + std::to_string(param.param.z) + "_" +
                                  std::to_string(static_cast<int>(param.param.energyKev * 1000)) + "eV";
                         });

// High partial waves reach only just inside the atom: their radial solutions must start deep enough
// in the forbidden region (by the WKB decay, not by r^(l+1)) to shed the irregular solution. Then
// the radial phases of an attractive atom stay positive, fall smoothly and meet the eikonal phase,
// and the two spins stay within 1% of each other (0.26% far out, the spin-orbit term). Gold at 100 keV,
// radial to 1e-9.
TEST(HighPartialWaves, RadialPhasesMeetTheEikonalPhase) {
  const Atom gold(79, AtomModel::DiracFock, kData);
  const double energy = HartreeFromKev(100);
  const AtomField field(gold, energy, true);
  const RadialField rV = [&field](double r) { return field(r); };
  const double outer = OuterRadius(rV, energy, gold.OuterRadius(), 1e-9);
  PhaseShiftOptions radialOnly;
  radialOnly.switchPhase = 1e-12;
  const PhaseShifts s = ComputePhaseShifts(rV, energy, outer, radialOnly);
  ASSERT_EQ(s.exactWaves, static_cast<int>(s.minus.size()));
  int compared = 0;
  for (std::size_t l = 100; l < s.minus.size(); ++l) {
    ASSERT_GT(s.minus[l], 0.0) << "l " << l;
    ASSERT_LT(s.minus[l], s.minus[l - 1]) << "l " << l;
    if (s.minus[l] > 1e-8) {
      ASSERT_NEAR(s.plus[l] / s.minus[l], 1.0, 0.01) << "l " << l;
    }
    if (s.minus[l] < 1e-4 && s.minus[l] > 1e-8) {
      const double eik = EikonalPhase(rV, energy, outer, static_cast<int>(l));
      EXPECT_NEAR(s.minus[l] / eik, 1.0, 0.01) << "l " << l;
      ++compared;
    }
  }
  EXPECT_GT(compared, 100);
}

// The committed table of copper is what the generator computes now, at three grid energies.
TEST(CommittedTables, EqualARegeneratedSample) {
  const models::mott_data::RawTable* raw = models::mott_data::kTables[29];
  ASSERT_NE(raw, nullptr);
  const Atom copper(29, AtomModel::DiracFock, kData);
  const std::vector<double> grid = EnergyGridKev();
  for (int e : {0, 11, 22}) {
    EXPECT_DOUBLE_EQ(models::mott_data::kEnergyKev[e], grid[e]);
    const EnergyPoint p = ComputeEnergyPoint(copper, grid[e], TableOptions{});
    EXPECT_NEAR(raw->totalNm2[e] / p.totalNm2, 1.0, 1e-8) << grid[e] << " keV";
    EXPECT_NEAR(raw->transportNm2[e] / p.transportNm2, 1.0, 1e-8) << grid[e] << " keV";
    EXPECT_EQ(raw->partialWaves[e], p.partialWaves) << grid[e] << " keV";
    ASSERT_EQ(p.mu.size(), static_cast<std::size_t>(models::mott_data::kLevels));
    for (int j = 0; j < models::mott_data::kLevels; ++j) {
      const double stored = raw->mu[e * models::mott_data::kLevels + j];
      EXPECT_NEAR(stored / p.mu[j], 1.0, 1e-5) << grid[e] << " keV, level " << j;
    }
  }
}

// The two atom models are close: the potential from the Dirac-Fock density by Poisson's equation and
// the analytic DHFS screening function. The transport cross section, set inside the atom, agrees within
// 3%; the total, set by the outermost electrons where the three-exponential fit is loosest, within 10%.
TEST(AtomModels, DiracFockAndDhfsPotentialsGiveCloseTotals) {
  for (int z : {6, 29, 79}) {
    const Atom df(z, AtomModel::DiracFock, kData), dhfs(z, AtomModel::Dhfs, kData);
    EXPECT_NEAR(df.DensityElectrons(), z, 1e-3 * z);
    for (double r : {0.01, 0.1, 1.0}) EXPECT_NEAR(df.RVStatic(r) / dhfs.RVStatic(r), 1.0, 0.15) << "r " << r;
    TableOptions options;
    const EnergyPoint a = ComputeEnergyPoint(df, 10, options);
    const EnergyPoint b = ComputeEnergyPoint(dhfs, 10, options);
    EXPECT_NEAR(a.transportNm2 / b.transportNm2, 1.0, 0.03) << "Z " << z;
    EXPECT_NEAR(a.totalNm2 / b.totalNm2, 1.0, 0.10) << "Z " << z;
  }
}

TEST(AtomModels, MissingDataIsAOneLineError) {
  EXPECT_THROW(Atom(29, AtomModel::DiracFock, "/nonexistent"), std::runtime_error);
  EXPECT_THROW(Atom(0, AtomModel::DiracFock, kData), std::runtime_error);
  EXPECT_THROW(Atom(93, AtomModel::Dhfs, kData), std::runtime_error);
}

}  // namespace
}  // namespace emc::tools::mott
