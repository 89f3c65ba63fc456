#include "batch/runs.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <span>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "batch/ordered_chunks.h"
#include "models/random.h"

namespace emc::batch {
namespace {

std::uint64_t ChunkElectrons(std::uint64_t electrons, std::uint64_t chunk) {
  const std::uint64_t first = chunk * kChunkSize;
  return std::min(kChunkSize, electrons - first);
}

// Where the straight line of a step or flight from depth `fromZ` to `toZ` meets the plane z = `planeZ`,
// as the fraction of the way from its start (0 where the line runs parallel to the plane). The surface
// tests of the walks use rounded plot rows, so the last point inside may lie up to half a row beyond the
// plane: the fraction is then a little below 0 and the crossing a little behind that point, as in the
// film's exit radius.
double CrossingFraction(double fromZ, double toZ, double planeZ) {
  const double f = (planeZ - fromZ) / (toZ - fromZ);
  return std::isfinite(f) ? f : 0.0;
}

// Follows the deepest point of a bulk walk and where it leaves. Only the electrons of the log need the
// deepest point's x and y; the rest keep its depth alone, with no branch (whether a step goes deeper
// is a coin toss that a branch predictor loses at every step).
template <bool WholePoint>
struct BulkRecordingView {
  double deepestX = 0.0;
  double deepestY = 0.0;
  double deepestZ = 0.0;
  models::ElectronState last;  // before the step that left, or after the last step
  models::StepResult exit;
  void Inside(const models::ElectronState& state) {
    if constexpr (WholePoint) {
      if (state.z > deepestZ) {
        deepestX = state.x;
        deepestY = state.y;
      }
    }
    deepestZ = std::max(deepestZ, state.z);
  }
  void Absorbed(const models::ElectronState& end) { last = end; }
  void Left(const models::ElectronState& from, const models::StepResult& step) {
    last = from;
    exit = step;
  }
};

// The tallies of one bulk electron, from either walk; returns where a backscattered electron crossed
// the surface (x, y in um; 0 for an absorbed one).
std::pair<double, double> CountBulk(const models::BulkModel& model, const models::FastElectron& end,
                                    BulkCounts& counts) {
  ++counts.total;
  counts.penetrationDepth.Add(end.deepestZ);
  if (end.exitStep == 0) return {0.0, 0.0};
  ++counts.backscattered;
  ++counts.energyHistogram[models::ExitEnergyBin(model.stepEnergy[end.exitStep])];
  const double f = CrossingFraction(end.lastZ, end.nextZ, 0.0);
  const double exitX = end.lastX + f * (end.nextX - end.lastX);
  const double exitY = end.lastY + f * (end.nextY - end.lastY);
  counts.backscatterDepth.Add(end.deepestZ);
  counts.backscatterRadius.Add(std::sqrt(exitX * exitX + exitY * exitY));
  return {exitX, exitY};
}

// One bulk electron into the counts (and into `records` when given).
template <bool Record>
void BulkElectron(const models::BulkModel& model, double tilt, std::uint64_t index,
                  models::Uniforms& uniforms, BulkCounts& counts, std::vector<ElectronRecord>* records) {
  BulkRecordingView<Record> view;
  const std::optional<int> left = models::FollowElectron(model, tilt, uniforms, view);
  models::FastElectron summary;
  summary.deepestZ = view.deepestZ;
  if (left) {
    const models::ElectronState& to = view.exit.next;
    summary = models::FastElectron{static_cast<std::uint8_t>(*left),
                                   view.deepestZ,
                                   view.last.x,
                                   view.last.y,
                                   view.last.z,
                                   to.x,
                                   to.y,
                                   to.z};
  }
  const auto [exitX, exitY] = CountBulk(model, summary, counts);
  if constexpr (Record) {
    ElectronRecord r;
    r.index = index;
    r.deepestX = view.deepestX;
    r.deepestY = view.deepestY;
    r.deepestZ = view.deepestZ;
    if (left) {
      const models::ElectronState& to = view.exit.next;
      r.outcome = "backscattered";
      r.exitEnergy = model.stepEnergy[*left];
      r.exitX = exitX;
      r.exitY = exitY;
      r.exitCx = to.cx;
      r.exitCy = to.cy;
      r.exitCz = to.cz;
      r.steps = *left;
    } else {
      const models::ElectronState& end = view.last;
      r.outcome = "absorbed";
      r.exitEnergy = model.stepEnergy[models::kStepCount + 1];
      r.exitX = end.x;
      r.exitY = end.y;
      r.exitZ = end.z;
      r.exitCx = end.cx;
      r.exitCy = end.cy;
      r.exitCz = end.cz;
      r.steps = models::kStepCount;
    }
    records->push_back(r);
  }
}

// Room for the values of a chunk's electrons in the distributions of a chunk's fresh counts, so that a
// chunk does not grow them a dozen times.
void ReserveValues(std::initializer_list<Distribution*> distributions, std::uint64_t count) {
  for (Distribution* d : distributions) {
    if (d->valuesKept && d->values.empty()) d->values.reserve(count);
  }
}

void BulkChunk(const models::BulkModel& model, double tilt, std::uint64_t firstIndex, std::uint64_t count,
               models::Uniforms& uniforms, BulkCounts& counts, std::uint64_t recordUpTo,
               std::vector<ElectronRecord>* records) {
  ReserveValues({&counts.penetrationDepth, &counts.backscatterDepth, &counts.backscatterRadius}, count);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (records != nullptr && firstIndex + i < recordUpTo) {
      BulkElectron<true>(model, tilt, firstIndex + i, uniforms, counts, records);
    } else {
      BulkElectron<false>(model, tilt, firstIndex + i, uniforms, counts, nullptr);
    }
  }
}

template <class Model>
struct SharedRun {
  Model model;
  models::RunConditions conditions;
  std::uint64_t electrons = 0;
  std::uint64_t seed = 0;
  int lanes = 4;                              // of the fast walk
  const std::atomic<bool>* cancel = nullptr;  // RunOptions::cancel
};

// The length of a flight of `length` flown inside the film before it crosses the surface at fraction
// `crossing` of it: none where the crossing lies behind the last point inside.
double InsideLength(double crossing, double length) {
  return std::clamp(crossing, 0.0, 1.0) * length;
}

// The film view of the electrons of the log: draws nothing, never stops, and follows the scattering
// points. The other electrons run with models::NoView.
struct FilmRecordingView {
  int segments = 0;
  models::Point3 previous;
  models::Point3 last;
  models::Point3 deepest;
  void Segment(double, double, double, double) { ++segments; }
  bool stopRequested() { return false; }
  void ShowEnergy(double) {}
  void Moved(double x, double y, double z) {
    previous = last;
    last = models::Point3{x, y, z};
    if (z > deepest.z) deepest = last;
  }
};

// The tallies of one film electron, from either walk; returns its exit energy (keV) and the fraction of
// its last flight inside the film.
std::pair<double, double> CountFilm(const models::FilmModel& model, const models::RunConditions& conditions,
                                    const models::ElectronResult& r, FilmCounts& counts) {
  const models::Point3& p = r.lastInside;
  const models::Point3& e = r.flightEnd;
  double exitEnergy = r.energy;
  double crossing = 0.0;  // where the last flight crosses the surface, a fraction of it
  switch (r.outcome) {
    case models::FilmOutcome::Backscattered:
      ++counts.backscattered;
      ++counts.total;
      crossing = CrossingFraction(p.z, e.z, 0.0);
      exitEnergy = models::EnergyAfterFlight(model, r.energy, InsideLength(crossing, r.flightLength));
      counts.backscatteredEnergy.Add(exitEnergy);
      break;
    case models::FilmOutcome::Transmitted: {
      ++counts.total;
      ++counts.transmitted;
      ++counts
            .radiusHistogram[models::RadiusBin(models::ExitRadius(r, conditions.thickness), model.viewScale)];
      crossing = CrossingFraction(p.z, e.z, conditions.thickness);
      exitEnergy = models::EnergyAfterFlight(model, r.energy, InsideLength(crossing, r.flightLength));
      counts.transmittedEnergy.Add(exitEnergy);
      // The flight rises through the rounded plot rows, so dz > 0 and the angle lies in 0..90 degrees.
      const double dx = e.x - p.x;
      const double dy = e.y - p.y;
      const double dz = e.z - p.z;
      counts.transmittedAngle.Add(std::atan(std::sqrt(dx * dx + dy * dy) / dz) * (180 / std::numbers::pi));
      break;
    }
    case models::FilmOutcome::Discarded:
      ++counts.total;
      break;
    case models::FilmOutcome::Stop:
      break;
  }
  return {exitEnergy, crossing};
}

// One film electron into the counts (and into `records` when given).
template <bool Record>
void FilmElectron(const models::FilmModel& model, const models::RunConditions& conditions,
                  std::uint64_t index, models::Uniforms& uniforms, FilmCounts& counts,
                  std::vector<ElectronRecord>* records) {
  std::conditional_t<Record, FilmRecordingView, models::NoView> view;
  const models::ElectronResult r = models::FollowElectron(model, conditions, uniforms, view);
  const models::Point3& p = r.lastInside;
  const models::Point3& e = r.flightEnd;
  const auto [exitEnergy, crossing] = CountFilm(model, conditions, r, counts);
  if constexpr (Record) {
    ElectronRecord rec;
    rec.index = index;
    rec.exitEnergy = exitEnergy;
    models::Point3 exit = view.last;
    models::Point3 direction;
    models::Point3 deepest = view.deepest;
    if (r.outcome == models::FilmOutcome::Discarded) {
      rec.outcome = "discarded";
      const models::Point3& a = view.previous;
      const models::Point3& b = view.last;
      const double length =
          std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z));
      if (length > 0.0) {
        direction = models::Point3{(b.x - a.x) / length, (b.y - a.y) / length, (b.z - a.z) / length};
      }
    } else {
      rec.outcome = r.outcome == models::FilmOutcome::Backscattered ? "backscattered" : "transmitted";
      const double f = crossing;
      const double plane = r.outcome == models::FilmOutcome::Transmitted ? conditions.thickness : 0.0;
      exit = models::Point3{p.x + f * (e.x - p.x), p.y + f * (e.y - p.y), plane};
      const double s = r.flightLength;
      direction = models::Point3{(e.x - p.x) / s, (e.y - p.y) / s, (e.z - p.z) / s};
      if (exit.z > deepest.z) deepest = exit;
    }
    rec.exitX = exit.x;
    rec.exitY = exit.y;
    rec.exitZ = exit.z;
    rec.exitCx = direction.x;
    rec.exitCy = direction.y;
    rec.exitCz = direction.z;
    rec.deepestX = deepest.x;
    rec.deepestY = deepest.y;
    rec.deepestZ = deepest.z;
    rec.steps = std::max(view.segments - 1, 0);
    records->push_back(rec);
  }
}

