// The compiled Mott tables: every element present and well formed, the dense sampling table true to
// the angular distribution it came from, thread-safe first use, and a clear error for a missing one.
#include "models/mott_tables.h"

#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace emc::models {
namespace {

TEST(MottTables, EveryElementIsWellFormed) {
  for (int z = 1; z <= 92; ++z) {
    ASSERT_TRUE(HasMottTable(z)) << "Z " << z;
    const ElasticTable& t = MottTable(z);
    SCOPED_TRACE("Z " + std::to_string(z));
    EXPECT_EQ(t.atomicNumber, z);
    ASSERT_EQ(t.energyKev.size(), 31u);
    EXPECT_NEAR(t.energyKev.front(), 0.05, 1e-12);
    EXPECT_NEAR(t.energyKev.back(), 300.0, 1e-9);
    ASSERT_EQ(t.totalNm2.size(), t.energyKev.size());
    ASSERT_EQ(t.quantiles, kMottQuantiles);
    ASSERT_EQ(t.mu.size(), t.energyKev.size() * static_cast<std::size_t>(t.quantiles));
    for (std::size_t e = 0; e < t.energyKev.size(); ++e) {
      if (e > 0) {
        EXPECT_GT(t.energyKev[e], t.energyKev[e - 1]);
      }
      EXPECT_GT(t.totalNm2[e], 0.0);
      EXPECT_LT(t.totalNm2[e], 1.0);  // nm^2: a few times the atom's area at most
      const double* mu = t.mu.data() + e * t.quantiles;
      EXPECT_EQ(mu[0], 0.0);
      EXPECT_EQ(mu[t.quantiles - 1], 1.0);
      for (int j = 1; j < t.quantiles; ++j) ASSERT_GE(mu[j], mu[j - 1]) << "energy " << e << " point " << j;
    }
    // Above 1 keV the total falls with energy; the forward peak narrows.
    for (std::size_t e = 12; e < t.energyKev.size(); ++e) EXPECT_LT(t.totalNm2[e], t.totalNm2[e - 1]);
    const double* low = t.mu.data() + 12 * t.quantiles;
    const double* high = t.mu.data() + 30 * t.quantiles;
    EXPECT_LT(high[t.quantiles / 2], low[t.quantiles / 2]);
  }
}

// The mean of mu that the sampling table gives (linear in u between points) is the exact transport
// ratio sigma_1 / (2 sigma) of the partial-wave distribution: within 1% from 100 eV to 30 keV from carbon
// up (2% for H to B, whose forward peaks are the narrowest at a given energy). Below 100 eV the
// distributions of the heavy alkaline earths and rare earths are the most structured: 1.3% at worst.
TEST(MottTables, SamplingTableKeepsTheTransportCrossSection) {
  for (int z = 1; z <= 92; ++z) {
    const ElasticTable& t = MottTable(z);
    const MottTableInfo& info = MottTableMetadata(z);
    ASSERT_EQ(info.transportNm2.size(), t.energyKev.size());
    for (std::size_t e = 0; e < t.energyKev.size() && t.energyKev[e] <= 30.0 * 1.0001; ++e) {
      if (t.energyKev[e] < 0.1) continue;
      const double* mu = t.mu.data() + e * t.quantiles;
      double mean = 0;
      for (int j = 0; j + 1 < t.quantiles; ++j) mean += 0.5 * (mu[j] + mu[j + 1]);
      mean /= t.quantiles - 1;
      const double exact = info.transportNm2[e] / (2 * t.totalNm2[e]);
      EXPECT_NEAR(mean / exact, 1.0, z < 6 ? 0.02 : 0.01) << "Z " << z << " at " << t.energyKev[e] << " keV";
      EXPECT_NEAR(info.sampledMeanMuError[e], mean / exact - 1, 1e-12);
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
