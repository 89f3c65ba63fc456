// The research walk in lanes against the exact walk: every electron's end with the same engines (a
// misordered formula or a wrong gather moves almost every electron, the vector functions' last bits
// almost none), the figures with independent seeds, the depth-dose curve by energy conservation, and the
// two widths against each other bit for bit. Stacks that cover what the walk does: a substrate, a
// compound film with tilt and a beam spot, a film on a substrate, a layer split in two over another.
#include "models/research_fast_walk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/analytic_elastic.h"
#include "models/mott_tables.h"
#include "support/statistics.h"

namespace emc::models {
namespace {

using emc::testing::TwoSampleP;
using emc::testing::UpperGamma;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint32_t kScale = 10;
#else
constexpr std::uint32_t kScale = 1;
#endif

#define SKIP_WITHOUT_FAST_WALK()                                                                       \
  if (!FastWalkAvailable()) {                                                                          \
    GTEST_SKIP() << "this processor lacks AVX2 or FMA: the lanes cannot run here (emcsim sample then " \
                    "runs the exact walk)";                                                            \
  }

Compound Material(const char* text, std::optional<double> density = std::nullopt) {
  const MaterialParse p = ParseMaterial(text, density);
  EXPECT_TRUE(p.compound) << text << ": " << p.error;
  return *p.compound;
}

struct Case {
  const char* name;
  std::vector<Layer> layers;
  double energyKev;
  double tiltDeg;
  double fwhmNm;
  double cutoffKev;
  std::uint32_t electrons;  // per chunk, 8 chunks
};

std::vector<Case> Cases() {
  return {
      {"copper", {{Material("Cu"), kSubstrate}}, 10, 0, 0, 0.5, 160},
      {"silica film, tilted, with a spot", {{Material("SiO2", 2.2), 60}}, 10, 30, 20, 0.5, 240},
      {"gold on carbon", {{Material("Au"), 20}, {Material("C"), kSubstrate}}, 5, 45, 0, 1.0, 240},
      // The ends of the energy grid: 300 keV (its last energy) and a cut-off at its first, 50 eV.
      {"carbon at the top of the grid", {{Material("C"), 2000}}, 300, 0, 0, 0.5, 80},
      {"silicon down to the bottom of the grid", {{Material("Si"), kSubstrate}}, 1.5, 0, 0, 0.05, 240},
      {"copper in two layers over silicon",
       {{Material("Cu"), 15}, {Material("Cu"), 15}, {Material("Si"), kSubstrate}},
       8,
       10,
       5,
       0.5,
       160},
  };
}

ResearchModel ModelOf(const Case& c, ElasticModel elastic = ElasticModel::Mott) {
  ResearchConditions conditions;
  conditions.energyKev = c.energyKev;
  conditions.tiltDeg = c.tiltDeg;
  conditions.beamFwhmNm = c.fwhmNm;
  conditions.cutoffKev = c.cutoffKev;
  return BuildResearchModel(c.layers, conditions, elastic, ElasticTableOf);
}

constexpr int kChunks = 8;

struct Walked {
  std::vector<ResearchElectron> ends;  // chunk after chunk
  std::vector<DepthDose> doses;        // per chunk
};

Walked Exact(const ResearchModel& model, std::uint64_t seed, std::uint32_t electrons,
             int chunkCount = kChunks) {
  Walked run;
  struct DoseWatch {
    DepthDose* dose;
    void Point(double, double, double) {}
    void Deposit(int layer, double depth, double kev) { dose->Deposit(layer, depth, kev); }
  };
  for (int k = 0; k < chunkCount; ++k) {
    Uniforms uniforms(seed + static_cast<std::uint64_t>(k));
    run.doses.push_back(model.EmptyDose());
    DoseWatch watch{&run.doses.back()};
    for (std::uint32_t i = 0; i < electrons; ++i)
      run.ends.push_back(FollowResearchElectron(model, uniforms, watch));
  }
  return run;
}

Walked Lanes(int width, const ResearchModel& model, std::uint64_t seed, std::uint32_t electrons,
             int chunkCount = kChunks) {
  Walked run;
  std::vector<std::vector<ResearchElectron>> ends(chunkCount, std::vector<ResearchElectron>(electrons));
  run.doses.assign(chunkCount, model.EmptyDose());
  for (int first = 0; first < chunkCount; first += width) {
    LaneChunks chunks{};
    LaneEnds<ResearchElectron> spans;
    LaneDoses doses{};
    for (int lane = 0; lane < width && first + lane < chunkCount; ++lane) {
      chunks[lane] = {seed + static_cast<std::uint64_t>(first + lane), electrons};
      spans[lane] = ends[first + lane];
      doses[lane] = &run.doses[first + lane];
    }
    const LaneZeros zeros = ResearchWalkChunks(width, model, chunks, spans, doses);
    for (int lane = 0; lane < width; ++lane) EXPECT_FALSE(zeros[lane]);
  }
  for (const auto& chunk : ends) run.ends.insert(run.ends.end(), chunk.begin(), chunk.end());
  return run;
}

bool SameBits(const ResearchElectron& a, const ResearchElectron& b) {
  return a.outcome == b.outcome && a.events == b.events &&
         std::memcmp(&a.energyKev, &b.energyKev, sizeof(double)) == 0 &&
         std::memcmp(&a.x, &b.x, 6 * sizeof(double)) == 0 &&
         std::memcmp(&a.entryX, &b.entryX, 5 * sizeof(double)) == 0;
}

bool Near(double a, double b, double scale) {
  return std::fabs(a - b) <= 1e-9 * scale;
}

class ResearchLanesTest : public ::testing::TestWithParam<Case> {};

// With the same engines nearly every electron ends as its exact twin: outcome, events and energy, exit
// point and direction (to 1e-9 of a micrometre and of a unit vector), the deepest point. The few that part
// are those whose path passes a decision at 1e-13.
TEST_P(ResearchLanesTest, ElectronByElectronWithTheSameEngines) {
  SKIP_WITHOUT_FAST_WALK();
  const Case& c = GetParam();
  const ResearchModel model = ModelOf(c);
  const std::uint32_t electrons = std::max<std::uint32_t>(c.electrons / kScale, 8);
  const Walked exact = Exact(model, 11, electrons);
  const Walked lanes = Lanes(FastLanesAvailable(), model, 11, electrons);
  ASSERT_EQ(exact.ends.size(), lanes.ends.size());
  std::size_t differ = 0;
  const double scale = 1000.0;  // nm: the paths' lengths
  for (std::size_t i = 0; i < exact.ends.size(); ++i) {
    const ResearchElectron& p = exact.ends[i];
    const ResearchElectron& q = lanes.ends[i];
    const bool same = p.outcome == q.outcome && p.events == q.events &&
                      Near(p.energyKev, q.energyKev, c.energyKev) && Near(p.x, q.x, scale) &&
                      Near(p.y, q.y, scale) && Near(p.z, q.z, scale) && Near(p.cx, q.cx, 1) &&
                      Near(p.cy, q.cy, 1) && Near(p.cz, q.cz, 1) && Near(p.deepestNm, q.deepestNm, scale) &&
                      p.entryX == q.entryX && p.entryY == q.entryY;
    differ += same ? 0 : 1;
  }
  EXPECT_LE(static_cast<double>(differ), 0.01 * static_cast<double>(exact.ends.size()))
      << differ << " of " << exact.ends.size() << " electrons end differently";
}

// The energy each electron brings in is deposited or carried out: the lanes' depth-dose curve of a
// chunk and its electrons' exit energies add up to its electrons times E0 (each deposit rounded to
// 2^-20 keV), and the curve matches the exact walk's within a per mille per layer.
TEST_P(ResearchLanesTest, DepthDoseKeepsTheEnergy) {
  SKIP_WITHOUT_FAST_WALK();
  const Case& c = GetParam();
  const ResearchModel model = ModelOf(c);
  const std::uint32_t electrons = std::max<std::uint32_t>(c.electrons / kScale, 8);
  const Walked lanes = Lanes(FastLanesAvailable(), model, 5, electrons);
  const Walked exact = Exact(model, 5, electrons);
  for (int k = 0; k < kChunks; ++k) {
    double deposited = 0;
    std::size_t deposits = 0;
    for (std::size_t i = 0; i < lanes.doses[k].units.size(); ++i) deposited += lanes.doses[k].Kev(i);
    double carried = 0;
    for (std::uint32_t i = 0; i < electrons; ++i) {
      const ResearchElectron& e = lanes.ends[static_cast<std::size_t>(k) * electrons + i];
      deposits += static_cast<std::size_t>(e.events) + 2 * model.layers.size() + 2;
      if (e.outcome != ResearchOutcome::Absorbed) carried += e.energyKev;
    }
    EXPECT_NEAR(deposited + carried, electrons * c.energyKev, static_cast<double>(deposits) * 0x1p-20 + 1e-9)
        << "chunk " << k;
  }
  for (std::size_t layer = 0; layer < model.layers.size(); ++layer) {
    double a = 0;
    double b = 0;
    for (int k = 0; k < kChunks; ++k) {
      for (int bin = 0; bin < kDoseBins; ++bin) {
        a += exact.doses[k].Kev(layer * kDoseBins + bin);
        b += lanes.doses[k].Kev(layer * kDoseBins + bin);
      }
    }
    EXPECT_NEAR(b, a, 1e-3 * (a + 1)) << "layer " << layer;
  }
}

// The two widths give the same electrons and the same deposits, bit for bit.
TEST_P(ResearchLanesTest, BothWidthsGiveTheSameElectrons) {
  SKIP_WITHOUT_FAST_WALK();
  if (FastLanesAvailable() < 8) GTEST_SKIP() << "this processor has no eight-lane walk (AVX-512F, DQ and VL)";
  const Case& c = GetParam();
  const ResearchModel model = ModelOf(c);
  const std::uint32_t electrons = std::max<std::uint32_t>(c.electrons / kScale, 8);
  const Walked four = Lanes(4, model, 3, electrons);
  const Walked eight = Lanes(8, model, 3, electrons);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < four.ends.size(); ++i) differ += SameBits(four.ends[i], eight.ends[i]) ? 0 : 1;
  EXPECT_EQ(differ, 0U) << "of " << four.ends.size();
  for (int k = 0; k < kChunks; ++k) EXPECT_EQ(four.doses[k].units, eight.doses[k].units) << "chunk " << k;
}

INSTANTIATE_TEST_SUITE_P(Stacks, ResearchLanesTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           std::string name;
                           for (const char ch : std::string(param.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(ch)) != 0) name += ch;
                           }
                           return name;
                         });