// The electrons of chunks [first, last) (first <= last <= ChunkCount(electrons)) of a run of `electrons`.
std::uint64_t ElectronsOf(std::uint64_t electrons, std::uint64_t first, std::uint64_t last) {
  if (first == last) return 0;
  const std::uint64_t rest = electrons - first * kChunkSize;  // first * kChunkSize < electrons
  return last - first > rest / kChunkSize ? rest : (last - first) * kChunkSize;
}

// Room in a film run's distributions for the values of its `electrons` electrons (each keeps at most one
// an electron), so that the run's values are not copied from buffer to buffer as its chunks come in.
void ReserveFilmValues(FilmCounts& counts, std::uint64_t electrons) {
  for (Distribution* d : {&counts.transmittedEnergy, &counts.transmittedAngle, &counts.backscatteredEnergy})
    d->ReserveValues(electrons);
}

// Gives back the room a finished run's kept values leave more than half unused: a film run reserved it
// for all its electrons (ReserveFilmValues), though a thin film backscatters few of them. A result may
// live long after its run (a Python sweep keeps every run), and each distribution's room may be up to
// 8 MiB. Room at most twice the values (what a vector's own growth leaves) is kept: giving it back
// copies every value, about 1% of a thin film's fast run. Only the capacity changes, never a value.
void GiveBackUnusedValues(std::initializer_list<Distribution*> distributions) {
  for (Distribution* d : distributions) {
    if (d->values.capacity() / 2 > d->values.size()) d->values.shrink_to_fit();
  }
}

