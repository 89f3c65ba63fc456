// The fast walks against the exact ones: the generator number by number, every electron's end with
// the same seeds (a changed constant or a misordered formula moves far more than the rare electron
// that grazes a surface row), and the histograms with independent seeds; and the two widths against
// each other, every field of every electron bit for bit.
//
// The grids walk 1000 chunks (1 024 000 electrons) per condition; under a sanitizer, 100 chunks.
#include "models/fast_walk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/film_exits.h"
#include "support/screen_test.h"
#include "support/statistics.h"

namespace emc::models {
namespace {

using emc::testing::TwoSampleP;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kChunks = 100;
#else
constexpr std::uint64_t kChunks = 1000;
#endif
constexpr std::uint32_t kChunkElectrons = 1024;
// Seeds far enough apart that no chunk of one run shares an engine with a chunk of the other.
constexpr std::uint64_t kIndependent = std::uint64_t{1} << 40;

#define SKIP_WITHOUT_FAST_WALK()                                                                     \
  if (!FastWalkAvailable()) {                                                                        \
    GTEST_SKIP() << "this processor lacks AVX2 or FMA: the fast walks cannot run here (emcsim then " \
                    "runs the exact walk, which the batch tests check)";                             \
  }

// The widest walk this processor runs.
int Widest() {
  return FastLanesAvailable();
}

TEST(FastEngine, EveryLaneGivesTheNumbersOfStdMt19937_64) {
  SKIP_WITHOUT_FAST_WALK();
  const std::array<std::uint64_t, kMaxFastLanes> seeds = {
      0, 5489, 1234567890123ULL, ~std::uint64_t{0}, 1, 2, 3, std::uint64_t{1} << 63};
  constexpr std::size_t kCount = 312 * 3 + 17;  // three whole twists and part of a fourth
  std::array<std::vector<std::uint64_t>, kMaxFastLanes> outputs;
  std::array<std::span<std::uint64_t>, kMaxFastLanes> spans;
  for (int lane = 0; lane < kMaxFastLanes; ++lane) {
    outputs[lane].assign(kCount, 0);
    spans[lane] = outputs[lane];
  }
  FastEngineOutputs(seeds, spans);
  for (int lane = 0; lane < kMaxFastLanes; ++lane) {
    std::mt19937_64 engine(seeds[lane]);
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(outputs[lane][i], engine()) << lane << " " << i;
  }
}

// One end per electron, in chunk order: the bulk exit step (0 absorbed), or the film outcome and bin.
using Ends = std::vector<int>;

// Runs `chunks` chunks from `seed` through `walk(width, lanes, outputs)`, `width` chunks at a time, and
// hands every electron's result to `take` in chunk order.
template <class Result, class Walk, class Take>
void FastResults(int width, std::uint64_t seed, std::uint64_t chunks, Walk walk, Take take) {
  std::array<std::vector<Result>, kMaxFastLanes> results;
  for (std::uint64_t first = 0; first < chunks; first += static_cast<std::uint64_t>(width)) {
    LaneChunks lanes{};
    LaneEnds<Result> spans;
    for (int lane = 0; lane < width; ++lane) {
      results[lane].assign(kChunkElectrons, Result{});
      spans[lane] = results[lane];
      if (first + lane < chunks) lanes[lane] = LaneChunk{seed + first + lane, kChunkElectrons};
    }
    const LaneZeros zeros = walk(width, lanes, spans);
    for (int lane = 0; lane < width && first + lane < chunks; ++lane) {
      EXPECT_FALSE(zeros[lane]);
      for (const Result& r : results[lane]) take(r);
    }
  }
}

// The ends of FastResults at the widest width; `code` gives an end.
template <class Result, class Walk, class Code>
Ends FastEnds(std::uint64_t seed, std::uint64_t chunks, Walk walk, Code code) {
  Ends ends;
  FastResults<Result>(Widest(), seed, chunks, walk, [&](const Result& r) { ends.push_back(code(r)); });
  return ends;
}

// The results of the four-lane and the eight-lane walk, every field bit for bit (memcmp of the
// records' fields, so that a NaN or a signed zero counts too).
template <class Result, class Walk, class Same>
void ExpectWidthsAgree(std::uint64_t seed, std::uint64_t chunks, Walk walk, Same same) {
  if (Widest() < 8) GTEST_SKIP() << "this processor has no eight-lane walk (AVX-512F, DQ and VL)";
  std::vector<Result> four;
  std::vector<Result> eight;
  FastResults<Result>(4, seed, chunks, walk, [&](const Result& r) { four.push_back(r); });
  FastResults<Result>(8, seed, chunks, walk, [&](const Result& r) { eight.push_back(r); });
  ASSERT_EQ(four.size(), eight.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < four.size(); ++i) differ += same(four[i], eight[i]) ? 0 : 1;
  EXPECT_EQ(differ, 0U) << "of " << four.size() << " electrons";
}

template <class T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

std::vector<double> Histogram(const Ends& ends, int size) {
  std::vector<double> h(static_cast<std::size_t>(size), 0.0);
  for (const int end : ends) ++h[static_cast<std::size_t>(end)];
  return h;
}

// The fraction of `ends` for which `counts` holds, and that of the other run, within 4 sigma.
template <class Counts>
void ExpectSameFraction(const Ends& exact, const Ends& fast, Counts counts, const char* what) {
  const double n = static_cast<double>(exact.size());
  double a = 0;
  double b = 0;
  for (const int end : exact) a += counts(end) ? 1 : 0;
  for (const int end : fast) b += counts(end) ? 1 : 0;
  const double p = (a + b) / (2 * n);
  const double sigma = std::sqrt(2 * p * (1 - p) / n);
  EXPECT_LE(std::fabs(a / n - b / n), 4 * sigma) << what << ": exact " << a / n << ", fast " << b / n;
}

// Electron by electron with the same engines: at most 1e-5 of them end differently.
void ExpectFewDiffer(const Ends& exact, const Ends& fast) {
  ASSERT_EQ(exact.size(), fast.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < exact.size(); ++i) differ += exact[i] != fast[i] ? 1 : 0;
  EXPECT_LE(static_cast<double>(differ), 1e-5 * static_cast<double>(exact.size()))
      << differ << " of " << exact.size() << " electrons end differently";
}

// ---- Bulk ------------------------------------------------------------------------------------------

struct BulkCase {
  Material material;
  double beamEnergy;
  double tilt;
};

class FastBulkWalk : public ::testing::TestWithParam<BulkCase> {
 protected:
  Ends Exact(const BulkModel& model, std::uint64_t seed) const {
    Ends ends;
    Uniforms uniforms;
    for (std::uint64_t k = 0; k < kChunks; ++k) {
      uniforms.Reseed(seed + k);
      for (std::uint32_t i = 0; i < kChunkElectrons; ++i) {
        ends.push_back(FollowElectron(model, GetParam().tilt, uniforms).value_or(0));
      }
    }
    return ends;
  }
  auto Walk(const BulkModel& model) const {
    return [&model, tilt = GetParam().tilt](int width, const LaneChunks& lanes,
                                            const LaneEnds<FastElectron>& out) {
      return FastWalkChunks(width, model, tilt, lanes, out);
    };
  }
  Ends Fast(const BulkModel& model, std::uint64_t seed) const {
    return FastEnds<FastElectron>(seed, kChunks, Walk(model),
                                  [](const FastElectron& e) { return static_cast<int>(e.exitStep); });
  }
};

TEST_P(FastBulkWalk, EndsLikeTheExactWalk) {
  SKIP_WITHOUT_FAST_WALK();
  const BulkModel model = BuildBulkModel(GetParam().material, GetParam().beamEnergy);
  const std::uint64_t seed = 20261222;
  const Ends exact = Exact(model, seed);
  const Ends same = Fast(model, seed);
  ExpectFewDiffer(exact, same);
  // With independent engines the two samples are one distribution.
  const Ends other = Fast(model, seed + kIndependent);
  EXPECT_GT(TwoSampleP(Histogram(exact, kStepCount + 1), Histogram(other, kStepCount + 1)), 1e-3);
  ExpectSameFraction(
      exact, other, [](int step) { return step > 0; }, "backscatter coefficient");
}

TEST_P(FastBulkWalk, BothWidthsGiveTheSameElectrons) {
  SKIP_WITHOUT_FAST_WALK();
  const BulkModel model = BuildBulkModel(GetParam().material, GetParam().beamEnergy);
  ExpectWidthsAgree<FastElectron>(
      20261225, kChunks / 10 + 3, Walk(model), [](const FastElectron& a, const FastElectron& b) {
        return a.exitStep == b.exitStep && SameBits(a.deepestZ, b.deepestZ) && SameBits(a.lastX, b.lastX) &&
               SameBits(a.lastY, b.lastY) && SameBits(a.lastZ, b.lastZ) && SameBits(a.nextX, b.nextX) &&
               SameBits(a.nextY, b.nextY) && SameBits(a.nextZ, b.nextZ);
      });
}

INSTANTIATE_TEST_SUITE_P(
    Grid, FastBulkWalk,
    ::testing::Values(BulkCase{{"C", 6, 12.01, 2.25}, 10, 0}, BulkCase{{"CU", 29, 63.55, 8.96}, 20, 0},
                      BulkCase{{"CU", 29, 63.55, 8.96}, 20, 60}, BulkCase{{"AU", 79, 197.0, 19.3}, 5, 0},
                      BulkCase{{"AU", 79, 197.0, 19.3}, 30, 45}, BulkCase{{"AL", 13, 26.98, 2.7}, 40, 80}),
    [](const ::testing::TestParamInfo<BulkCase>& param) {
      const BulkCase& c = param.param;
      return testing::ParamName(c.material.symbol + " " + std::to_string(static_cast<int>(c.beamEnergy)) +
                                "keV " + std::to_string(static_cast<int>(c.tilt)) + "deg");
    });

// ---- Film ------------------------------------------------------------------------------------------

struct FilmCase {
  Material material;
  double beamEnergy;
  double thickness;
  // Below J / 1.166 an electron ends when a flight no longer lowers its energy, which the energy
  // reaches by ever smaller losses down to the last unit of a double: which flight that is depends on
  // the last bits of the logarithms, so such electrons end alike only in distribution.
  bool comesToRest = false;
};

// Film ends as one number: 0 backscattered, 1 discarded, 1 + bin for a transmitted electron.
constexpr int kFilmEnds = 102;
int FilmEnd(const FilmModel& model, const RunConditions& conditions, const ElectronResult& r) {
  if (r.outcome == FilmOutcome::Backscattered) return 0;
  if (r.outcome != FilmOutcome::Transmitted) return 1;
  return 1 + RadiusBin(ExitRadius(r, conditions.thickness), model.viewScale);
}

// The fast film walk as FastResults calls it.
auto FilmWalk(const FilmModel& model, const RunConditions& conditions) {
  return [&model, conditions](int width, const LaneChunks& lanes, const LaneEnds<FastFilmEnd>& out) {
    return FastWalkChunks(width, model, conditions, lanes, out);
  };
}

class FastFilmWalk : public ::testing::TestWithParam<FilmCase> {
 protected:
  RunConditions Conditions() const { return {GetParam().beamEnergy, 0, GetParam().thickness}; }
  // The electrons that come to rest make thousands of events each: a tenth of the chunks.
  std::uint64_t Chunks() const { return GetParam().comesToRest ? kChunks / 10 : kChunks; }
  Ends Exact(const FilmModel& model, std::uint64_t seed) const {
    Ends ends;
    Uniforms uniforms;
    NoView view;
    const RunConditions conditions = Conditions();
    for (std::uint64_t k = 0; k < Chunks(); ++k) {
      uniforms.Reseed(seed + k);
      for (std::uint32_t i = 0; i < kChunkElectrons; ++i) {
        ends.push_back(FilmEnd(model, conditions, FollowElectron(model, conditions, uniforms, view)));
      }
    }
    return ends;
  }
  static auto Walk(const FilmModel& model, const RunConditions& conditions) {
    return FilmWalk(model, conditions);
  }
  Ends Fast(const FilmModel& model, std::uint64_t seed) const {
    const RunConditions conditions = Conditions();
    return FastEnds<FastFilmEnd>(seed, Chunks(), Walk(model, conditions),
                                 [&](const FastFilmEnd& r) { return FilmEnd(model, conditions, r); });
  }
};

TEST_P(FastFilmWalk, EndsLikeTheExactWalk) {
  SKIP_WITHOUT_FAST_WALK();
  const FilmModel model = BuildFilmModel(GetParam().material, Conditions());
  const std::uint64_t seed = 19700101;
  const Ends exact = Exact(model, seed);
  if (!GetParam().comesToRest) ExpectFewDiffer(exact, Fast(model, seed));
  const Ends other = Fast(model, seed + kIndependent);
  EXPECT_GT(TwoSampleP(Histogram(exact, kFilmEnds), Histogram(other, kFilmEnds)), 1e-3);
  ExpectSameFraction(
      exact, other, [](int end) { return end == 0; }, "backscatter coefficient");
  ExpectSameFraction(
      exact, other, [](int end) { return end > 1; }, "transmission coefficient");
}

bool SamePoint(const Point3& a, const Point3& b) {
  return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z);
}

// Electrons that come to rest included: there the last bits of the logarithms decide, and both widths
// take them from the same functions.
TEST_P(FastFilmWalk, BothWidthsGiveTheSameElectrons) {
  SKIP_WITHOUT_FAST_WALK();
  const RunConditions conditions = Conditions();
  const FilmModel model = BuildFilmModel(GetParam().material, conditions);
  ExpectWidthsAgree<FastFilmEnd>(
      19700102, Chunks() / 10 + 3, Walk(model, conditions), [](const FastFilmEnd& a, const FastFilmEnd& b) {
        return a.outcome == b.outcome && SamePoint(a.lastInside, b.lastInside) &&
               SamePoint(a.flightEnd, b.flightEnd) && SameBits(a.flightLength, b.flightLength) &&
               SameBits(a.energy, b.energy) && SameBits(a.lossPerLength, b.lossPerLength);
      });
}

INSTANTIATE_TEST_SUITE_P(Grid, FastFilmWalk,
                         ::testing::Values(FilmCase{{"AU", 79, 197.0, 19.3}, 100, 500},
                                           FilmCase{{"CU", 29, 63.55, 8.96}, 20, 1000},
                                           FilmCase{{"C", 6, 12.01, 2.25}, 10, 2000},
                                           FilmCase{{"AL", 13, 26.98, 2.7}, 200, 20000},
                                           // Below J / 1.166: the discarded electrons come to rest.
                                           FilmCase{{"CU", 29, 63.55, 8.96}, 0.4, 50, true}),
                         [](const ::testing::TestParamInfo<FilmCase>& param) {
                           const FilmCase& c = param.param;
                           return testing::ParamName(c.material.symbol + " " +
                                                     std::to_string(static_cast<int>(1000 * c.beamEnergy)) +
                                                     "eV " + std::to_string(static_cast<int>(c.thickness)) +
                                                     "A");
                         });

// The exit figures that emcsim's fast tallies take from FastFilmExits are the scalar tallies' figures
// to within the vector functions' last bits, the same at both widths, listed by outcome in the
// electrons' order; the walk's loss per length is the scalar one at the electron's energy.
TEST(FastFilmExits, AreTheScalarFiguresOfEveryElectronThatLeft) {
  SKIP_WITHOUT_FAST_WALK();
  const RunConditions conditions{100, 0, 500};
  const FilmModel model = BuildFilmModel({"AU", 79, 197.0, 19.3}, conditions);
  std::vector<FastFilmEnd> ends;
  FastResults<FastFilmEnd>(Widest(), 31, 8, FilmWalk(model, conditions),
                           [&](const FastFilmEnd& r) { ends.push_back(r); });
  ends.resize(ends.size() - 5);  // a last group that does not fill the lanes
  const emc::testing::ElectronExits exits = emc::testing::ExitsOneByOne(Widest(), model, conditions, ends);
  std::size_t transmitted = 0;
  std::size_t backscattered = 0;
  std::size_t discarded = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const FastFilmEnd& r = ends[i];
    const emc::testing::ElectronExit& x = exits.exits[i];
    if (r.outcome == FilmOutcome::Discarded) {
      ++discarded;
      continue;
    }
    EXPECT_NEAR(
        r.lossPerLength,
        model.stoppingConstant * std::log(1.166 * r.energy / model.meanIonisationPotential) / r.energy,
        1e-14 * r.lossPerLength)
        << i;
    const double plane = r.outcome == FilmOutcome::Transmitted ? conditions.thickness : 0.0;
    const double f = (plane - r.lastInside.z) / (r.flightEnd.z - r.lastInside.z);
    const double inside = std::clamp(std::isfinite(f) ? f : 0.0, 0.0, 1.0) * r.flightLength;
    EXPECT_NEAR(x.energy, EnergyAfterFlight(model, r.energy, inside), 1e-14 * r.energy) << i;
    if (r.outcome == FilmOutcome::Backscattered) {
      ++backscattered;
      continue;
    }
    ++transmitted;
    EXPECT_EQ(x.radiusBin, RadiusBin(ExitRadius(r, conditions.thickness), model.viewScale)) << i;
    const double dx = r.flightEnd.x - r.lastInside.x;
    const double dy = r.flightEnd.y - r.lastInside.y;
    const double dz = r.flightEnd.z - r.lastInside.z;
    EXPECT_NEAR(x.angleDeg, std::atan(std::sqrt(dx * dx + dy * dy) / dz) * (180 / std::numbers::pi), 1e-12)
        << i;
  }
  EXPECT_GT(transmitted, 1000U);
  EXPECT_GT(backscattered, 10U);
  EXPECT_EQ(exits.transmitted, transmitted);
  EXPECT_EQ(exits.backscattered, backscattered);
  EXPECT_EQ(exits.discarded, discarded);
  if (Widest() == 8) {
    const emc::testing::ElectronExits four = emc::testing::ExitsOneByOne(4, model, conditions, ends);
    for (std::size_t i = 0; i < ends.size(); ++i) {
      const emc::testing::ElectronExit& a = four.exits[i];
      const emc::testing::ElectronExit& b = exits.exits[i];
      ASSERT_TRUE(SameBits(a.energy, b.energy) && SameBits(a.angleDeg, b.angleDeg) &&
                  a.radiusBin == b.radiusBin)
          << i;
    }
  }
}

