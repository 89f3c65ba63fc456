#include "batch/runs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace emc::batch {
namespace {

std::uint64_t ChunkCount(std::uint64_t electrons) {
  return (electrons + kChunkSize - 1) / kChunkSize;
}

std::uint64_t ChunkElectrons(std::uint64_t electrons, std::uint64_t chunk) {
  const std::uint64_t first = chunk * kChunkSize;
  return std::min(kChunkSize, electrons - first);
}

void AddBulk(BulkCounts& into, const BulkCounts& from) {
  into.total += from.total;
  into.backscattered += from.backscattered;
  for (std::size_t i = 0; i < into.energyHistogram.size(); ++i)
    into.energyHistogram[i] += from.energyHistogram[i];
}

void AddFilm(FilmCounts& into, const FilmCounts& from) {
  into.total += from.total;
  into.backscattered += from.backscattered;
  into.transmitted += from.transmitted;
  for (std::size_t i = 0; i < into.radiusHistogram.size(); ++i)
    into.radiusHistogram[i] += from.radiusHistogram[i];
}

void BulkChunk(const bulk::BulkModel& model, double tilt, std::uint64_t count, common::Uniforms& uniforms,
               BulkCounts& counts) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::optional<int> left = bulk::WalkElectron(model, tilt, uniforms);
    ++counts.total;
    if (left) {
      ++counts.backscattered;
      ++counts.energyHistogram[bulk::ExitEnergyBin(model.stepEnergy[*left])];
    }
  }
}

// The tallies of the electrons of one film chunk, one outcome after the other.
void CountFilm(film::FilmOutcome outcome, int radiusBin, FilmCounts& counts) {
  switch (outcome) {
    case film::FilmOutcome::backscattered:
      ++counts.backscattered;
      ++counts.total;
      break;
    case film::FilmOutcome::transmitted:
      ++counts.total;
      ++counts.transmitted;
      ++counts.radiusHistogram[static_cast<std::size_t>(radiusBin)];
      break;
    case film::FilmOutcome::discarded:
      ++counts.total;
      break;
    case film::FilmOutcome::stop:
      break;
  }
}

void FilmChunk(const film::FilmModel& model, const common::RunConditions& conditions, std::uint64_t count,
               common::Uniforms& uniforms, FilmCounts& counts) {
  film::NoView view;
  for (std::uint64_t i = 0; i < count; ++i) {
    const film::ElectronResult r = film::FollowElectron(model, conditions, uniforms, view);
    const int bin = r.outcome == film::FilmOutcome::transmitted
                        ? film::RadiusBin(film::ExitRadius(r, conditions.thickness), model.viewScale)
                        : 0;
    CountFilm(r.outcome, bin, counts);
  }
}

// Chunks [first, last) (last at most the run's chunk count) by the fast walk, four at a time; a lane
// whose engine drew a 0 has its chunk walked again by the exact walk.
void FastBulkChunks(const bulk::BulkModel& model, double tilt, std::uint64_t electrons, std::uint64_t seed,
                    std::uint64_t first, std::uint64_t last, BulkCounts& counts) {
  constexpr int kLanes = common::kFastLanes;
  std::array<std::array<std::uint8_t, kChunkSize>, kLanes> steps{};
  std::array<std::span<std::uint8_t>, kLanes> spans;
  for (int lane = 0; lane < kLanes; ++lane) spans[lane] = steps[lane];
  for (std::uint64_t k = first; k < last; k += kLanes) {
    std::array<common::LaneChunk, kLanes> lanes{};
    for (int lane = 0; lane < kLanes && k + lane < last; ++lane) {
      lanes[lane] = {seed + k + lane, static_cast<std::uint32_t>(ChunkElectrons(electrons, k + lane))};
    }
    const std::array<bool, kLanes> zeros = bulk::FastWalkChunks(model, tilt, lanes, spans);
    for (int lane = 0; lane < kLanes && k + lane < last; ++lane) {
      if (zeros[lane]) {
        common::Uniforms uniforms(seed + k + lane);
        BulkChunk(model, tilt, lanes[lane].electrons, uniforms, counts);
        continue;
      }
      for (std::uint32_t i = 0; i < lanes[lane].electrons; ++i) {
        const int step = steps[lane][i];
        ++counts.total;
        if (step > 0) {
          ++counts.backscattered;
          ++counts.energyHistogram[bulk::ExitEnergyBin(model.stepEnergy[static_cast<std::size_t>(step)])];
        }
      }
    }
  }
}