void GiveBackUnusedValues(BulkCounts& counts) {
  GiveBackUnusedValues({&counts.penetrationDepth, &counts.backscatterDepth, &counts.backscatterRadius});
}

void GiveBackUnusedValues(FilmCounts& counts) {
  GiveBackUnusedValues({&counts.transmittedEnergy, &counts.transmittedAngle, &counts.backscatteredEnergy});
}

// A film electron may make millions of flights (a thick film at MeV energies), so a chunk may take
// seconds: `cancel`, when set, ends it after the electron under way (the chunk is then not whole and
// OrderedChunks drops it).
void FilmChunk(const models::FilmModel& model, const models::RunConditions& conditions,
               std::uint64_t firstIndex, std::uint64_t count, models::Uniforms& uniforms, FilmCounts& counts,
               std::uint64_t recordUpTo, std::vector<ElectronRecord>* records,
               const std::atomic<bool>* cancel = nullptr) {
  ReserveValues({&counts.transmittedEnergy, &counts.transmittedAngle, &counts.backscatteredEnergy}, count);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
    if (records != nullptr && firstIndex + i < recordUpTo) {
      FilmElectron<true>(model, conditions, firstIndex + i, uniforms, counts, records);
    } else {
      FilmElectron<false>(model, conditions, firstIndex + i, uniforms, counts, nullptr);
    }
  }
}

