// Cost of emcsim's distributions: one chunk of 1024 electrons as emcsim runs it (every tally and
// distribution) against the same chunk with the tallies the programs keep and nothing else (the walk,
// the outcome counts and the histogram bin), the same electrons in both. bench/tally_cost.sh prints
// the ratios from one interleaved run.
#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "batch/distribution.h"
#include "batch/distribution_lanes.h"
#include "batch/runs.h"
#include "models/bulk_model.h"
#include "models/fast_walk.h"
#include "models/film_model.h"
#include "models/random.h"

namespace {

using emc::batch::kChunkSize;

const emc::models::Material kCopper{"CU", 29, 63.55, 8.96};
const emc::models::Material kGold{"AU", 79, 197.0, 19.3};
// Gold, 500 A at 100 keV (few events an electron, so the per-electron tallies weigh most) and copper,
// 1000 A at 20 keV (tens of events).
struct FilmCase {
  emc::models::Material material;
  emc::models::RunConditions conditions;
};
const FilmCase conditionss[] = {{kGold, {100, 0, 500}}, {kCopper, {20, 0, 1000}}};

void BM_BulkChunkBare(benchmark::State& state) {
  const emc::models::BulkModel model = emc::models::BuildBulkModel(kCopper, 20);
  std::uint64_t seed = 0;
  for (auto _ : state) {
    emc::models::Uniforms uniforms(++seed);
    std::int64_t backscattered = 0;
    std::array<std::int64_t, 52> histogram{};
    for (std::uint64_t i = 0; i < kChunkSize; ++i) {
      const std::optional<int> left = emc::models::FollowElectron(model, 0, uniforms);
      if (left) {
        ++backscattered;
        ++histogram[emc::models::ExitEnergyBin(model.stepEnergy[*left])];
      }
    }
    benchmark::DoNotOptimize(backscattered);
    benchmark::DoNotOptimize(histogram);
  }
  state.SetItemsProcessed(state.iterations() * kChunkSize);
}
BENCHMARK(BM_BulkChunkBare);

void BM_BulkChunkTallied(benchmark::State& state) {
  const emc::models::BulkModel model = emc::models::BuildBulkModel(kCopper, 20);
  std::uint64_t seed = 0;
  for (auto _ : state) {
    ++seed;
    benchmark::DoNotOptimize(emc::batch::RunBulkChunks(model, 0, kChunkSize, seed, 0, 1));
  }
  state.SetItemsProcessed(state.iterations() * kChunkSize);
}
BENCHMARK(BM_BulkChunkTallied);

void BM_FilmChunkBare(benchmark::State& state) {
  const FilmCase& film = conditionss[state.range(0)];
  const emc::models::RunConditions& conditions = film.conditions;
  const emc::models::FilmModel model = emc::models::BuildFilmModel(film.material, conditions);
  std::uint64_t seed = 0;
  for (auto _ : state) {
    emc::models::Uniforms uniforms(++seed);
    emc::models::NoView view;
    emc::models::RunTally tally;
    emc::models::RadiusHistogram histogram{};
    for (std::uint64_t i = 0; i < kChunkSize; ++i) {
      const emc::models::ElectronResult r = emc::models::FollowElectron(model, conditions, uniforms, view);
      emc::models::CountOutcome(r, model, conditions, tally, histogram);
    }
    benchmark::DoNotOptimize(tally);
    benchmark::DoNotOptimize(histogram);
  }
  state.SetItemsProcessed(state.iterations() * kChunkSize);
}
BENCHMARK(BM_FilmChunkBare)->Arg(0)->Arg(1);

void BM_FilmChunkTallied(benchmark::State& state) {
  const FilmCase& film = conditionss[state.range(0)];
  const emc::models::RunConditions& conditions = film.conditions;
  const emc::models::FilmModel model = emc::models::BuildFilmModel(film.material, conditions);
  std::uint64_t seed = 0;
  for (auto _ : state) {
    ++seed;
    benchmark::DoNotOptimize(emc::batch::RunFilmChunks(model, conditions, kChunkSize, seed, 0, 1));
  }
  state.SetItemsProcessed(state.iterations() * kChunkSize);
}
BENCHMARK(BM_FilmChunkTallied)->Arg(0)->Arg(1);

// A chunk's ends per lane, as FastWalkChunks fills them: one buffer, a chunk after another, as emcsim's
// fast runs keep them (the lanes' ends then lie the same distance apart in memory).
template <class End>
struct LaneBuffers {
  std::vector<End> buffer;
  emc::models::LaneEnds<End> ends;
  emc::models::LaneEnds<End> spans;
  explicit LaneBuffers(int lanes) : buffer(static_cast<std::size_t>(lanes) * kChunkSize) {
    for (int lane = 0; lane < lanes; ++lane) {
      ends[lane] = std::span(buffer).subspan(static_cast<std::size_t>(lane) * kChunkSize, kChunkSize);
      spans[lane] = ends[lane];
    }
  }
};

// The next group of chunks, one per lane, with seeds from `seed` on.
emc::models::LaneChunks NextChunks(int lanes, std::uint64_t& seed) {
  emc::models::LaneChunks chunks{};
  for (int lane = 0; lane < lanes; ++lane) chunks[lane] = {seed++, kChunkSize};
  return chunks;
}

// The bulk fast walk at its widest: a group of chunks, one per lane, walked at once with the programs'
// own tallies (the backscattered count and the energy histogram), against emcsim's fast run of the same
// chunks with every tally.
void BM_BulkFastBare(benchmark::State& state) {
  const emc::models::BulkModel model = emc::models::BuildBulkModel(kCopper, 20);
  const int lanes = emc::models::FastLanesAvailable();
  if (lanes == 0) {
    state.SkipWithError("this processor lacks AVX2 or FMA");
    return;
  }
  LaneBuffers<emc::models::FastElectron> buffers(lanes);
  const auto& ends = buffers.ends;
  std::uint64_t seed = 0;
  for (auto _ : state) {
    const emc::models::LaneChunks chunks = NextChunks(lanes, seed);
    benchmark::DoNotOptimize(emc::models::FastWalkChunks(lanes, model, 0, chunks, buffers.spans));
    std::int64_t backscattered = 0;
    std::array<std::int64_t, 52> histogram{};
    for (int lane = 0; lane < lanes; ++lane) {
      for (const emc::models::FastElectron& e : ends[lane]) {
        if (e.exitStep == 0) continue;
        ++backscattered;
        ++histogram[emc::models::ExitEnergyBin(model.stepEnergy[e.exitStep])];
      }
    }
    benchmark::DoNotOptimize(backscattered);
    benchmark::DoNotOptimize(histogram);
  }
  state.SetItemsProcessed(state.iterations() * lanes * kChunkSize);
}
BENCHMARK(BM_BulkFastBare);

void BM_BulkFastTallied(benchmark::State& state) {
  const emc::models::BulkModel model = emc::models::BuildBulkModel(kCopper, 20);
  const auto lanes = static_cast<std::uint64_t>(emc::models::FastLanesAvailable());
  if (lanes == 0) {
    state.SkipWithError("this processor lacks AVX2 or FMA");
    return;
  }
  std::uint64_t seed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        emc::batch::RunBulkChunks(model, 0, lanes * kChunkSize, seed, 0, lanes, emc::batch::WalkMode::Fast));
    seed += lanes;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lanes * kChunkSize));
}
BENCHMARK(BM_BulkFastTallied);