void FastFilmChunks(const film::FilmModel& model, const common::RunConditions& conditions,
                    std::uint64_t electrons, std::uint64_t seed, std::uint64_t first, std::uint64_t last,
                    FilmCounts& counts) {
  constexpr int kLanes = common::kFastLanes;
  std::vector<film::FastElectron> ends(kLanes * kChunkSize);
  std::array<std::span<film::FastElectron>, kLanes> spans;
  for (int lane = 0; lane < kLanes; ++lane) {
    spans[lane] = std::span<film::FastElectron>(ends).subspan(lane * kChunkSize, kChunkSize);
  }
  for (std::uint64_t k = first; k < last; k += kLanes) {
    std::array<common::LaneChunk, kLanes> lanes{};
    for (int lane = 0; lane < kLanes && k + lane < last; ++lane) {
      lanes[lane] = {seed + k + lane, static_cast<std::uint32_t>(ChunkElectrons(electrons, k + lane))};
    }
    const std::array<bool, kLanes> zeros = film::FastWalkChunks(model, conditions, lanes, spans);
    for (int lane = 0; lane < kLanes && k + lane < last; ++lane) {
      if (zeros[lane]) {
        common::Uniforms uniforms(seed + k + lane);
        FilmChunk(model, conditions, lanes[lane].electrons, uniforms, counts);
        continue;
      }
      for (std::uint32_t i = 0; i < lanes[lane].electrons; ++i) {
        CountFilm(spans[lane][i].outcome, spans[lane][i].radiusBin, counts);
      }
    }
  }
}

// Chunks [first, last) by the walk `mode` (already usable here), into `counts`.
void BulkChunks(const bulk::BulkModel& model, double tilt, std::uint64_t electrons, std::uint64_t seed,
                std::uint64_t first, std::uint64_t last, WalkMode mode, BulkCounts& counts) {
  last = std::min(last, ChunkCount(electrons));
  if (mode == WalkMode::fast) {
    FastBulkChunks(model, tilt, electrons, seed, first, last, counts);
    return;
  }
  common::Uniforms uniforms;
  for (std::uint64_t k = first; k < last; ++k) {
    uniforms.Reseed(seed + k);
    BulkChunk(model, tilt, ChunkElectrons(electrons, k), uniforms, counts);
  }
}

void FilmChunks(const film::FilmModel& model, const common::RunConditions& conditions,
                std::uint64_t electrons, std::uint64_t seed, std::uint64_t first, std::uint64_t last,
                WalkMode mode, FilmCounts& counts) {
  last = std::min(last, ChunkCount(electrons));
  if (mode == WalkMode::fast) {
    FastFilmChunks(model, conditions, electrons, seed, first, last, counts);
    return;
  }
  common::Uniforms uniforms;
  for (std::uint64_t k = first; k < last; ++k) {
    uniforms.Reseed(seed + k);
    FilmChunk(model, conditions, ChunkElectrons(electrons, k), uniforms, counts);
  }
}

// What every worker reads at every step (the model and the run's conditions) sits on cache lines of its
// own, and so does the chunk counter every worker writes: no other thread's writes (above all the main
// thread's engine, on its stack beside the run's locals) then evict a line the workers keep reading.
// 128 bytes: a line and the neighbour the adjacent-line prefetcher fetches with it.
constexpr std::size_t kOwnLines = 128;
template <class T>
struct alignas(kOwnLines) OwnLines {
  T value;
};

template <class Model>
struct SharedRun {
  Model model;
  common::RunConditions conditions;
  std::uint64_t electrons = 0;
  std::uint64_t seed = 0;
};

// Runs units 0..units-1 on `threads` workers; `work(unit, partial)` adds one unit's chunks into a
// worker's partial counts, `merge(partial)` adds a finished worker's counts under a lock.
template <class Counts, class Work, class Merge>
void ParallelChunks(std::uint64_t units, unsigned threads, Work work, Merge merge) {
  OwnLines<std::atomic<std::uint64_t>> next{0};
  std::mutex lock;
  auto worker = [&] {
    Counts partial;
    for (;;) {
      const std::uint64_t unit = next.value.fetch_add(1, std::memory_order_relaxed);
      if (unit >= units) break;
      work(unit, partial);
    }
    const std::lock_guard<std::mutex> guard(lock);
    merge(partial);
  };
  const unsigned count = static_cast<unsigned>(
      std::min<std::uint64_t>(std::max(1u, threads), std::max<std::uint64_t>(units, 1)));
  std::vector<std::thread> pool;
  pool.reserve(count);
  for (unsigned i = 1; i < count; ++i) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
}

// a * b, or 2^64 - 1 where the product does not fit.
std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return UINT64_MAX;
  return product;
}

}  // namespace

std::uint64_t Sweep::Count() const {
  const std::uint64_t materials =
      elements.empty()
          ? SaturatingProduct(SaturatingProduct(atomicNumbers.size(), atomicWeights.size()), densities.size())
          : elements.size();
  return SaturatingProduct(SaturatingProduct(materials, energies.size()), seconds.size());
}

