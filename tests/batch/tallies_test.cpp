// emcsim's distributions beside the tallies: exact on cases that can be worked by hand, independent of
// the thread count, and their percentiles and merges.
#include "batch/tallies.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "batch/distribution.h"
#include "batch/distribution_lanes.h"
#include "batch/runs.h"
#include "models/fast_walk.h"
#include "models/film_model.h"
#include "models/random.h"
#include "support/film_exits.h"

namespace emc::batch {
namespace {

RunPlan Film(const models::Material& material, double e0, double thickness) {
  RunPlan plan;
  plan.program = models::Program::Film;
  plan.material = material;
  plan.conditions = {e0, 0, thickness};
  return plan;
}

RunPlan BulkCopper(double tilt) {
  RunPlan plan;
  plan.program = models::Program::Bulk;
  plan.material = {"CU", 29, 63.55, 8.96};
  plan.conditions = {20, tilt, 0};
  return plan;
}

// The same bins and figures, to the last bit or (for a recomputation in another form) to 4 ulps.
void ExpectSameDistribution(const Distribution& a, const Distribution& b, const char* what) {
  EXPECT_EQ(a.counts, b.counts) << what;
  EXPECT_EQ(a.sumHigh, b.sumHigh) << what;
  EXPECT_EQ(a.sumLow, b.sumLow) << what;
  const DistributionSummary sa = Summarise(a);
  const DistributionSummary sb = Summarise(b);
  EXPECT_EQ(sa.mean, sb.mean) << what;
  EXPECT_EQ(sa.p50, sb.p50) << what;
  EXPECT_EQ(sa.p90, sb.p90) << what;
}

void ExpectCloseDistribution(const Distribution& a, const Distribution& b, const char* what) {
  EXPECT_EQ(a.counts, b.counts) << what;
  const DistributionSummary sa = Summarise(a);
  const DistributionSummary sb = Summarise(b);
  EXPECT_DOUBLE_EQ(*sa.mean, *sb.mean) << what;
  EXPECT_DOUBLE_EQ(*sa.p50, *sb.p50) << what;
  EXPECT_DOUBLE_EQ(*sa.p90, *sb.p90) << what;
}

// A carbon film of 0.001 Angstrom at 100 keV: the mean free path is hundreds of Angstrom, so no
// electron scatters. Every one crosses straight, at angle 0, losing the Bethe loss over t.
TEST(Tallies, AFilmTooThinToScatterInTransmitsEveryElectronStraightWithTheBetheLoss) {
  const models::Material carbon{"C", 6, 12.01, 2.34};
  const double e0 = 100;
  const double t = 0.001;
  const std::uint64_t electrons = 3 * kChunkSize;
  const RunResult r = RunElectrons(Film(carbon, e0, t), electrons, 7, 3);
  const FilmCounts& c = r.GetFilmCounts();
  ASSERT_EQ(c.transmitted, static_cast<std::int64_t>(electrons));

  EXPECT_EQ(c.transmittedAngle.counts[0], static_cast<std::int64_t>(electrons));
  const DistributionSummary angle = Summarise(c.transmittedAngle);
  EXPECT_EQ(*angle.p50, 0.0);
  EXPECT_EQ(*angle.p90, 0.0);
  EXPECT_EQ(*angle.mean, 0.0);

  // dE/ds = K ln(1.166 E / J) / E keV per cm with K = rho 78500 Z / A, over t Angstrom = 1e-8 t cm.
  const double j = (9.76 * 6 + 58.5 / std::pow(6.0, 0.19)) * 0.001;
  const double k = 2.34 * 78500 * 6 / 12.01;
  const double expected = e0 - 1e-8 * t * (k * std::log(1.166 * e0 / j) / e0);
  const DistributionSummary energy = Summarise(c.transmittedEnergy);
  EXPECT_TRUE(energy.fromValues);
  EXPECT_DOUBLE_EQ(*energy.p50, expected);
  EXPECT_DOUBLE_EQ(*energy.p90, expected);
  EXPECT_NEAR(*energy.mean, expected, e0 * 0x1p-40);
  EXPECT_EQ(c.transmittedEnergy.Count(), static_cast<std::int64_t>(electrons));
  EXPECT_EQ(c.backscatteredEnergy.Count(), 0);
  EXPECT_FALSE(Summarise(c.backscatteredEnergy).mean.has_value());
}

// At a tilt of 89 degrees the beam grazes the surface. The walk replayed here step by step with the
// model's own takeStep: the deepest point is the largest z of the inside states, and a backscattered
// electron crosses z = 0 on the segment from its last inside point to the point its last step
// reached. An electron that leaves on its first step crosses at the entry point: radius and depth 0.
TEST(Tallies, GrazingIncidenceMatchesAReplayOfTheWalk) {
  const double tilt = 89;
  const std::uint64_t electrons = 2 * kChunkSize + 100;
  const std::uint64_t seed = 41;
  const models::BulkModel model = models::BuildBulkModel(BulkCopper(tilt).material, 20);
  const BulkCounts expected = [&] {
    BulkCounts c = EmptyCounts(model);
    for (std::uint64_t k = 0; k < ChunkCount(electrons); ++k) {
      models::Uniforms uniforms(models::ChunkSeed(seed, k));
      for (std::uint64_t i = k * kChunkSize; i < std::min(electrons, (k + 1) * kChunkSize); ++i) {
        models::ElectronState state = models::StartElectron(tilt);
        double deepest = 0.0;
        for (int n = 1; n <= models::kStepCount; ++n) {
          const models::ElectronState before = state;
          const models::StepResult step = models::takeStep(model, state, n, uniforms);
          if (step.outcome == models::StepOutcome::Backscattered) {
            // Point on the segment at parameter s: before + s (next - before); z = 0 at s = z / (z - z').
            const double s = std::clamp(before.z / (before.z - step.next.z), 0.0, 1.0);
            const double radius =
                std::hypot(before.x + s * (step.next.x - before.x), before.y + s * (step.next.y - before.y));
            if (n == 1) {
              EXPECT_EQ(radius, 0.0);
              EXPECT_EQ(deepest, 0.0);
            }
            c.backscatterRadius.Add(radius);
            c.backscatterDepth.Add(deepest);
            break;
          }
          deepest = std::max(deepest, state.z);
        }
        c.penetrationDepth.Add(deepest);
      }
    }
    return c;
  }();
  const RunResult r = RunElectrons(BulkCopper(tilt), electrons, seed, 4);
  const BulkCounts& c = r.GetBulkCounts();
  ExpectSameDistribution(c.penetrationDepth, expected.penetrationDepth, "penetrationDepth");
  ExpectSameDistribution(c.backscatterDepth, expected.backscatterDepth, "backscatterDepth");
  ExpectCloseDistribution(c.backscatterRadius, expected.backscatterRadius, "backscatterRadius");
  EXPECT_EQ(c.backscatterDepth.Count(), c.backscattered);
  // Grazing: most electrons leave, and far more shallowly than they would at normal incidence.
  EXPECT_GT(c.backscattered, static_cast<std::int64_t>(electrons) / 2);
  const RunResult normal = RunElectrons(BulkCopper(0), electrons, seed, 4);
  EXPECT_LT(*Summarise(c.penetrationDepth).mean,
            *Summarise(normal.GetBulkCounts().penetrationDepth).mean / 2);
}

TEST(Tallies, DistributionsAreTheSameForEveryThreadCount) {
  const std::uint64_t electrons = 9 * kChunkSize + 17;
  const RunResult bulkOne = RunElectrons(BulkCopper(30), electrons, 5, 1);
  const RunResult bulkMany = RunElectrons(BulkCopper(30), electrons, 5, 15);
  ExpectSameDistribution(bulkOne.GetBulkCounts().penetrationDepth, bulkMany.GetBulkCounts().penetrationDepth,
                         "depth");
  ExpectSameDistribution(bulkOne.GetBulkCounts().backscatterRadius,
                         bulkMany.GetBulkCounts().backscatterRadius, "radius");
  const models::Material gold{"AU", 79, 197.0, 19.3};
  const RunResult filmOne = RunElectrons(Film(gold, 100, 500), electrons, 5, 1);
  const RunResult filmMany = RunElectrons(Film(gold, 100, 500), electrons, 5, 15);
  ExpectSameDistribution(filmOne.GetFilmCounts().transmittedEnergy,
                         filmMany.GetFilmCounts().transmittedEnergy, "energy");
  ExpectSameDistribution(filmOne.GetFilmCounts().transmittedAngle, filmMany.GetFilmCounts().transmittedAngle,
                         "angle");
  ExpectSameDistribution(filmOne.GetFilmCounts().backscatteredEnergy,
                         filmMany.GetFilmCounts().backscatteredEnergy, "backscattered energy");
}

// A finished run holds no more than twice the room its kept values fill: a thin film reserves room for
// every electron in each distribution, but backscatters few of them, and a result may outlive its run.
TEST(Tallies, AFinishedRunKeepsNoUnusedRoomForItsValues) {
  const std::uint64_t electrons = 9 * kChunkSize + 17;
  const models::Material gold{"AU", 79, 197.0, 19.3};
  for (const WalkMode mode : {WalkMode::Exact, WalkMode::Fast}) {
    RunOptions options;
    options.electrons = electrons;
    options.seed = 5;
    options.threads = 3;
    options.mode = mode;
    const RunResult film = RunElectrons(Film(gold, 100, 100), options);
    const FilmCounts& f = film.GetFilmCounts();
    ASSERT_GT(f.backscatteredEnergy.values.size(), 0u);
    ASSERT_LT(f.backscatteredEnergy.values.size(), electrons / 10);  // a thin film: few come back
    for (const Distribution* d : {&f.transmittedEnergy, &f.transmittedAngle, &f.backscatteredEnergy}) {
      EXPECT_TRUE(d->valuesKept);
      EXPECT_LE(d->values.capacity(), 2 * d->values.size());
    }
    const RunResult bulk = RunElectrons(BulkCopper(0), options);
    const BulkCounts& b = bulk.GetBulkCounts();
    for (const Distribution* d : {&b.penetrationDepth, &b.backscatterDepth, &b.backscatterRadius}) {
      EXPECT_LE(d->values.capacity(), 2 * d->values.size());
    }
  }
}

// The fast walk's film tallies are its electrons counted one by one from FastFilmExits, to the last bit
// of every count, sum and kept value and in the values' order (which a shard's output lists), at both
// widths: gold and copper films, one too thin to scatter in, and one where electrons come to rest; the
// run ends in a part chunk.
TEST(Tallies, FastFilmTalliesAreEachFastElectronCountedInTurn) {
  if (!models::FastWalkAvailable()) GTEST_SKIP() << "this processor lacks AVX2 or FMA: no fast walk here";
  struct Case {
    models::Material material;
    models::RunConditions conditions;
  };
  const Case cases[] = {
      {{"AU", 79, 197.0, 19.3}, {100, 0, 500}},
      {{"CU", 29, 63.55, 8.96}, {20, 0, 1000}},
      {{"C", 6, 12.01, 2.25}, {100, 0, 0.001}},
      {{"CU", 29, 63.55, 8.96}, {0.4, 0, 50}},
  };
  const std::uint64_t seed = 23;
  for (const Case& c : cases) {
    const models::FilmModel model = models::BuildFilmModel(c.material, c.conditions);
    for (const int lanes : {4, 8}) {
      if (lanes > models::FastLanesAvailable()) continue;
      const std::uint64_t chunks = static_cast<std::uint64_t>(lanes) + 2;
      const std::uint64_t electrons = (chunks - 1) * kChunkSize + 300;
      const FilmCounts fast =
          RunFilmChunks(model, c.conditions, electrons, seed, 0, chunks, WalkMode::Fast, lanes);
      FilmCounts expected = EmptyCounts(model, c.conditions);
      std::array<std::vector<models::FastFilmEnd>, models::kMaxFastLanes> ends;
      models::LaneEnds<models::FastFilmEnd> spans;
      for (std::uint64_t first = 0; first < chunks; first += static_cast<std::uint64_t>(lanes)) {
        models::LaneChunks group{};
        for (int lane = 0; lane < lanes && first + lane < chunks; ++lane) {
          const std::uint64_t k = first + lane;
          const std::uint64_t n = std::min(kChunkSize, electrons - k * kChunkSize);
          group[lane] = {models::ChunkSeed(seed, k), static_cast<std::uint32_t>(n)};
          ends[lane].assign(n, models::FastFilmEnd{});
          spans[lane] = ends[lane];
        }
        const models::LaneZeros zeros = models::FastWalkChunks(lanes, model, c.conditions, group, spans);
        for (int lane = 0; lane < lanes && first + lane < chunks; ++lane) {
          ASSERT_FALSE(zeros[lane]);
          const std::vector<emc::testing::ElectronExit> exits =
              emc::testing::ExitsOneByOne(lanes, model, c.conditions, ends[lane]).exits;
          for (std::size_t i = 0; i < exits.size(); ++i) {
            const emc::testing::ElectronExit& x = exits[i];
            switch (ends[lane][i].outcome) {
              case models::FilmOutcome::Transmitted:
                ++expected.total;
                ++expected.transmitted;
                ++expected.radiusHistogram[static_cast<std::size_t>(x.radiusBin)];
                expected.transmittedEnergy.Add(x.energy);
                expected.transmittedAngle.Add(x.angleDeg);
                break;
              case models::FilmOutcome::Backscattered:
                ++expected.total;
                ++expected.backscattered;
                expected.backscatteredEnergy.Add(x.energy);
                break;
              case models::FilmOutcome::Discarded:
                ++expected.total;
                break;
              case models::FilmOutcome::Stop:
                break;
            }
          }
        }
      }
      const std::string what = c.material.symbol + " " + std::to_string(c.conditions.thickness) + " A, " +
                               std::to_string(lanes) + " lanes";
      EXPECT_EQ(fast.total, static_cast<std::int64_t>(electrons)) << what;
      EXPECT_EQ(fast.total, expected.total) << what;
      EXPECT_EQ(fast.transmitted, expected.transmitted) << what;
      EXPECT_EQ(fast.backscattered, expected.backscattered) << what;
      EXPECT_EQ(fast.radiusHistogram, expected.radiusHistogram) << what;
      const std::pair<const Distribution*, const Distribution*> pairs[] = {
          {&fast.transmittedEnergy, &expected.transmittedEnergy},
          {&fast.transmittedAngle, &expected.transmittedAngle},
          {&fast.backscatteredEnergy, &expected.backscatteredEnergy}};
      for (const auto& [a, b] : pairs) {
        ExpectSameDistribution(*a, *b, what.c_str());
        EXPECT_EQ(a->values.size(), b->values.size()) << what;
        EXPECT_TRUE(std::equal(a->values.begin(), a->values.end(), b->values.begin(), b->values.end(),
                               [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }))
            << what;
      }
    }
  }
}

TEST(Distribution, PercentilesAreThoseOfNumpyFromValuesAndLinearWithinABinFromBins) {
  Distribution d = Distribution::Of(0.0, 1.0, 10, 10.0);
  for (double v : {4.0, 1.0, 3.0, 2.0}) d.Add(v);
  DistributionSummary s = Summarise(d);
  ASSERT_TRUE(s.fromValues);
  EXPECT_DOUBLE_EQ(*s.p50, 2.5);  // numpy.percentile([1, 2, 3, 4], 50)
  EXPECT_DOUBLE_EQ(*s.p90, 3.7);  // numpy.percentile([1, 2, 3, 4], 90)
  EXPECT_DOUBLE_EQ(*s.mean, 2.5);
  EXPECT_EQ(d.counts[1] + d.counts[2] + d.counts[3] + d.counts[4], 4);

  // Beyond the value limit only the bins are left: 10 counts in bin 2, 10 in bin 5.
  Distribution many = Distribution::Of(0.0, 1.0, 10, 10.0);
  for (std::uint64_t i = 0; i < kValueLimit + 1; ++i) many.Add(i % 2 == 0 ? 2.5 : 5.5);
  s = Summarise(many);
  EXPECT_FALSE(s.fromValues);
  EXPECT_TRUE(many.values.empty());
  EXPECT_NEAR(*s.p50, 3.0, 1e-5);  // the top of bin 2
  EXPECT_NEAR(*s.p90, 5.8, 1e-5);  // four fifths into bin 5
  EXPECT_NEAR(*s.mean, 4.0, 1e-5);
}

// The percentiles of the kept values are those of the sorted values, to the bit, whatever their order
// and ties: lists of one, two and three values, ties at the ranks read, and a long list in a shuffled
// order with many repeats.
TEST(Distribution, PercentilesOfValuesAreThoseOfTheSortedValues) {
  std::vector<double> shuffled(100001);
  std::mt19937_64 engine(3);
  for (double& v : shuffled) v = static_cast<double>(engine() % 5000) * 0.01;
  const std::vector<std::vector<double>> lists = {
      {7.0}, {2.0, 1.0}, {3.0, 1.0, 2.0}, {5.0, 5.0, 5.0, 1.0, 9.0, 5.0, 5.0, 0.0, 5.0, 5.0, 2.0}, shuffled};
  for (const std::vector<double>& list : lists) {
    Distribution d = Distribution::Of(0.0, 1.0, 100, 100.0);
    for (double v : list) d.Add(v);
    std::vector<double> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    const DistributionSummary s = Summarise(d);
    for (const auto& [p, got] : {std::pair{0.5, *s.p50}, std::pair{0.9, *s.p90}}) {
      const double h = static_cast<double>(sorted.size() - 1) * p;
      const auto i = static_cast<std::size_t>(std::floor(h));
      const double expected = i + 1 >= sorted.size()
                                  ? sorted.back()
                                  : sorted[i] + (h - std::floor(h)) * (sorted[i + 1] - sorted[i]);
      EXPECT_EQ(got, expected) << list.size() << " values, p " << p;
    }
    EXPECT_EQ(d.values, list);  // the kept values themselves keep their order
  }
}

TEST(Distribution, MergingInAnyOrderGivesTheSameSumAndBinsHoldTheEnds) {
  Distribution a = Distribution::Of(1.0, 0.5, 4, 3.0);
  Distribution b = a;
  for (double v : {0.1, 1.2, 1.7, 2.9}) a.Add(v);
  for (double v : {0.3, 1e300, -1.0, std::nan("")}) b.Add(v);  // beyond, below 0 and not a number
  EXPECT_EQ(a.counts[0], 2);                                   // 0.1 lies below the first bin
  EXPECT_EQ(b.counts[3], 1);                                   // 1e300 in the last
  EXPECT_EQ(b.counts[0], 3);                                   // 0.3, and -1 and NaN counted as 0
  Distribution ab = a;
  ab.Merge(b);
  Distribution ba = b;
  ba.Merge(a);
  ExpectSameDistribution(ab, ba, "merged");
  EXPECT_EQ(ab.Count(), 8);
}

// The widths of the loops this processor runs: the scalar one and each vector one it has.
std::vector<int> Widths() {
  std::vector<int> widths{1};
  if (TallyLanes() >= 4) widths.push_back(4);
  if (TallyLanes() >= 8) widths.push_back(8);
  return widths;
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
           return std::memcmp(&x, &y, sizeof x) == 0;
         });
}