// Chunks [from, to) (at most one per lane of `laneCount`) by the fast walk into outputs[0..to - from). A
// chunk holding electrons of the log (`logged(k)`), and one whose engine drew a 0, is walked by
// `exact(k, output)` instead. `walk(lanes, ends)` is the model's FastWalkChunks and `count(ends, counts)`
// tallies a chunk's ends.
template <class End, class Counts, class Logged, class Walk, class Exact, class Count>
void FastUnit(int laneCount, std::uint64_t electrons, std::uint64_t seed, std::uint64_t from,
              std::uint64_t to, std::vector<ChunkOutput<Counts>>& outputs, Logged logged, Walk walk,
              Exact exact, Count count) {
  // The lanes' ends, kept from unit to unit by each worker (half a megabyte, which a fresh allocation
  // would map and clear every time).
  thread_local std::vector<End> ends;
  ends.resize(static_cast<std::size_t>(laneCount) * kChunkSize);
  models::LaneEnds<End> spans;
  models::LaneChunks lanes{};
  for (int lane = 0; lane < laneCount; ++lane) {
    spans[lane] = std::span<End>(ends).subspan(lane * kChunkSize, kChunkSize);
    const std::uint64_t k = from + lane;
    if (k >= to) continue;
    if (logged(k)) {
      exact(k, outputs[lane]);
      continue;
    }
    lanes[lane] = {models::ChunkSeed(seed, k), static_cast<std::uint32_t>(ChunkElectrons(electrons, k))};
  }
  const models::LaneZeros zeros = walk(lanes, spans);
  for (int lane = 0; lane < laneCount; ++lane) {
    if (lanes[lane].electrons == 0) continue;
    if (zeros[lane]) {
      exact(from + lane, outputs[lane]);
      continue;
    }
    count(std::span<const End>(spans[lane].data(), lanes[lane].electrons), outputs[lane].counts);
  }
}