RunPlan Sweep::Plan(std::uint64_t index) const {
  // Mixed-radix digits of the index, the last list first.
  auto digit = [&index](std::size_t size) {
    const std::uint64_t d = index % size;
    index /= size;
    return static_cast<std::size_t>(d);
  };
  RunPlan plan;
  plan.program = program;
  const double second = seconds[digit(seconds.size())];
  if (program == Program::bulk) {
    plan.conditions.tilt = second;
  } else {
    plan.conditions.thickness = second;
  }
  plan.conditions.beamEnergy = energies[digit(energies.size())];
  if (!elements.empty()) {
    plan.material = elements[digit(elements.size())];
  } else {
    plan.material.symbol = "User";
    plan.material.density = densities[digit(densities.size())];
    plan.material.atomicWeight = atomicWeights[digit(atomicWeights.size())];
    plan.material.atomicNumber = atomicNumbers[digit(atomicNumbers.size())];
  }
  return plan;
}

WalkMode UsableMode(WalkMode mode, bool fastAvailable) {
  return mode == WalkMode::fast && fastAvailable ? WalkMode::fast : WalkMode::exact;
}

BulkCounts RunBulkChunks(const bulk::BulkModel& model, double tilt, std::uint64_t electrons,
                         std::uint64_t seed, std::uint64_t firstChunk, std::uint64_t lastChunk,
                         WalkMode mode) {
  BulkCounts counts;
  BulkChunks(model, tilt, electrons, seed, firstChunk, lastChunk, UsableMode(mode), counts);
  return counts;
}

FilmCounts RunFilmChunks(const film::FilmModel& model, const common::RunConditions& conditions,
                         std::uint64_t electrons, std::uint64_t seed, std::uint64_t firstChunk,
                         std::uint64_t lastChunk, WalkMode mode) {
  FilmCounts counts;
  FilmChunks(model, conditions, electrons, seed, firstChunk, lastChunk, UsableMode(mode), counts);
  return counts;
}

RunResult RunElectrons(const RunPlan& plan, std::uint64_t electrons, std::uint64_t seed, unsigned threads,
                       ProgressCounter* done, WalkMode mode) {
  RunResult result;
  result.plan = plan;
  result.electrons = electrons;
  result.seed = seed;
  result.threads = std::max(1u, threads);
  result.mode = UsableMode(mode);
  const WalkMode walk = result.mode;
  const std::uint64_t chunks = ChunkCount(electrons);
  // A worker takes a unit of consecutive chunks: one, or one per lane of the fast walk.
  const std::uint64_t unitChunks = result.mode == WalkMode::fast ? common::kFastLanes : 1;
  const std::uint64_t units = (chunks + unitChunks - 1) / unitChunks;
  const auto start = std::chrono::steady_clock::now();
  auto advance = [&](std::uint64_t unit) {
    if (done == nullptr) return;
    for (std::uint64_t k = unit * unitChunks; k < std::min(chunks, (unit + 1) * unitChunks); ++k) {
      done->fetch_add(ChunkElectrons(electrons, k), std::memory_order_relaxed);
    }
  };

  if (plan.program == Program::bulk) {
    const OwnLines<SharedRun<bulk::BulkModel>> shared{
        {bulk::BuildBulkModel(plan.material, plan.conditions.beamEnergy), plan.conditions, electrons, seed}};
    const SharedRun<bulk::BulkModel>& run = shared.value;
    BulkCounts total;
    ParallelChunks<BulkCounts>(
        units, result.threads,
        [&run, &advance, walk, unitChunks](std::uint64_t unit, BulkCounts& partial) {
          BulkChunks(run.model, run.conditions.tilt, run.electrons, run.seed, unit * unitChunks,
                     (unit + 1) * unitChunks, walk, partial);
          advance(unit);
        },
        [&](const BulkCounts& partial) { AddBulk(total, partial); });
    result.model = run.model;
    result.counts = total;
  } else {
    const OwnLines<SharedRun<film::FilmModel>> shared{
        {film::BuildFilmModel(plan.material, plan.conditions), plan.conditions, electrons, seed}};
    const SharedRun<film::FilmModel>& run = shared.value;
    FilmCounts total;
    ParallelChunks<FilmCounts>(
        units, result.threads,
        [&run, &advance, walk, unitChunks](std::uint64_t unit, FilmCounts& partial) {
          FilmChunks(run.model, run.conditions, run.electrons, run.seed, unit * unitChunks,
                     (unit + 1) * unitChunks, walk, partial);
          advance(unit);
        },
        [&](const FilmCounts& partial) { AddFilm(total, partial); });
    result.model = run.model;
    result.counts = total;
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

Fraction FractionOf(std::int64_t count, std::int64_t total) {
  Fraction f;
  if (total <= 0) return f;
  const double n = static_cast<double>(total);
  f.value = static_cast<double>(count) / n;
  f.standardError = std::pow(f.value * (1 - f.value) / n, 0.5);
  return f;
}

std::string Shortest(double value) {
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return ec == std::errc() ? std::string(buffer.data(), end) : std::string("0");
}

}  // namespace emc::batch
