// The walks per electron, single-thread: the exact bulk walk against a plain scalar walk of the same
// formulas (one loop, written straight down, the same electrons), and the fast walks against the exact
// ones over the same chunks. bench/walk_ratio.sh prints the ratios from one interleaved run.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "models/bulk_model.h"
#include "models/fast_walk.h"
#include "models/film_model.h"
#include "models/random.h"
#ifdef EMC_STEP_COST
#include "step_cost.h"
#endif

namespace {

using emc::models::LaneChunk;
using emc::models::Uniforms;

const emc::models::Material kCopper{"CU", 29, 63.55, 8.96};
const emc::models::RunConditions kFilm{20, 0, 1000};
constexpr std::uint32_t kChunk = 1024;

// The bulk walk written as one plain loop: the same draws and formulas in the same order and form.
int PlainBulkWalk(const emc::models::BulkModel& m, double tilt, Uniforms& uniforms) {
  double x = 0, y = 0, z = 0, cx = 0;
  double cy = std::sin(tilt / 57.4);
  double cz = std::cos(tilt / 57.4);
  for (int n = 1; n <= 50; ++n) {
    const double e = m.stepEnergy[static_cast<std::size_t>(n)];
    const double u1 = uniforms.Next();
    const double u2 = uniforms.Next();
    const double spread = m.deflectionConstant * (1 / std::pow(u1, 0.5) - 1);
    double t = e == 0.0 ? (spread == 0.0 ? 0.0 : std::numeric_limits<double>::infinity()) : spread / e;
    const double den = 1 + t * t;
    const double st = std::isinf(den) ? 0.0 : 2 * t / den;
    const double ct = std::isinf(den) ? -1.0 : (1 - t * t) / den;
    const double phi = 6.28 * u2;
    const double a =
        cz == 0.0 ? (cx == 0.0 ? 0.0 : (cx > 0.0 ? -1 : 1) * std::numbers::pi / 2) : std::atan(-cx / cz);
    if (cx == 0.0) cx = 0.00011;
    const double b = std::atan(-cz / cx);
    const double ca = std::cos(a);
    const double cb = std::cos(b);
    const double sp = std::sin(phi);
    const double cp = std::cos(phi);
    const double nx = st * ca * cp + ct * cx + cb * cy * st * sp;
    const double ny = sp * st * (ca * cz - cb * cx) + ct * cy;
    const double nz = cb * st * cp + ct * cz - cy * st * ca * sp;
    const double zz = z + nz * m.stepMicrons;
    if (m.plotScale == 0.0 ? zz < 0.0 : 20.0 + m.plotScale * zz < 20.0) return n;
    x = x + nx * m.stepMicrons;
    y = y + ny * m.stepMicrons;
    z = zz;
    cx = nx;
    cy = ny;
    cz = nz;
  }
  benchmark::DoNotOptimize(x + y);
  return 0;
}

void BM_BulkWalkExact(benchmark::State& state) {
  const emc::models::BulkModel model = emc::models::BuildBulkModel(kCopper, 20);
  Uniforms uniforms(1);
  for (auto _ : state) benchmark::DoNotOptimize(emc::models::FollowElectron(model, 0, uniforms));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BulkWalkExact);

void BM_BulkWalkPlain(benchmark::State& state) {
  const emc::models::BulkModel model = emc::models::BuildBulkModel(kCopper, 20);
  // The same electrons as the exact walk, or the comparison is void.
  Uniforms a(7);
  Uniforms b(7);
  for (int i = 0; i < 2000; ++i) {
    if (PlainBulkWalk(model, 0, a) != emc::models::FollowElectron(model, 0, b).value_or(0)) {
      state.SkipWithError("the plain walk does not give the exact walk's electrons");
      return;
    }
  }
  Uniforms uniforms(1);
  for (auto _ : state) benchmark::DoNotOptimize(PlainBulkWalk(model, 0, uniforms));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BulkWalkPlain);

// Eight chunks of 1024 electrons per iteration, by the exact walk one after the other or by the fast
// walk at four or eight lanes (two calls of four chunks, or one of eight).
constexpr int kUnit = emc::models::kMaxFastLanes;

emc::models::LaneChunks Chunks(std::uint64_t first, int lanes) {
  emc::models::LaneChunks chunks{};
  for (int lane = 0; lane < lanes; ++lane) chunks[lane] = {first + lane, kChunk};
  return chunks;
}

void BM_BulkChunksExact(benchmark::State& state) {
  const emc::models::BulkModel model = emc::models::BuildBulkModel(kCopper, 20);
  std::uint64_t seed = 0;
  std::uint64_t steps = 0;  // of the walk, the lane-steps a fast walk takes for the same electrons
  Uniforms uniforms;
  for (auto _ : state) {
    for (const LaneChunk& c : Chunks(seed, kUnit)) {
      uniforms.Reseed(c.seed);
      for (std::uint32_t i = 0; i < c.electrons; ++i) {
        const std::optional<int> left = emc::models::FollowElectron(model, 0, uniforms);
        benchmark::DoNotOptimize(left);
        steps += static_cast<std::uint64_t>(left.value_or(emc::models::kStepCount));
      }
    }
    seed += kUnit;
  }
  state.SetItemsProcessed(state.iterations() * kUnit * kChunk);
  state.counters["stepsPerElectron"] =
      static_cast<double>(steps) / static_cast<double>(state.iterations() * kUnit * kChunk);
}
BENCHMARK(BM_BulkChunksExact)->Unit(benchmark::kMillisecond);

// The fast walks at state.range(0) lanes.
template <class End, class Walk>
void FastChunks(benchmark::State& state, Walk walk) {
  const int lanes = static_cast<int>(state.range(0));
  if (emc::models::FastLanesAvailable() < lanes) {
    state.SkipWithError("this processor lacks the instruction set of this width");
    return;
  }
  std::array<std::vector<End>, kUnit> ends;
  emc::models::LaneEnds<End> spans;
  for (int lane = 0; lane < kUnit; ++lane) {
    ends[lane].resize(kChunk);
    spans[lane] = ends[lane];
  }
  std::uint64_t seed = 0;
  for (auto _ : state) {
    for (int call = 0; call < kUnit / lanes; ++call) {
      benchmark::DoNotOptimize(walk(lanes, Chunks(seed, lanes), spans));
      seed += static_cast<std::uint64_t>(lanes);
    }
  }
  state.SetItemsProcessed(state.iterations() * kUnit * kChunk);
}

void BM_BulkChunksFast(benchmark::State& state) {
  const emc::models::BulkModel model = emc::models::BuildBulkModel(kCopper, 20);
  FastChunks<emc::models::FastElectron>(state, [&](int lanes, const auto& chunks, const auto& spans) {
    return emc::models::FastWalkChunks(lanes, model, 0, chunks, spans);
  });
}
BENCHMARK(BM_BulkChunksFast)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// Counts the flights of the film walk that a fast walk takes as lane-steps (every scattering point).
struct FlightCount {
  std::uint64_t flights = 0;
  void Segment(double, double, double, double) {}
  bool stopRequested() { return false; }
  void ShowEnergy(double) {}
  void Moved(double, double, double) { ++flights; }
};

void BM_FilmChunksExact(benchmark::State& state) {
  const emc::models::FilmModel model = emc::models::BuildFilmModel(kCopper, kFilm);
  FlightCount view;
  std::uint64_t seed = 0;
  Uniforms uniforms;
  for (auto _ : state) {
    for (const LaneChunk& c : Chunks(seed, kUnit)) {
      uniforms.Reseed(c.seed);
      for (std::uint32_t i = 0; i < c.electrons; ++i) {
        benchmark::DoNotOptimize(emc::models::FollowElectron(model, kFilm, uniforms, view));
      }
    }
    seed += kUnit;
  }
  state.SetItemsProcessed(state.iterations() * kUnit * kChunk);
  state.counters["stepsPerElectron"] =
      static_cast<double>(view.flights) / static_cast<double>(state.iterations() * kUnit * kChunk);
}
BENCHMARK(BM_FilmChunksExact)->Unit(benchmark::kMillisecond);

void BM_FilmChunksFast(benchmark::State& state) {
  const emc::models::FilmModel model = emc::models::BuildFilmModel(kCopper, kFilm);
  FastChunks<emc::models::FastFilmEnd>(state, [&](int lanes, const auto& chunks, const auto& spans) {
    return emc::models::FastWalkChunks(lanes, model, kFilm, chunks, spans);
  });
}
BENCHMARK(BM_FilmChunksFast)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

#ifdef EMC_STEP_COST
// The operations of one lane-step, by themselves, at state.range(0) lanes (see step_cost.h).
template <double (*Four)(std::size_t), double (*Eight)(std::size_t)>
void StepOperations(benchmark::State& state) {
  const int lanes = static_cast<int>(state.range(0));
  if (emc::models::FastLanesAvailable() < lanes) {
    state.SkipWithError("this processor lacks the instruction set of this width");
    return;
  }
  constexpr std::size_t kSteps = 1 << 16;
  for (auto _ : state) benchmark::DoNotOptimize(lanes == 8 ? Eight(kSteps) : Four(kSteps));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSteps));
}
void BM_BulkStepOperations(benchmark::State& state) {
  StepOperations<emc::bench::BulkStepOperations4, emc::bench::BulkStepOperations8>(state);
}
void BM_FilmStepOperations(benchmark::State& state) {
  StepOperations<emc::bench::FilmStepOperations4, emc::bench::FilmStepOperations8>(state);
}
BENCHMARK(BM_BulkStepOperations)->Arg(4)->Arg(8);

// The lane engines' numbers one by one, as a lane-step draws them (a twist every 312).
void BM_LaneEngineDraws(benchmark::State& state) {
  if (!emc::models::FastWalkAvailable()) {
    state.SkipWithError("this processor lacks AVX2 or FMA");
    return;
  }
  constexpr std::size_t kDraws = 1 << 16;
  std::array<std::vector<std::uint64_t>, emc::models::kMaxFastLanes> outputs;
  std::array<std::span<std::uint64_t>, emc::models::kMaxFastLanes> spans;
  std::array<std::uint64_t, emc::models::kMaxFastLanes> seeds{};
  for (int lane = 0; lane < emc::models::kMaxFastLanes; ++lane) {
    outputs[lane].resize(kDraws);
    spans[lane] = outputs[lane];
  }
  for (auto _ : state) {
    for (std::uint64_t& seed : seeds) ++seed;
    emc::models::FastEngineOutputs(seeds, spans);
    benchmark::DoNotOptimize(outputs[0].back());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kDraws) *
                          emc::models::kMaxFastLanes);
}
BENCHMARK(BM_LaneEngineDraws);
BENCHMARK(BM_FilmStepOperations)->Arg(4)->Arg(8);
#endif

}  // namespace