// The radius bin of the tallies as they have always computed it, step by step (the order of
// ExitRadius, with sqrt for ^0.5, and RadiusBin).
int ExactRadiusBin(const ElectronResult& r, double thickness, double viewScale) {
  const Point3& p = r.lastInside;
  const Point3& e = r.flightEnd;
  const double cx = (e.x - p.x) / r.flightLength;
  const double cy = (e.y - p.y) / r.flightLength;
  const double cz = (e.z - p.z) / r.flightLength;
  const double d = (thickness - p.z) / cz;
  const double xe = p.x + cx * d;
  const double ye = p.y + cy * d;
  return RadiusBin(std::sqrt(xe * xe + ye * ye), viewScale);
}

// Exit radii on and within a few units in the last place of the bins' rounding halves (where the
// quicker quotient of FastFilmExits cannot decide and the exact one must), and at the ends of the
// double range: every bin is the exact computation's, at both widths.
TEST(FastFilmExits, RadiusBinsAtTheBinsEdgesAreThoseOfTheExactQuotient) {
  SKIP_WITHOUT_FAST_WALK();
  const RunConditions conditions{100, 0, 500};
  const FilmModel model = BuildFilmModel({"AU", 79, 197.0, 19.3}, conditions);
  const double t = conditions.thickness;
  const double w = 2 * model.viewScale;
  std::mt19937_64 engine(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<FastFilmEnd> ends;
  auto transmitted = [&conditions](const Point3& p, const Point3& e, double s) {
    return FastFilmEnd{{FilmOutcome::Transmitted, p, e, s, conditions.beamEnergy}, 0.0};
  };
  for (int i = 0; i < 20000; ++i) {
    const double k = std::floor(unit(engine) * 120);
    // Offsets of none, of a few units in the last place, and of up to 1e-11 relative.
    const double offset = i % 3 == 0 ? 0.0 : (unit(engine) - 0.5) * (i % 3 == 1 ? 1e-15 : 2e-11);
    const double radius = (k + 0.5) * w * (1 + offset);
    const double phi = unit(engine) * 6.283185307179586;
    const double cz = 0.02 + 0.98 * unit(engine);
    const double sinTheta = std::sqrt(1 - cz * cz);
    const double psi = unit(engine) * 6.283185307179586;
    const double cx = sinTheta * std::cos(psi);
    const double cy = sinTheta * std::sin(psi);
    const double pz = t - 60 * unit(engine);
    const double d = (t - pz) / cz;
    const double s = d * (1.01 + 3 * unit(engine));
    const Point3 p{radius * std::cos(phi) - cx * d, radius * std::sin(phi) - cy * d, pz};
    ends.push_back(transmitted(p, Point3{p.x + cx * s, p.y + cy * s, p.z + cz * s}, s));
  }
  // Radii whose quotient is a half exactly: straight down at (k + 0.5) w.
  for (const double k : {0.0, 1.0, 2.0, 49.0, 98.0, 99.0, 100.0}) {
    ends.push_back(transmitted(Point3{(k + 0.5) * w, 0.0, t - 1}, Point3{(k + 0.5) * w, 0.0, t + 1}, 2.0));
  }
  // Huge, tiny and grazing flights.
  for (const double scale : {1e-300, 1e-200, 1e200, 1e300}) {
    ends.push_back(transmitted(Point3{scale, scale, t - 1e-9}, Point3{scale, -scale, t + 1e-9}, 3 * scale));
  }
  ends.push_back(transmitted(Point3{1.0, 2.0, t - 1e-300}, Point3{1e6, 2.0, t + 1e-300}, 1e6));
  for (const int width : {4, 8}) {
    if (width > Widest()) continue;
    const emc::testing::ElectronExits exits = emc::testing::ExitsOneByOne(width, model, conditions, ends);
    for (std::size_t i = 0; i < ends.size(); ++i) {
      ASSERT_EQ(exits.exits[i].radiusBin, ExactRadiusBin(ends[i], t, model.viewScale))
          << width << " lanes, case " << i;
    }
  }
}

// Electrons that come to rest (copper below J / 1.166, or at a beam energy where a flight's loss is
// below a double's resolution) or reach the event bound end as discarded in the fast walk too, at the
// energy the exact walk ends them with.
TEST(FastFilmWalk, ElectronsThatCannotStopEndAsInTheExactWalk) {
  SKIP_WITHOUT_FAST_WALK();
  struct Case {
    double beamEnergy;
    std::uint32_t electrons;
  };
  for (const Case c : {Case{0.2, 1024}, Case{0.4, 64}, Case{1e30, 64}, Case{1e15, 1}}) {
    const RunConditions conditions{c.beamEnergy, 0, 1e300};
    const FilmModel model = BuildFilmModel({"CU", 29, 63.55, 8.96}, conditions);
    LaneChunks lanes{};
    std::array<std::vector<FastFilmEnd>, kMaxFastLanes> results;
    LaneEnds<FastFilmEnd> spans;
    for (int lane = 0; lane < Widest(); ++lane) {
      lanes[lane] = LaneChunk{77 + static_cast<std::uint64_t>(lane), lane == 0 ? c.electrons : 0};
      results[lane].assign(lanes[lane].electrons, FastFilmEnd{});
      spans[lane] = results[lane];
    }
    FastWalkChunks(Widest(), model, conditions, lanes, spans);
    Uniforms uniforms(77);
    NoView view;
    for (const FastFilmEnd& fast : results[0]) {
      const ElectronResult exact = FollowElectron(model, conditions, uniforms, view);
      EXPECT_EQ(fast.outcome, FilmOutcome::Discarded) << c.beamEnergy;
      // The vector logarithms may differ from the scalar ones in the last bit.
      EXPECT_NEAR(fast.energy, exact.energy, 1e-6 * exact.energy) << c.beamEnergy;
    }
  }
}

}  // namespace
}  // namespace emc::models