// With independent engines the two walks give the same figures: backscatter and transmission within 4
// sigma, and the histograms of the deepest point and of the exit energy by a chi-squared test.
TEST(ResearchLanes, FiguresAgreeWithIndependentSeeds) {
  SKIP_WITHOUT_FAST_WALK();
  const Case c{"gold film", {{Material("Au"), 40}}, 20, 20, 0, 0.5, 1200};
  const ResearchModel model = ModelOf(c);
  const std::uint32_t electrons = std::max<std::uint32_t>(c.electrons / kScale, 40);
  const Walked exact = Exact(model, 1000, electrons);
  const Walked lanes = Lanes(FastLanesAvailable(), model, 1 << 20, electrons);
  const auto histograms = [&](const Walked& run, int& back, int& through) {
    std::vector<double> depth(40, 0.0);
    std::vector<double> energy(40, 0.0);
    back = 0;
    through = 0;
    for (const ResearchElectron& e : run.ends) {
      back += e.outcome == ResearchOutcome::Backscattered ? 1 : 0;
      through += e.outcome == ResearchOutcome::Transmitted ? 1 : 0;
      ++depth[static_cast<std::size_t>(std::clamp(e.deepestNm / 40 * 40, 0.0, 39.0))];
      if (e.outcome != ResearchOutcome::Absorbed) {
        ++energy[static_cast<std::size_t>(std::clamp(e.energyKev / c.energyKev * 40, 0.0, 39.0))];
      }
    }
    return std::pair{depth, energy};
  };
  int backA = 0, throughA = 0, backB = 0, throughB = 0;
  const auto [depthA, energyA] = histograms(exact, backA, throughA);
  const auto [depthB, energyB] = histograms(lanes, backB, throughB);
  const double n = static_cast<double>(exact.ends.size());
  for (const auto& [a, b] : {std::pair{backA, backB}, std::pair{throughA, throughB}}) {
    const double p = (a + b) / (2 * n);
    EXPECT_LE(std::fabs(a - b) / n, 4 * std::sqrt(2 * p * (1 - p) / n)) << a << " vs " << b;
  }
  EXPECT_GT(throughA, n / 10);  // a film that transmits
  EXPECT_GT(TwoSampleP(depthA, depthB), 1e-4);
  EXPECT_GT(TwoSampleP(energyA, energyB), 1e-4);
}

