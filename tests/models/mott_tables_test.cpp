// The compiled Mott tables: every element present and well formed, the dense sampling table true to
// the angular distribution it came from, thread-safe first use, and a clear error for a missing one.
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

// The sampling tables of all energies of a compiled table, expanded into `out`.
void Expand(const mott_data::RawTable& raw, std::vector<double>& out) {
  out.resize(static_cast<std::size_t>(mott_data::kEnergies) * kMottQuantiles);
  mott_data::ExpandLevels(raw.mu, mott_data::kEnergies, kMottQuantiles, out.data());
}

// Every element's compiled data, expanded as MottTable expands it (one energy at a time, so that the
// check does not hold 92 sampling tables at once).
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

// The mean of mu that the sampling table gives (linear in u between points) is the exact transport
// ratio sigma_1 / (2 sigma) of the partial-wave distribution: within 1% from 100 eV to 100 keV from
// carbon up (2% for H to B, whose forward peaks are the narrowest at a given energy). Below 100 eV the
// distributions of the heavy alkaline earths and rare earths are the most structured: 1.3% at worst.
TEST(MottTables, SamplingTableKeepsTheTransportCrossSection) {
  std::vector<double> mu;
  for (int z = 1; z <= 92; ++z) {
    const mott_data::RawTable& raw = *mott_data::kTables[z];
    Expand(raw, mu);
    for (std::size_t e = 0; e < mott_data::kEnergies; ++e) {
      const double energyKev = mott_data::kEnergyKev[e];
      if (energyKev < 0.1 || energyKev > 100.0) continue;
      const double* row = mu.data() + e * kMottQuantiles;
      double mean = 0;
      for (int j = 0; j + 1 < kMottQuantiles; ++j) mean += 0.5 * (row[j] + row[j + 1]);
      mean /= kMottQuantiles - 1;
      const double exact = raw.transportNm2[e] / (2 * raw.totalNm2[e]);
      EXPECT_NEAR(mean / exact, 1.0, z < 6 ? 0.02 : 0.01) << "Z " << z << " at " << energyKev << " keV";
    }
  }
}

// MottTable is that expansion, with the energies and totals of the compiled table, and its metadata
// reports the same sampling error.
TEST(MottTables, TableIsTheExpandedCompiledData) {
  std::vector<double> mu;
  for (int z : {1, 29, 92}) {
    const ElasticTable& t = MottTable(z);
    const MottTableInfo& info = MottTableMetadata(z);
    const mott_data::RawTable& raw = *mott_data::kTables[z];
    EXPECT_EQ(t.atomicNumber, z);
    ASSERT_EQ(t.quantiles, kMottQuantiles);
    ASSERT_EQ(t.energyKev.size(), static_cast<std::size_t>(mott_data::kEnergies));
    ASSERT_EQ(t.mu.size(), t.energyKev.size() * static_cast<std::size_t>(t.quantiles));
    Expand(raw, mu);
    EXPECT_EQ(mu, t.mu);
    for (std::size_t e = 0; e < t.energyKev.size(); ++e) {
      EXPECT_EQ(t.energyKev[e], mott_data::kEnergyKev[e]);
      EXPECT_EQ(t.totalNm2[e], raw.totalNm2[e]);
      EXPECT_EQ(info.transportNm2[e], raw.transportNm2[e]);
      const double* row = mu.data() + e * kMottQuantiles;
      double mean = 0;
      for (int j = 0; j + 1 < kMottQuantiles; ++j) mean += 0.5 * (row[j] + row[j + 1]);
      mean /= kMottQuantiles - 1;
      EXPECT_NEAR(info.sampledMeanMuError[e], mean / (raw.transportNm2[e] / (2 * raw.totalNm2[e])) - 1,
                  1e-12);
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
