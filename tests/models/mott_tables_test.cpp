// The compiled Mott tables: every element present and well formed, the sampling curve through the
// levels true to the angular distribution it came from, thread-safe first use, and a clear error for a
// missing one.
#include "models/mott_tables.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "models/mott_data/mott_data.h"

namespace emc::models {
namespace {

// Points of the sampling curve the checks below look at, equally spaced in u.
constexpr int kMottQuantiles = 32768;

// The sampling curves of all energies of a compiled table at kMottQuantiles points, into `out`.
void Expand(const mott_data::RawTable& raw, std::vector<double>& out) {
  out.resize(static_cast<std::size_t>(mott_data::kEnergies) * kMottQuantiles);
  mott_data::ExpandLevels(raw.mu, mott_data::kEnergies, kMottQuantiles, out.data());
}

// Every element's compiled data and the curve through it, at many points (one element at a time).
TEST(MottTables, EveryElementIsWellFormed) {
  std::vector<double> mu;
  for (int z = 1; z <= 92; ++z) {
    ASSERT_TRUE(HasMottTable(z)) << "Z " << z;
    const mott_data::RawTable& raw = *mott_data::kTables[z];
    SCOPED_TRACE("Z " + std::to_string(z));
    EXPECT_EQ(raw.atomicNumber, z);
    Expand(raw, mu);
    for (std::size_t e = 0; e < mott_data::kEnergies; ++e) {
      if (e > 0) {
        EXPECT_GT(mott_data::kEnergyKev[e], mott_data::kEnergyKev[e - 1]);
      }
      EXPECT_GT(raw.totalNm2[e], 0.0);
      EXPECT_LT(raw.totalNm2[e], 1.0);  // nm^2: a few times the atom's area at most
      EXPECT_GT(raw.transportNm2[e], 0.0);
      EXPECT_LT(raw.transportNm2[e], 2 * raw.totalNm2[e]);  // 1 - cos theta <= 2
      for (int j = 1; j < mott_data::kLevels; ++j) {
        ASSERT_GT(raw.mu[e * mott_data::kLevels + j], raw.mu[e * mott_data::kLevels + j - 1])
            << "level " << j;
      }
      const double* row = mu.data() + e * kMottQuantiles;
      EXPECT_EQ(row[0], 0.0);
      EXPECT_EQ(row[kMottQuantiles - 1], 1.0);
      ASSERT_TRUE(std::is_sorted(row, row + kMottQuantiles)) << "energy " << e;
    }
    // Above 1 keV the total falls with energy; the forward peak narrows (the median mu falls).
    for (std::size_t e = 12; e < mott_data::kEnergies; ++e) EXPECT_LT(raw.totalNm2[e], raw.totalNm2[e - 1]);
    EXPECT_LT(raw.mu[30 * mott_data::kLevels + mott_data::kLevels / 2],
              raw.mu[12 * mott_data::kLevels + mott_data::kLevels / 2]);
  }
  EXPECT_NEAR(mott_data::kEnergyKev[0], 0.05, 1e-12);
  EXPECT_NEAR(mott_data::kEnergyKev[mott_data::kEnergies - 1], 300.0, 1e-9);
}

// The mean of mu that the sampling gives is the exact transport ratio sigma_1 / (2 sigma) of the
// partial-wave distribution: within 1% from 100 eV to 130 keV from carbon up (2% for H to B, whose
// forward peaks are the narrowest at a given energy, also at 300 keV), and within 1.5% at 300 keV from
// carbon up (the dense table that was linear in u between equally spaced points was 6% off there).
TEST(MottTables, SamplingKeepsTheTransportCrossSection) {
  for (int z = 1; z <= 92; ++z) {
    const MottTableInfo& info = MottTableMetadata(z);
    ASSERT_EQ(info.sampledMeanMuError.size(), static_cast<std::size_t>(mott_data::kEnergies));
    double worst = 0;
    for (std::size_t e = 0; e < mott_data::kEnergies; ++e) {
      const double energyKev = mott_data::kEnergyKev[e];
      const double error = info.sampledMeanMuError[e];
      worst = std::max(worst, std::abs(error));
      if (energyKev < 0.1) continue;
      const double tolerance = z < 6 ? 0.02 : energyKev > 130.0 ? 0.015 : 0.01;
      EXPECT_LT(std::abs(error), tolerance) << "Z " << z << " at " << energyKev << " keV";
    }
    EXPECT_EQ(info.meanMuCheck, worst) << "Z " << z;
  }
}

// SampleMu draws from the curve through the compiled levels: at a grid energy it passes through every
// stored level and is the expansion of the levels at equally spaced u; between grid energies it is
// linear in ln E; and its mean over u is the one the metadata report. The table keeps no quantiles.
TEST(MottTables, SamplingFollowsTheCurveThroughTheLevels) {
  constexpr int kPoints = 4097;
  std::vector<double> expanded(static_cast<std::size_t>(mott_data::kEnergies) * kPoints);
  for (int z : {1, 6, 29, 92}) {
    SCOPED_TRACE("Z " + std::to_string(z));
    const ElasticTable& t = MottTable(z);
    const MottTableInfo& info = MottTableMetadata(z);
    const mott_data::RawTable& raw = *mott_data::kTables[z];
    EXPECT_EQ(t.atomicNumber, z);
    EXPECT_EQ(t.quantiles, 0);
    EXPECT_TRUE(t.mu.empty());
    ASSERT_EQ(t.curves.size(), static_cast<std::size_t>(mott_data::kEnergies));
    ASSERT_EQ(t.energyKev.size(), static_cast<std::size_t>(mott_data::kEnergies));
    mott_data::ExpandLevels(raw.mu, mott_data::kEnergies, kPoints, expanded.data());
    for (std::size_t e = 0; e < t.energyKev.size(); ++e) {
      EXPECT_EQ(t.energyKev[e], mott_data::kEnergyKev[e]);
      EXPECT_EQ(t.totalNm2[e], raw.totalNm2[e]);
      EXPECT_EQ(info.transportNm2[e], raw.transportNm2[e]);
      const double energy = t.energyKev[e];
      for (int j = 0; j < mott_data::kLevels; ++j) {
        const double level = raw.mu[e * mott_data::kLevels + static_cast<std::size_t>(j)];
        const double p = 1 / (1 + std::exp(-mott_data::LevelLogit(j)));
        ASSERT_NEAR(SampleMu(t, energy, p), level, 1e-9 * level) << "energy " << e << " level " << j;
      }
      for (int i = 1; i + 1 < kPoints; ++i) {
        ASSERT_DOUBLE_EQ(SampleMu(t, energy, static_cast<double>(i) / (kPoints - 1)),
                         expanded[e * kPoints + static_cast<std::size_t>(i)])
            << "energy " << e << " point " << i;
      }
      EXPECT_EQ(SampleMu(t, energy, 0.0), 0.0);
      EXPECT_EQ(SampleMu(t, energy, 1.0), 1.0);
      EXPECT_GT(SampleMu(t, energy, std::nextafter(1.0, 0.0)), 1 - 1e-9);
      // A third of the way in ln E to the next grid energy: a third of the way in mu.
      if (e + 1 < t.energyKev.size()) {
        const double between = energy * std::pow(t.energyKev[e + 1] / energy, 1.0 / 3);
        for (const double u : {1e-6, 0.3, 0.9, 0.999, 0.99999}) {
          const double low = SampleMu(t, energy, u);
          const double high = SampleMu(t, t.energyKev[e + 1], u);
          EXPECT_NEAR(SampleMu(t, between, u), low + (high - low) / 3, 1e-12 * std::max(low, high)) << u;
        }
      }
    }
    // The mean of mu over u, by the midpoint rule in ln(1 - u) (fine where the large-angle tail rises to
    // mu = 1 within 1 - u of 1e-7), against sampledMeanMuError (which integrates the curve in the level
    // coordinate): 300 keV, 30 keV, 1 keV and 100 eV.
    for (const std::size_t e : {std::size_t{30}, std::size_t{22}, std::size_t{10}, std::size_t{2}}) {
      constexpr int kSteps = 400000;
      constexpr double kLowest = -42.0;  // ln(1 - u): from 6e-19 (what lies closer to 1 adds below that)
      double sum = 0;
      for (int i = 0; i < kSteps; ++i) {
        const double v = std::exp(kLowest * (i + 0.5) / kSteps);
        sum += SampleMu(t, t.energyKev[e], 1 - v) * v * (-kLowest / kSteps);
      }
      const double exact = raw.transportNm2[e] / (2 * raw.totalNm2[e]);
      EXPECT_NEAR(sum / exact - 1, info.sampledMeanMuError[e], 2e-5) << "energy " << e;
    }
  }
}

TEST(MottTables, MetadataNamesTheCalculation) {
  const MottTableInfo& info = MottTableMetadata(79);
  EXPECT_EQ(info.atomicNumber, 79);
  EXPECT_NE(std::string(info.potential).find("Dirac-Fock"), std::string::npos);
  ASSERT_EQ(info.partialWaves.size(), 31u);
  for (std::size_t e = 0; e < info.partialWaves.size(); ++e) {
    EXPECT_GE(info.partialWaves[e], info.radialPartialWaves[e]);
    EXPECT_GT(info.radialPartialWaves[e], 5);
    if (e > 0) {
      EXPECT_GE(info.partialWaves[e], info.partialWaves[e - 1] - 10);  // more waves as k grows
    }
  }
  EXPECT_LT(info.opticalCheck, 2e-3);
}

// Known values of the tables: the transport cross section rises steeply with Z at a fixed energy and
// the ratio of elastic to transport cross section grows with energy (the forward peak sharpens).
TEST(MottTables, TrendsWithAtomicNumberAndEnergy) {
  const std::size_t i = 21;  // ~ 35 keV
  EXPECT_LT(MottTableMetadata(6).transportNm2[i], MottTableMetadata(29).transportNm2[i]);
  EXPECT_LT(MottTableMetadata(29).transportNm2[i], MottTableMetadata(79).transportNm2[i]);
  for (int z : {6, 29, 79}) {
    const double lowRatio = MottTable(z).totalNm2[10] / MottTableMetadata(z).transportNm2[10];
    const double highRatio = MottTable(z).totalNm2[25] / MottTableMetadata(z).transportNm2[25];
    EXPECT_GT(highRatio, 5 * lowRatio) << "Z " << z;
  }
}

TEST(MottTables, FirstUseFromManyThreadsBuildsOneTable) {
  std::vector<const ElasticTable*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < seen.size(); ++k)
    threads.emplace_back([&seen, k] { seen[k] = &MottTable(47); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<const ElasticTable*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0]->atomicNumber, 47);
}

TEST(MottTables, MissingElementIsAnErrorOfOneType) {
  for (int z : {0, -1, 93, 1000}) {
    EXPECT_FALSE(HasMottTable(z));
    EXPECT_THROW(MottTable(z), MottTableError) << z;
    EXPECT_THROW(MottTableMetadata(z), MottTableError) << z;
  }
  try {
    MottTable(93);
  } catch (const MottTableError& e) {
    EXPECT_NE(std::string(e.what()).find("93"), std::string::npos);
  }
}

}  // namespace
}  // namespace emc::models