// Chunks [from, to) of a run by the walk `walk` into outputs[0..to - from): the exact walk chunk by
// chunk, or the fast walk with one chunk per lane. The electrons below `recordUpTo` are logged when
// `recording`.
void BulkUnit(const SharedRun<models::BulkModel>& run, std::uint64_t from, std::uint64_t to, WalkMode walk,
              std::uint64_t recordUpTo, bool recording, std::vector<ChunkOutput<BulkCounts>>& outputs) {
  auto exact = [&run, recording, recordUpTo](std::uint64_t chunk, ChunkOutput<BulkCounts>& output) {
    models::Uniforms uniforms(models::ChunkSeed(run.seed, chunk));
    BulkChunk(run.model, run.conditions.tilt, chunk * kChunkSize, ChunkElectrons(run.electrons, chunk),
              uniforms, output.counts, recordUpTo, recording ? &output.records : nullptr);
  };
  if (walk == WalkMode::Exact) {
    for (std::uint64_t k = from; k < to; ++k) exact(k, outputs[k - from]);
    return;
  }
  FastUnit<models::FastElectron>(
      run.lanes, run.electrons, run.seed, from, to, outputs,
      [recording, recordUpTo](std::uint64_t k) { return recording && k * kChunkSize < recordUpTo; },
      [&run](const auto& lanes, const auto& ends) {
        return models::FastWalkChunks(run.lanes, run.model, run.conditions.tilt, lanes, ends);
      },
      exact,
      [&run](std::span<const models::FastElectron> ends, BulkCounts& counts) {
        for (const models::FastElectron& e : ends) CountBulk(run.model, e, counts);
      });
}

void FilmUnit(const SharedRun<models::FilmModel>& run, std::uint64_t from, std::uint64_t to, WalkMode walk,
              std::uint64_t recordUpTo, bool recording, std::vector<ChunkOutput<FilmCounts>>& outputs) {
  auto exact = [&run, recording, recordUpTo](std::uint64_t chunk, ChunkOutput<FilmCounts>& output) {
    models::Uniforms uniforms(models::ChunkSeed(run.seed, chunk));
    FilmChunk(run.model, run.conditions, chunk * kChunkSize, ChunkElectrons(run.electrons, chunk), uniforms,
              output.counts, recordUpTo, recording ? &output.records : nullptr, run.cancel);
  };
  if (walk == WalkMode::Exact) {
    for (std::uint64_t k = from; k < to; ++k) exact(k, outputs[k - from]);
    return;
  }
  FastUnit<models::FastFilmEnd>(
      run.lanes, run.electrons, run.seed, from, to, outputs,
      [recording, recordUpTo](std::uint64_t k) { return recording && k * kChunkSize < recordUpTo; },
      [&run](const auto& lanes, const auto& ends) {
        return models::FastWalkChunks(run.lanes, run.model, run.conditions, lanes, ends);
      },
      exact,
      [&run](std::span<const models::FastFilmEnd> ends, FilmCounts& counts) {
        CountFastFilmChunk(run.lanes, run.model, run.conditions, ends, counts);
      });
}

// Chunks [first, last) on the calling thread, unit after unit, added into `counts` (empty tallies with
// the run's bins) in order.
template <class Model, class Counts, class Unit>
void InOrder(const SharedRun<Model>& run, std::uint64_t first, std::uint64_t last, WalkMode walk,
             Counts& counts, Unit unit) {
  const std::uint64_t unitChunks = walk == WalkMode::Fast ? static_cast<std::uint64_t>(run.lanes) : 1;
  const Counts empty = counts;
  for (std::uint64_t from = first; from < last; from += unitChunks) {
    const std::uint64_t to = std::min(last, from + unitChunks);
    std::vector<ChunkOutput<Counts>> outputs(to - from, ChunkOutput<Counts>{empty, {}});
    unit(run, from, to, walk, 0, false, outputs);
    for (const ChunkOutput<Counts>& output : outputs) AddCounts(counts, output.counts);
  }
}

}  // namespace