// A list added at once is the same as its values added one by one, at every width the processor has and
// by every entry: the bins (both ends included), the 128-bit sum across a carry, the kept values as Add
// holds them (below 0, NaN, infinity and subnormals included), and the values dropped where the list
// takes the distribution past the limit. The lists are of every length up to 40 (every tail of the
// vector loops) and of thousands, their units on both sides of 2^32 and beyond 2^62.
TEST(Distribution, AddingAListIsAddingEachOfItsValues) {
  struct Case {
    std::string what;
    Distribution start;
    std::vector<double> values;
  };
  Distribution nearCarry = Distribution::Of(0.0, 1.0, 10, 10.0);
  nearCarry.sumLow = ~std::uint64_t{0} - 5;  // the next value's units carry into the high half
  Distribution nearLimit = Distribution::Of(0.0, 1.0, 10, 10.0);
  nearLimit.values.assign(kValueLimit - 2, 1.5);
  Distribution dropped = Distribution::Of(0.0, 1.0, 10, 10.0);
  dropped.DropValues();
  std::vector<double> many(5000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = 0.37 * static_cast<double>(i % 41) - 1.0;
  constexpr double kLargest = std::numeric_limits<double>::max();
  constexpr double kSmallest = std::numeric_limits<double>::denorm_min();
  // Values in and around the bins of Of(1.0, 0.5, 4, 3.0) (its scale is 4, a unit 2^-38) and the
  // oddities; the lists below take them in orders that put each in every lane.
  const double belowBin = std::nextafter(1.5, 0.0);
  const double aboveTop = std::nextafter(3.0, 4.0);
  const std::vector<double> odd = {0.1,      1.2,          1.7,      2.9,        0.3,      1e300,
                                   -1.0,     NAN,          INFINITY, -INFINITY,  0.0,      -0.0,
                                   3.0,      kLargest,     1.0,      1.5,        belowBin, 2.5,
                                   aboveTop, kSmallest,    1e-310,   -kSmallest, 0x1p-38,  0x1p-38 * 0.75,
                                   0x1p24,   0x1p24 + 0.5, 0x1p60};
  std::vector<double> random(3001);
  std::mt19937_64 engine(21);
  for (double& v : random) {
    // Units of up to 2^62 from their lowest bits to their highest: a whole part and a fraction of every
    // size, some of them far beyond 2^62 units, and 1 in 16 an oddity.
    const double magnitude = std::ldexp(1.0, static_cast<int>(engine() % 70) - 40);
    v = magnitude * (static_cast<double>(engine() >> 11) * 0x1p-53);
    if (engine() % 16 == 0) v = odd[engine() % odd.size()];
  }
  std::vector<Case> cases = {
      {"ends and oddities", Distribution::Of(1.0, 0.5, 4, 3.0), odd},
      {"a run of one bin and many bins", Distribution::Of(-1.0, 0.2, 100, 16.0), many},
      {"units on both sides of 2^32 and beyond 2^62", Distribution::Of(1.0, 0.5, 4, 3.0), random},
      {"a carry", nearCarry, {9.999, 9.999, 0.5}},
      {"a carry within a long list", nearCarry, random},
      {"up to the limit", nearLimit, {2.5, 3.5}},
      {"past the limit", nearLimit, {2.5, 3.5, 4.5}},
      {"past the limit in a long list", nearLimit, many},
      {"values dropped before", dropped, {2.5, 3.5}},
      {"a long list, values dropped before", dropped, random},
      {"nothing", Distribution::Of(0.0, 1.0, 10, 10.0), {}},
      // 1 / binWidth is infinite: a position is infinite, or NaN for 0.
      {"subnormal bins", Distribution::Of(0.0, 1e-310, 100, 1e-308), odd},
      // 2^40 / scale overflows: the units' factor is in two parts.
      {"a scale near the smallest doubles", Distribution::Of(0.0, 1.7e-301, 100, 1.7e-299), random},
      // binsFrom far below 0 and infinite bins: value - binsFrom overflows, and times 1 / binWidth (0)
      // is NaN.
      {"a position that is NaN", Distribution::Of(-1e308, INFINITY, 10, 1.0), odd},
  };
  for (std::size_t length = 1; length <= 40; ++length) {
    std::vector<double> values(length);
    for (std::size_t i = 0; i < length; ++i) values[i] = odd[(i * 7 + length) % odd.size()];
    cases.push_back({"a list of " + std::to_string(length), Distribution::Of(1.0, 0.5, 4, 3.0), values});
    cases.push_back({"a list of " + std::to_string(length) + " past the limit", nearLimit, values});
    std::vector<double> longer(random.begin(), random.begin() + static_cast<std::ptrdiff_t>(2000 + length));
    cases.push_back(
        {"a list of " + std::to_string(longer.size()), Distribution::Of(-1.0, 0.2, 100, 16.0), longer});
  }
  for (const Case& c : cases) {
    Distribution one = c.start;
    for (double v : c.values) one.Add(v);
    {
      // The public entry, at the widest loop.
      Distribution all = c.start;
      all.AddAll(c.values);
      ExpectSameDistribution(all, one, c.what.c_str());
      EXPECT_EQ(all.valuesKept, one.valuesKept) << c.what;
      EXPECT_TRUE(SameBits(all.values, one.values)) << c.what;
    }
    for (const int lanes : Widths()) {
      const std::string what = c.what + ", " + std::to_string(lanes) + " lanes";
      Distribution all = c.start;
      AddAllAtWidth(all, c.values, lanes);
      EXPECT_EQ(all.counts, one.counts) << what;
      EXPECT_EQ(all.sumHigh, one.sumHigh) << what;
      EXPECT_EQ(all.sumLow, one.sumLow) << what;
      EXPECT_EQ(all.valuesKept, one.valuesKept) << what;
      EXPECT_TRUE(SameBits(all.values, one.values)) << what;
    }
  }
  if (TallyLanes() < 8)
    GTEST_LOG_(INFO) << "this processor lacks AVX-512 (or AVX2): its loops were not checked";
}

// Quantities near the ends of the double range: no conversion of NaN or of an overflowed number, and
// the mean is that of the values.
TEST(Distribution, ExtremeScalesGiveTheMeanOfTheValues) {
  struct Case {
    double binWidth, scale;
    std::vector<double> values;
  };
  const Case cases[] = {
      {1.7e-301, 1.7e-299, {0.0, 1e-299, 2e-299}},  // 2^40 / scale overflows
      {1e-310, 1e-308, {0.0, 2e-309, 3e-309}},      // subnormal bins: 1 / binWidth is infinite
      {1e306, 1e308, {1e308, 0.5e308}},
      {1.0, 100.0, {1.0, 2.0, 6.0}},
  };
  for (const Case& c : cases) {
    Distribution d = Distribution::Of(0.0, c.binWidth, 100, c.scale);
    for (double v : c.values) d.Add(v);
    const double mean =
        std::accumulate(c.values.begin(), c.values.end(), 0.0) / static_cast<double>(c.values.size());
    ASSERT_TRUE(Summarise(d).mean.has_value());
    EXPECT_NEAR(*Summarise(d).mean, mean, 1e-9 * mean) << c.scale;
    EXPECT_EQ(d.Count(), static_cast<std::int64_t>(c.values.size()));
  }
}

// Runs of extreme materials and conditions (24 bulk cases, Z 1 to 32767, densities and energies at the
// ends of their ranges): every distribution's mean is finite and lies within its occupied bins (a depth
// mean of 1e-292 um beside a range of 1.7e-299 um was the fault), and no NaN reaches a conversion
// (undefined behaviour, which the sanitizer build stops at).
TEST(Distribution, ExtremeMaterialsKeepEveryMeanWithinTheBins) {
  for (const std::int16_t z : {std::int16_t{1}, std::int16_t{92}, std::int16_t{32767}}) {
    for (const double density : {1e300, 1e-300}) {
      for (const double energy : {0.001, 40.0}) {
        for (const double tilt : {0.0, 90.0}) {
          RunPlan plan;
          plan.program = models::Program::Bulk;
          plan.material = {"X", z, 1.0, density};
          plan.conditions = {energy, tilt, 0};
          const RunResult r = RunElectrons(plan, 500, 5, 2);
          const BulkCounts& counts = r.GetBulkCounts();
          for (const Distribution* d :
               {&counts.penetrationDepth, &counts.backscatterDepth, &counts.backscatterRadius}) {
            const std::optional<double> mean = Summarise(*d).mean;
            if (!mean) continue;
            int last = d->bins - 1;
            while (d->counts[last] == 0) --last;
            const std::string what = "Z " + std::to_string(z) + ", density " + std::to_string(density) +
                                     ", " + std::to_string(energy) + " keV, tilt " + std::to_string(tilt);
            EXPECT_TRUE(std::isfinite(*mean)) << what;
            EXPECT_GE(*mean, 0.0) << what;
            if (last < d->bins - 1) {
              EXPECT_LE(*mean, d->binsFrom + d->binWidth * (last + 1)) << what;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace emc::batch
