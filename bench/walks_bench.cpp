// The walks per electron, single-thread: the exact bulk walk against a plain scalar walk of the same
// formulas (one loop, written straight down, the same electrons), and the fast walks against the exact
// ones over the same chunks. bench/walk_ratio.sh prints the ratios from one interleaved run.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "models/bulk_model.h"
#include "models/fast_walk.h"
#include "models/film_model.h"
#include "models/random.h"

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

// Four chunks of 1024 electrons per iteration, by the exact walk one after the other or by the fast
// walk at once.
std::array<LaneChunk, emc::models::kFastLanes> Chunks(std::uint64_t first) {
  std::array<LaneChunk, emc::models::kFastLanes> chunks{};
  for (int lane = 0; lane < emc::models::kFastLanes; ++lane) chunks[lane] = {first + lane, kChunk};
  return chunks;
}

void BM_BulkChunksExact(benchmark::State& state) {
  const emc::models::BulkModel model = emc::models::BuildBulkModel(kCopper, 20);
  std::uint64_t seed = 0;
  Uniforms uniforms;
  for (auto _ : state) {
    for (const LaneChunk& c : Chunks(seed)) {
      uniforms.Reseed(c.seed);
      for (std::uint32_t i = 0; i < c.electrons; ++i) {
        benchmark::DoNotOptimize(emc::models::FollowElectron(model, 0, uniforms));
      }
    }
    seed += emc::models::kFastLanes;
  }
  state.SetItemsProcessed(state.iterations() * emc::models::kFastLanes * kChunk);
}
BENCHMARK(BM_BulkChunksExact)->Unit(benchmark::kMillisecond);

void BM_BulkChunksFast(benchmark::State& state) {
  if (!emc::models::FastWalkAvailable()) {
    state.SkipWithError("this processor lacks AVX2 or FMA");
    return;
  }
  const emc::models::BulkModel model = emc::models::BuildBulkModel(kCopper, 20);
  std::array<std::vector<emc::models::FastElectron>, emc::models::kFastLanes> steps;
  std::array<std::span<emc::models::FastElectron>, emc::models::kFastLanes> spans;
  for (int lane = 0; lane < emc::models::kFastLanes; ++lane) {
    steps[lane].resize(kChunk);
    spans[lane] = steps[lane];
  }
  std::uint64_t seed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(emc::models::FastWalkChunks(model, 0, Chunks(seed), spans));
    seed += emc::models::kFastLanes;
  }
  state.SetItemsProcessed(state.iterations() * emc::models::kFastLanes * kChunk);
}
BENCHMARK(BM_BulkChunksFast)->Unit(benchmark::kMillisecond);

void BM_FilmChunksExact(benchmark::State& state) {
  const emc::models::FilmModel model = emc::models::BuildFilmModel(kCopper, kFilm);
  emc::models::NoView view;
  std::uint64_t seed = 0;
  Uniforms uniforms;
  for (auto _ : state) {
    for (const LaneChunk& c : Chunks(seed)) {
      uniforms.Reseed(c.seed);
      for (std::uint32_t i = 0; i < c.electrons; ++i) {
        benchmark::DoNotOptimize(emc::models::FollowElectron(model, kFilm, uniforms, view));
      }
    }
    seed += emc::models::kFastLanes;
  }
  state.SetItemsProcessed(state.iterations() * emc::models::kFastLanes * kChunk);
}
BENCHMARK(BM_FilmChunksExact)->Unit(benchmark::kMillisecond);

void BM_FilmChunksFast(benchmark::State& state) {
  if (!emc::models::FastWalkAvailable()) {
    state.SkipWithError("this processor lacks AVX2 or FMA");
    return;
  }
  const emc::models::FilmModel model = emc::models::BuildFilmModel(kCopper, kFilm);
  std::array<std::vector<emc::models::ElectronResult>, emc::models::kFastLanes> ends;
  std::array<std::span<emc::models::ElectronResult>, emc::models::kFastLanes> spans;
  for (int lane = 0; lane < emc::models::kFastLanes; ++lane) {
    ends[lane].resize(kChunk);
    spans[lane] = ends[lane];
  }
  std::uint64_t seed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(emc::models::FastWalkChunks(model, kFilm, Chunks(seed), spans));
    seed += emc::models::kFastLanes;
  }
  state.SetItemsProcessed(state.iterations() * emc::models::kFastLanes * kChunk);
}
BENCHMARK(BM_FilmChunksFast)->Unit(benchmark::kMillisecond);

}  // namespace