// The film case of state.range(0) for the fast walk at its widest; no lanes (and the benchmark skipped)
// where the processor lacks the fast walk.
struct FastFilm {
  emc::models::RunConditions conditions;
  emc::models::FilmModel model;
  int lanes;
  explicit FastFilm(benchmark::State& state)
      : conditions(conditionss[state.range(0)].conditions),
        model(emc::models::BuildFilmModel(conditionss[state.range(0)].material, conditions)),
        lanes(emc::models::FastLanesAvailable()) {
    if (lanes == 0) state.SkipWithError("this processor lacks AVX2 or FMA");
  }
};

// The same for the fast walk at its widest: a group of chunks, one per lane, walked at once and its
// outcomes counted (nothing else), against emcsim's fast run of the same chunks with every tally.
void BM_FilmFastBare(benchmark::State& state) {
  const FastFilm fast(state);
  if (fast.lanes == 0) return;
  const auto& [conditions, model, lanes] = fast;
  LaneBuffers<emc::models::FastFilmEnd> buffers(lanes);
  const auto& ends = buffers.ends;
  std::uint64_t seed = 0;
  for (auto _ : state) {
    const emc::models::LaneChunks chunks = NextChunks(lanes, seed);
    benchmark::DoNotOptimize(emc::models::FastWalkChunks(lanes, model, conditions, chunks, buffers.spans));
    std::array<std::int64_t, 4> outcomes{};
    for (int lane = 0; lane < lanes; ++lane) {
      for (const emc::models::FastFilmEnd& r : ends[lane]) ++outcomes[static_cast<std::size_t>(r.outcome)];
    }
    benchmark::DoNotOptimize(outcomes);
  }
  state.SetItemsProcessed(state.iterations() * lanes * kChunkSize);
}
BENCHMARK(BM_FilmFastBare)->Arg(0)->Arg(1);

// The walk of BM_FilmFastBare and the exit figures of its electrons (FastFilmExits), with nothing
// counted: what the exit figures alone cost.
void BM_FilmFastExits(benchmark::State& state) {
  const FastFilm fast(state);
  if (fast.lanes == 0) return;
  const auto& [conditions, model, lanes] = fast;
  LaneBuffers<emc::models::FastFilmEnd> buffers(lanes);
  const auto& ends = buffers.ends;
  std::array<std::vector<double>, 4> room;
  for (std::vector<double>& list : room) list.resize(kChunkSize + emc::models::kMaxFastLanes);
  emc::models::FilmExitLists lists{room[0], room[1], room[2], room[3]};
  std::uint64_t seed = 0;
  for (auto _ : state) {
    const emc::models::LaneChunks chunks = NextChunks(lanes, seed);
    benchmark::DoNotOptimize(emc::models::FastWalkChunks(lanes, model, conditions, chunks, buffers.spans));
    for (int lane = 0; lane < lanes; ++lane) {
      emc::models::FastFilmExits(lanes, model, conditions, ends[lane], lists);
      benchmark::DoNotOptimize(lists);
    }
  }
  state.SetItemsProcessed(state.iterations() * lanes * kChunkSize);
}
BENCHMARK(BM_FilmFastExits)->Arg(0)->Arg(1);