// The lists go into room each worker keeps (filled anew, so never cleared).
void CountFastFilmChunk(int lanes, const models::FilmModel& model, const models::RunConditions& conditions,
                        std::span<const models::FastFilmEnd> ends, FilmCounts& counts) {
  constexpr std::size_t kRoom = kChunkSize + models::kMaxFastLanes;
  struct Room {
    std::array<double, kRoom> transmittedEnergy;
    std::array<double, kRoom> transmittedAngle;
    std::array<double, kRoom> transmittedRadiusBin;
    std::array<double, kRoom> backscatteredEnergy;
  };
  thread_local Room room;
  models::FilmExitLists lists{room.transmittedEnergy, room.transmittedAngle, room.transmittedRadiusBin,
                              room.backscatteredEnergy};
  if (ends.size() > kChunkSize) throw std::length_error("CountFastFilmChunk: more ends than a chunk holds");
  models::FastFilmExits(lanes, model, conditions, ends, lists);
  counts.total += static_cast<std::int64_t>(lists.transmitted + lists.backscattered + lists.discarded);
  counts.transmitted += static_cast<std::int64_t>(lists.transmitted);
  counts.backscattered += static_cast<std::int64_t>(lists.backscattered);
  // Four sets of bins in turn, as in Distribution::AddAll: neighbouring electrons mostly share a bin.
  std::array<std::array<std::int64_t, 101>, 4> radius{};
  const std::span<const double> bins = std::span(room.transmittedRadiusBin).first(lists.transmitted);
  std::size_t i = 0;
  for (; i + 4 <= bins.size(); i += 4) {
    for (std::size_t k = 0; k < 4; ++k) ++radius[k][static_cast<std::size_t>(bins[i + k])];
  }
  for (; i < bins.size(); ++i) ++radius[0][static_cast<std::size_t>(bins[i])];
  for (std::size_t bin = 1; bin < counts.radiusHistogram.size(); ++bin)
    counts.radiusHistogram[bin] += radius[0][bin] + radius[1][bin] + radius[2][bin] + radius[3][bin];
  counts.transmittedEnergy.AddAll(std::span(room.transmittedEnergy).first(lists.transmitted));
  counts.transmittedAngle.AddAll(std::span(room.transmittedAngle).first(lists.transmitted));
  counts.backscatteredEnergy.AddAll(std::span(room.backscatteredEnergy).first(lists.backscattered));
}

std::uint64_t ChunkCount(std::uint64_t electrons) {
  return (electrons + kChunkSize - 1) / kChunkSize;
}

WalkMode UsableMode(WalkMode mode, bool fastAvailable) {
  return mode == WalkMode::Fast && fastAvailable ? WalkMode::Fast : WalkMode::Exact;
}

int UsableLanes(int asked, int available) {
  return asked == 4 ? std::min(available, 4) : available;
}

BulkCounts RunBulkChunks(const models::BulkModel& model, double tilt, std::uint64_t electrons,
                         std::uint64_t seed, std::uint64_t firstChunk, std::uint64_t lastChunk, WalkMode mode,
                         int lanes) {
  const SharedRun<models::BulkModel> run{model, models::RunConditions{0, tilt, 0}, electrons, seed,
                                         UsableLanes(lanes)};
  BulkCounts counts = EmptyCounts(model);
  InOrder(run, firstChunk, std::min(lastChunk, ChunkCount(electrons)), UsableMode(mode), counts, BulkUnit);
  GiveBackUnusedValues(counts);
  return counts;
}

FilmCounts RunFilmChunks(const models::FilmModel& model, const models::RunConditions& conditions,
                         std::uint64_t electrons, std::uint64_t seed, std::uint64_t firstChunk,
                         std::uint64_t lastChunk, WalkMode mode, int lanes) {
  const SharedRun<models::FilmModel> run{model, conditions, electrons, seed, UsableLanes(lanes)};
  FilmCounts counts = EmptyCounts(model, conditions);
  const std::uint64_t last = std::min(lastChunk, ChunkCount(electrons));
  ReserveFilmValues(counts, ElectronsOf(electrons, std::min(firstChunk, last), last));
  InOrder(run, firstChunk, last, UsableMode(mode), counts, FilmUnit);
  GiveBackUnusedValues(counts);
  return counts;
}