// With independent engines the depth-dose curves agree bin by bin: the chunks are independent samples
// of each bin, so the difference of the two means over its standard error, squared and summed over the
// bins, is chi-squared (a film of two layers, 200 bins).
TEST(ResearchLanes, DepthDoseAgreesWithIndependentSeeds) {
  SKIP_WITHOUT_FAST_WALK();
  const Case c{"gold over carbon", {{Material("Au"), 40}, {Material("C"), 300}}, 20, 0, 0, 0.5, 200};
  const ResearchModel model = ModelOf(c);
  const int chunks = kScale > 1 ? 16 : 32;
  const std::uint32_t electrons = std::max<std::uint32_t>(c.electrons / kScale, 40);
  const Walked exact = Exact(model, 7000, electrons, chunks);
  const Walked lanes = Lanes(FastLanesAvailable(), model, 9000, electrons, chunks);
  const auto moments = [&](const Walked& run, std::size_t bin) {
    double sum = 0;
    double squares = 0;
    for (const DepthDose& d : run.doses) {
      sum += d.Kev(bin);
      squares += d.Kev(bin) * d.Kev(bin);
    }
    const double mean = sum / chunks;
    return std::pair{mean, (squares / chunks - mean * mean) / (chunks - 1)};
  };
  double chi2 = 0;
  int bins = 0;
  for (std::size_t bin = 0; bin < exact.doses.front().units.size(); ++bin) {
    const auto [a, va] = moments(exact, bin);
    const auto [b, vb] = moments(lanes, bin);
    if (va + vb <= 0) continue;
    chi2 += (a - b) * (a - b) / (va + vb);
    ++bins;
  }
  EXPECT_GT(bins, 150);
  EXPECT_GT(UpperGamma(bins / 2.0, chi2 / 2), 1e-4) << "chi2 " << chi2 << " over " << bins << " bins";
}

