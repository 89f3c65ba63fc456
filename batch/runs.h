// emcsim's runs: what one run is asked for, how its electrons are run on all cores, and what comes out.
//
// The electrons of a run are cut, in order, into chunks of 1024; chunk k uses its own engine seeded
// with ChunkSeed(seed, k). Threads take chunks in any order; a finished chunk waits until every chunk before
// it has been added, so the running total (and a precision stop decided on it) passes through the same states
// for every thread count, and the result equals one engine run over the chunks in order.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "batch/sweep.h"
#include "batch/tallies.h"
#include "models/bulk_model.h"
#include "models/fast_walk.h"
#include "models/film_model.h"
#include "models/records.h"

namespace emc::batch {

inline constexpr std::uint64_t kChunkSize = 1024;

// How the electrons of a chunk are walked: by the exact walk the programs use, or by the fast walk
// (models/fast_walk.h: four or eight consecutive chunks at once, one per vector lane, each with its own
// engine, so that its results too are the same for every thread count, every cut of a run into chunk
// ranges and either width).
// The fast walk feeds the same tallies; a chunk whose engine draws a 0 in it, and a chunk holding
// electrons of the electron log, is walked by the exact walk.
enum class WalkMode : std::uint8_t { Exact, Fast };

// The walk a run asked for in `mode` takes: the exact one where the fast walk cannot run
// (`fastAvailable`: this processor has AVX2 and FMA).
WalkMode UsableMode(WalkMode mode, bool fastAvailable = models::FastWalkAvailable());

// The lanes a fast run takes: 4 where `asked` is 4, else the widest walk this processor runs
// (`available`: models::FastLanesAvailable()). The electrons are the same at either width.
int UsableLanes(int asked, int available = models::FastLanesAvailable());

// One electron as the electron log writes it. Lengths in the model's unit (bulk um, film Angstrom),
// energies in keV. The exit point is where the electron crossed the surface (the last step or flight
// cut at the surface plane); for an absorbed or discarded electron it is where the electron ended and
// the direction that of its last step or flight. `steps` counts bulk steps or film scattering events.
struct ElectronRecord {
  std::uint64_t index = 0;
  const char* outcome = "";
  double exitEnergy = 0.0;
  double exitX = 0.0, exitY = 0.0, exitZ = 0.0;
  double exitCx = 0.0, exitCy = 0.0, exitCz = 0.0;
  double deepestX = 0.0, deepestY = 0.0, deepestZ = 0.0;
  int steps = 0;
};

// What a precision target gave: the target, the relative standard error reached (infinite where it
// cannot be estimated, see RelativeError) and the electrons run.
struct PrecisionOutcome {
  double target = 0.0;
  double reached = 0.0;
  std::uint64_t electrons = 0;
};

// The chunks a shard of a run ran: [first, first + count) of the run's chunks, and the run's electrons.
struct ChunkRange {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::uint64_t runElectrons = 0;
};

// Everything one run produced: inputs, model, counts and timing. The output formats (and later the
// chart and track pictures) read only this.
struct RunResult {
  RunPlan plan;
  std::uint64_t electrons = 0;  // electrons run
  std::uint64_t seed = 0;
  unsigned threads = 1;
  WalkMode mode = WalkMode::Exact;  // the walk the run took
  int lanes = 0;                    // the fast walk's lanes (4 or 8), 0 for the exact walk
  double seconds = 0.0;
  std::variant<models::BulkModel, models::FilmModel> model;
  std::variant<BulkCounts, FilmCounts> counts;
  std::optional<PrecisionOutcome> precision;  // when the run had a precision target
  std::optional<ChunkRange> shard;            // when the run ran only some of its chunks

  const models::BulkModel& GetBulkModel() const { return std::get<models::BulkModel>(model); }
  const models::FilmModel& GetFilmModel() const { return std::get<models::FilmModel>(model); }
  const BulkCounts& GetBulkCounts() const { return std::get<BulkCounts>(counts); }
  const FilmCounts& GetFilmCounts() const { return std::get<FilmCounts>(counts); }
};

// Electrons finished so far, for a progress display; written by the workers.
using ProgressCounter = std::atomic<std::uint64_t>;

// How a run is to be run.
struct RunOptions {
  std::uint64_t electrons = 100000;  // the run's electrons; with a precision target, the most to run
  std::uint64_t seed = 0;
  unsigned threads = 1;             // at least 1
  WalkMode mode = WalkMode::Exact;  // the walk asked for (see UsableMode)
  int lanes = 0;                    // the fast walk's lanes: 4, or 0 for the widest (see UsableLanes)
  // Stop at the first chunk boundary, in chunk order, at which the relative standard error of the main
  // figure (bulk: backscatter coefficient; film: transmitted fraction) is at most this.
  std::optional<double> precision;
  // Run only chunks [firstChunk, firstChunk + chunkCount) of the run (a shard), with their own seeds.
  std::uint64_t firstChunk = 0;
  std::optional<std::uint64_t> chunkCount;
  ProgressCounter* done = nullptr;      // advanced after every chunk
  ProgressCounter* expected = nullptr;  // the electrons the run is expected to take, for an ETA
  // Set (from any thread) to stop the run early: no worker starts another chunk, the exact film walk
  // ends its chunk after the electron under way, and the result holds the chunks added in order before
  // (a partial run, every chunk in it whole).
  const std::atomic<bool>* cancel = nullptr;
  // The first `recordCount` electrons of the run (of the shard), handed over in index order.
  std::uint64_t recordCount = 0;
  std::function<void(const std::vector<ElectronRecord>&)> records;
};

// The chunks of a run of `electrons` electrons.
std::uint64_t ChunkCount(std::uint64_t electrons);

// Runs `plan` as `options` say. The result is the same for every thread count.
RunResult RunElectrons(const RunPlan& plan, const RunOptions& options);

// Runs `electrons` electrons of `plan` on `threads` threads (at least 1) with base seed `seed`.
// `done`, when given, is advanced after every chunk. `mode` is the walk asked for (see UsableMode).
RunResult RunElectrons(const RunPlan& plan, std::uint64_t electrons, std::uint64_t seed, unsigned threads,
                       ProgressCounter* done = nullptr, WalkMode mode = WalkMode::Exact);

// The counts of chunks [firstChunk, lastChunk) of a run of `electrons` electrons, one engine per chunk,
// in order, on the calling thread, by the walk UsableMode(mode) gives (fast: UsableLanes(lanes) lanes).
BulkCounts RunBulkChunks(const models::BulkModel& model, double tilt, std::uint64_t electrons,
                         std::uint64_t seed, std::uint64_t firstChunk, std::uint64_t lastChunk,
                         WalkMode mode = WalkMode::Exact, int lanes = 0);
FilmCounts RunFilmChunks(const models::FilmModel& model, const models::RunConditions& conditions,
                         std::uint64_t electrons, std::uint64_t seed, std::uint64_t firstChunk,
                         std::uint64_t lastChunk, WalkMode mode = WalkMode::Exact, int lanes = 0);

// Adds a chunk of the fast film walk's ends (models::FastWalkChunks at `lanes` lanes, at most kChunkSize
// of them) into `counts`, as the fast runs count every chunk: the exits listed by outcome with the walk's
// vector functions (models::FastFilmExits), each list added at once to its distribution, the radius bins
// and the outcomes counted.
void CountFastFilmChunk(int lanes, const models::FilmModel& model, const models::RunConditions& conditions,
                        std::span<const models::FastFilmEnd> ends, FilmCounts& counts);

}  // namespace emc::batch