RunResult RunElectrons(const RunPlan& plan, const RunOptions& options) {
  RunResult result;
  result.plan = plan;
  result.seed = options.seed;
  result.threads = std::max(1u, options.threads);
  result.mode = UsableMode(options.mode);
  result.lanes = result.mode == WalkMode::Fast ? UsableLanes(options.lanes) : 0;
  const std::uint64_t electrons = options.electrons;
  const std::uint64_t chunks = ChunkCount(electrons);
  const std::uint64_t first = std::min(options.firstChunk, chunks);
  const std::uint64_t last = options.chunkCount ? std::min(chunks, first + *options.chunkCount) : chunks;
  // The log ends `recordCount` electrons after the shard's first, or with the run where that lies beyond
  // 2^64 - 1 (the count may be as large as that).
  const std::uint64_t shardStart = first * kChunkSize;
  const std::uint64_t recordUpTo =
      options.recordCount > UINT64_MAX - shardStart ? UINT64_MAX : shardStart + options.recordCount;
  const auto start = std::chrono::steady_clock::now();
  if (options.expected != nullptr) {
    options.expected->store(std::min(electrons, last * kChunkSize) - first * kChunkSize);
  }

  // After each chunk added in order: whether the precision target is met, and the electrons a run is
  // expected to need for it (the error falls as one over the square root of the electrons).
  auto accept = [&](const auto& total) {
    if (!options.precision) return false;
    const double relative = RelativeError(MainFigure(total));
    const double n = static_cast<double>(total.total);
    if (options.expected != nullptr && std::isfinite(relative)) {
      const double needed = n * (relative / *options.precision) * (relative / *options.precision);
      options.expected->store(
          static_cast<std::uint64_t>(std::clamp(needed, n, static_cast<double>(electrons))));
    }
    return relative <= *options.precision;
  };
  auto advance = [&](std::uint64_t chunk) {
    if (options.done != nullptr)
      options.done->fetch_add(ChunkElectrons(electrons, chunk), std::memory_order_relaxed);
  };

  // A fast run hands each worker one chunk per lane; the chunks that hold electrons of the log are
  // walked exactly, so that their records are those of the programs' walk.
  const WalkMode walk = result.mode;
  const std::uint64_t unitChunks = walk == WalkMode::Fast ? static_cast<std::uint64_t>(result.lanes) : 1;
  const bool recording = static_cast<bool>(options.records);

  // Either program: its model shared on lines of its own, its chunks run by `unit` (BulkUnit or
  // FilmUnit) and added in order into `counts`, empty tallies with the model's bins.
  std::uint64_t end = first;
  auto runAll = [&](const auto& model, auto counts, auto unit) {
    using Model = std::decay_t<decltype(model)>;
    using Counts = decltype(counts);
    const OwnLines<SharedRun<Model>> shared{{model, plan.conditions, electrons, options.seed,
                                             walk == WalkMode::Fast ? result.lanes : 4, options.cancel}};
    const SharedRun<Model>& run = shared.value;
    end = OrderedChunks(
        first, last, unitChunks, result.threads, counts, options,
        [&run, &advance, walk, recordUpTo, recording, unit](std::uint64_t from, std::uint64_t to,
                                                            std::vector<ChunkOutput<Counts>>& outputs) {
          unit(run, from, to, walk, recordUpTo, recording, outputs);
          for (std::uint64_t k = from; k < to; ++k) advance(k);
        },
        accept);
    GiveBackUnusedValues(counts);
    result.model = run.model;
    result.counts = std::move(counts);
  };
  if (plan.program == models::Program::Bulk) {
    const models::BulkModel model = models::BuildBulkModel(plan.material, plan.conditions.beamEnergy);
    runAll(model, EmptyCounts(model), BulkUnit);
  } else {
    const models::FilmModel model = models::BuildFilmModel(plan.material, plan.conditions);
    FilmCounts counts = EmptyCounts(model, plan.conditions);
    ReserveFilmValues(counts, ElectronsOf(electrons, first, last));
    runAll(model, std::move(counts), FilmUnit);
  }
  result.electrons = std::min(electrons, end * kChunkSize) - first * kChunkSize;
  if (options.precision) {
    result.precision =
        PrecisionOutcome{*options.precision, RelativeError(MainFigure(result.counts)), result.electrons};
  }
  if (options.chunkCount) result.shard = ChunkRange{first, last - first, electrons};
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

RunResult RunElectrons(const RunPlan& plan, std::uint64_t electrons, std::uint64_t seed, unsigned threads,
                       ProgressCounter* done, WalkMode mode) {
  RunOptions options;
  options.mode = mode;
  options.electrons = electrons;
  options.seed = seed;
  options.threads = threads;
  options.done = done;
  return RunElectrons(plan, options);
}

}  // namespace emc::batch