// The lanes walk the Mott tables; the analytic models keep quantiles and take the exact walk.
TEST(ResearchLanes, WalkOnlyTheMottTables) {
  const Case c = Cases()[2];
  EXPECT_TRUE(ResearchLanesWalk(ModelOf(c, ElasticModel::Mott)));
  EXPECT_FALSE(ResearchLanesWalk(ModelOf(c, ElasticModel::Browning)));
  EXPECT_FALSE(ResearchLanesWalk(ModelOf(c, ElasticModel::ScreenedRutherford)));
}

// Lanes left idle (fewer chunks than lanes, chunks of different lengths) walk nothing and disturb
// nothing: each chunk's electrons are those it gives alone.
TEST(ResearchLanes, ChunksOfAnyLengthAndIdleLanes) {
  SKIP_WITHOUT_FAST_WALK();
  const ResearchModel model = ModelOf(Cases()[1]);
  const int width = FastLanesAvailable();
  std::vector<std::vector<ResearchElectron>> ends(2);
  ends[0].resize(7);
  ends[1].resize(30);
  LaneChunks chunks{};
  LaneEnds<ResearchElectron> spans;
  chunks[0] = {42, 7};
  chunks[1] = {43, 30};
  spans[0] = ends[0];
  spans[1] = ends[1];
  ResearchWalkChunks(width, model, chunks, spans, LaneDoses{});
  for (int k = 0; k < 2; ++k) {
    std::vector<ResearchElectron> alone(ends[k].size());
    LaneChunks one{};
    LaneEnds<ResearchElectron> span;
    one[width - 1] = chunks[k];
    span[width - 1] = alone;
    ResearchWalkChunks(width, model, one, span, LaneDoses{});
    for (std::size_t i = 0; i < alone.size(); ++i)
      EXPECT_TRUE(SameBits(alone[i], ends[k][i])) << k << " " << i;
  }
}

}  // namespace
}  // namespace emc::models
