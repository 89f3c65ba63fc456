#include "batch/runs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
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

void FilmChunk(const film::FilmModel& model, const common::RunConditions& conditions, std::uint64_t count,
               common::Uniforms& uniforms, FilmCounts& counts) {
  film::NoView view;
  for (std::uint64_t i = 0; i < count; ++i) {
    const film::ElectronResult r = film::FollowElectron(model, conditions, uniforms, view);
    switch (r.outcome) {
      case film::FilmOutcome::backscattered:
        ++counts.backscattered;
        ++counts.total;
        break;
      case film::FilmOutcome::transmitted:
        ++counts.total;
        ++counts.transmitted;
        ++counts.radiusHistogram[film::RadiusBin(film::ExitRadius(r, conditions.thickness), model.viewScale)];
        break;
      case film::FilmOutcome::discarded:
        ++counts.total;
        break;
      case film::FilmOutcome::stop:
        break;
    }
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

// Runs chunks 0..chunks-1 on `threads` workers; `work(chunk, partial)` adds one chunk into a
// worker's partial counts, `merge(partial)` adds a finished worker's counts under a lock.
template <class Counts, class Work, class Merge>
void ParallelChunks(std::uint64_t chunks, unsigned threads, Work work, Merge merge) {
  OwnLines<std::atomic<std::uint64_t>> next{0};
  std::mutex lock;
  auto worker = [&] {
    Counts partial;
    for (;;) {
      const std::uint64_t chunk = next.value.fetch_add(1, std::memory_order_relaxed);
      if (chunk >= chunks) break;
      work(chunk, partial);
    }
    const std::lock_guard<std::mutex> guard(lock);
    merge(partial);
  };
  const unsigned count = static_cast<unsigned>(
      std::min<std::uint64_t>(std::max(1u, threads), std::max<std::uint64_t>(chunks, 1)));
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

BulkCounts RunBulkChunks(const bulk::BulkModel& model, double tilt, std::uint64_t electrons,
                         std::uint64_t seed, std::uint64_t firstChunk, std::uint64_t lastChunk) {
  BulkCounts counts;
  common::Uniforms uniforms;
  for (std::uint64_t k = firstChunk; k < lastChunk && k < ChunkCount(electrons); ++k) {
    uniforms.Reseed(seed + k);
    BulkChunk(model, tilt, ChunkElectrons(electrons, k), uniforms, counts);
  }
  return counts;
}

FilmCounts RunFilmChunks(const film::FilmModel& model, const common::RunConditions& conditions,
                         std::uint64_t electrons, std::uint64_t seed, std::uint64_t firstChunk,
                         std::uint64_t lastChunk) {
  FilmCounts counts;
  common::Uniforms uniforms;
  for (std::uint64_t k = firstChunk; k < lastChunk && k < ChunkCount(electrons); ++k) {
    uniforms.Reseed(seed + k);
    FilmChunk(model, conditions, ChunkElectrons(electrons, k), uniforms, counts);
  }
  return counts;
}

RunResult RunElectrons(const RunPlan& plan, std::uint64_t electrons, std::uint64_t seed, unsigned threads,
                       ProgressCounter* done) {
  RunResult result;
  result.plan = plan;
  result.electrons = electrons;
  result.seed = seed;
  result.threads = std::max(1u, threads);
  const std::uint64_t chunks = ChunkCount(electrons);
  const auto start = std::chrono::steady_clock::now();
  auto advance = [&](std::uint64_t chunk) {
    if (done != nullptr) done->fetch_add(ChunkElectrons(electrons, chunk), std::memory_order_relaxed);
  };

  if (plan.program == Program::bulk) {
    const OwnLines<SharedRun<bulk::BulkModel>> shared{
        {bulk::BuildBulkModel(plan.material, plan.conditions.beamEnergy), plan.conditions, electrons, seed}};
    const SharedRun<bulk::BulkModel>& run = shared.value;
    BulkCounts total;
    ParallelChunks<BulkCounts>(
        chunks, result.threads,
        [&run, &advance](std::uint64_t chunk, BulkCounts& partial) {
          common::Uniforms uniforms(run.seed + chunk);
          BulkChunk(run.model, run.conditions.tilt, ChunkElectrons(run.electrons, chunk), uniforms, partial);
          advance(chunk);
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
        chunks, result.threads,
        [&run, &advance](std::uint64_t chunk, FilmCounts& partial) {
          common::Uniforms uniforms(run.seed + chunk);
          FilmChunk(run.model, run.conditions, ChunkElectrons(run.electrons, chunk), uniforms, partial);
          advance(chunk);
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