void BM_FilmFastTallied(benchmark::State& state) {
  const FastFilm fast(state);
  if (fast.lanes == 0) return;
  const auto& [conditions, model, laneCount] = fast;
  const auto lanes = static_cast<std::uint64_t>(laneCount);
  std::uint64_t seed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(emc::batch::RunFilmChunks(model, conditions, lanes * kChunkSize, seed, 0, lanes,
                                                       emc::batch::WalkMode::Fast));
    seed += lanes;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lanes * kChunkSize));
}
BENCHMARK(BM_FilmFastTallied)->Arg(0)->Arg(1);

// The tallies of the fast film walk alone, as a fast run adds them: chunks walked beforehand (four
// groups of one chunk per lane, more than the processor's second-level cache holds, so that the ends
// come from memory as in a run), each counted into fresh tallies (CountFastFilmChunk) that are then
// added to the run's, whose values have room for all. Against BM_FilmFastBare per electron, the share of
// the walk's time the tallies cost, measured apart from the walk's own noise.
void BM_FilmFastTallies(benchmark::State& state) {
  const FastFilm fast(state);
  if (fast.lanes == 0) return;
  const auto& [conditions, model, lanes] = fast;
  constexpr int kGroups = 4;
  std::vector<LaneBuffers<emc::models::FastFilmEnd>> groups;
  std::uint64_t seed = 0;
  for (int g = 0; g < kGroups; ++g) {
    groups.emplace_back(lanes);
    const emc::models::LaneChunks chunks = NextChunks(lanes, seed);
    emc::models::FastWalkChunks(lanes, model, conditions, chunks, groups.back().spans);
  }
  const emc::batch::FilmCounts empty = emc::batch::EmptyCounts(model, conditions);
  const auto electrons = static_cast<std::uint64_t>(kGroups * lanes) * kChunkSize;
  for (auto _ : state) {
    emc::batch::FilmCounts run = empty;
    for (emc::batch::Distribution* d :
         {&run.transmittedEnergy, &run.transmittedAngle, &run.backscatteredEnergy})
      d->ReserveValues(electrons);
    for (const LaneBuffers<emc::models::FastFilmEnd>& group : groups) {
      for (int lane = 0; lane < lanes; ++lane) {
        emc::batch::FilmCounts chunk = empty;
        emc::batch::CountFastFilmChunk(lanes, model, conditions, group.ends[lane], chunk);
        emc::batch::AddCounts(run, chunk);
      }
    }
    benchmark::DoNotOptimize(run);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(electrons));
}
BENCHMARK(BM_FilmFastTallies)->Arg(0)->Arg(1);

// A chunk's values into a distribution, 1024 transmitted energies of a 100 keV film (most within a few
// bins below E0, a few spread down to 20 keV) in bins of 1 keV, by the loop of range(0) lanes (1: the
// scalar loop; a width the processor lacks is skipped), the values kept or (range(1) = 0) not. Each
// round writes the values to a list and adds it with AddAll, as CountFastFilmChunk adds a chunk's lists.
std::vector<double> ChunkEnergies() {
  std::vector<double> values(kChunkSize);
  std::mt19937_64 engine(5);
  std::uniform_real_distribution<double> near(96.0, 99.9);
  std::uniform_real_distribution<double> far(20.0, 96.0);
  for (double& v : values) v = engine() % 8 == 0 ? far(engine) : near(engine);
  return values;
}

bool HasLanes(benchmark::State& state) {
  if (state.range(0) <= emc::batch::TallyLanes()) return true;
  state.SkipWithError("this processor lacks the instruction set of this width");
  return false;
}

emc::batch::Distribution ChunkDistribution(benchmark::State& state) {
  emc::batch::Distribution d = emc::batch::Distribution::Of(0.0, 1.0, 100, 100.0);
  if (state.range(1) == 0) d.DropValues();
  d.values.reserve(kChunkSize);
  return d;
}

void BM_DistributionAddAll(benchmark::State& state) {
  if (!HasLanes(state)) return;
  const std::vector<double> source = ChunkEnergies();
  std::vector<double> list(source.size());
  emc::batch::Distribution d = ChunkDistribution(state);
  const auto lanes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    d.values.clear();
    std::copy(source.begin(), source.end(), list.begin());
    benchmark::DoNotOptimize(list.data());
    emc::batch::AddAllAtWidth(d, list, lanes);
    benchmark::DoNotOptimize(d.counts.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(source.size()));
}
BENCHMARK(BM_DistributionAddAll)->ArgsProduct({{1, 4, 8}, {1, 0}});

}  // namespace
