// emcsim's runs: what one run is asked for, how its electrons are run on all cores, and what comes out.
//
// The electrons of a run are cut, in order, into chunks of 1024; chunk k uses its own engine seeded
// with seed + k. Threads take chunks in any order and only add whole numbers, so the result is the same
// for every thread count and equal to one engine run over the chunks in order.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "common/records.h"
#include "models/bulk_model.h"
#include "models/fast_walk.h"
#include "models/film_model.h"

namespace emc::batch {

enum class Program : std::uint8_t { bulk, film };

inline constexpr std::uint64_t kChunkSize = 1024;

// How the electrons of a chunk are walked: by the exact walk the programs use, or by the fast walk
// (models/fast_walk.h: four consecutive chunks at once, one per AVX2 lane, each with its own engine, so
// that its results too are the same for every thread count and every cut of a run into chunk ranges).
// A chunk whose engine draws a 0 in the fast walk is walked again by the exact walk.
enum class WalkMode : std::uint8_t { exact, fast };

// The walk a run asked for in `mode` takes: the exact one where the fast walk cannot run
// (`fastAvailable`: this processor has AVX2 and FMA).
WalkMode UsableMode(WalkMode mode, bool fastAvailable = common::FastWalkAvailable());

// One combination of the command line: program, material and conditions.
struct RunPlan {
  Program program = Program::bulk;
  common::Material material;
  common::RunConditions conditions;
};

// Every combination of the command line's comma lists, in order: material (element, or atomic number,
// then weight, then density), then energy, then tilt or thickness, the last list varying fastest. The
// runs are formed one at a time from the lists, so a sweep takes the memory of its lists only.
struct Sweep {
  Program program = Program::bulk;
  std::vector<common::Material> elements;   // the --element form; empty for a typed-in material
  std::vector<std::int16_t> atomicNumbers;  // the typed-in form: every Z, A and density combined
  std::vector<double> atomicWeights;
  std::vector<double> densities;
  std::vector<double> energies;
  std::vector<double> seconds;  // tilts (bulk) or thicknesses (film)

  // The number of runs, saturating at 2^64 - 1.
  std::uint64_t Count() const;
  // Run `index` (0 <= index < Count()).
  RunPlan Plan(std::uint64_t index) const;
};

// The tallies of a bulk run with 64-bit counters.
struct BulkCounts {
  std::int64_t total = 0;
  std::int64_t backscattered = 0;
  std::array<std::int64_t, 52> energyHistogram{};
};

// The tallies of a film run with 64-bit counters.
struct FilmCounts {
  std::int64_t total = 0;
  std::int64_t backscattered = 0;
  std::int64_t transmitted = 0;
  std::array<std::int64_t, 101> radiusHistogram{};
};

// Everything one run produced: inputs, model, counts and timing. The output formats (and later the
// chart and track pictures) read only this.
struct RunResult {
  RunPlan plan;
  std::uint64_t electrons = 0;
  std::uint64_t seed = 0;
  unsigned threads = 1;
  WalkMode mode = WalkMode::exact;  // the walk the run took
  double seconds = 0.0;
  std::variant<bulk::BulkModel, film::FilmModel> model;
  std::variant<BulkCounts, FilmCounts> counts;

  const bulk::BulkModel& bulkModel() const { return std::get<bulk::BulkModel>(model); }
  const film::FilmModel& filmModel() const { return std::get<film::FilmModel>(model); }
  const BulkCounts& bulkCounts() const { return std::get<BulkCounts>(counts); }
  const FilmCounts& filmCounts() const { return std::get<FilmCounts>(counts); }
};

// Electrons finished so far, for a progress display; written by the workers.
using ProgressCounter = std::atomic<std::uint64_t>;

// Runs `electrons` electrons of `plan` on `threads` threads (at least 1) with base seed `seed`.
// `done`, when given, is advanced after every chunk. `mode` is the walk asked for (see UsableMode).
RunResult RunElectrons(const RunPlan& plan, std::uint64_t electrons, std::uint64_t seed, unsigned threads,
                       ProgressCounter* done = nullptr, WalkMode mode = WalkMode::exact);

// The counts of chunks [firstChunk, lastChunk) of a run of `electrons` electrons, one engine per chunk,
// in order, on the calling thread, by the walk UsableMode(mode) gives.
BulkCounts RunBulkChunks(const bulk::BulkModel& model, double tilt, std::uint64_t electrons,
                         std::uint64_t seed, std::uint64_t firstChunk, std::uint64_t lastChunk,
                         WalkMode mode = WalkMode::exact);
FilmCounts RunFilmChunks(const film::FilmModel& model, const common::RunConditions& conditions,
                         std::uint64_t electrons, std::uint64_t seed, std::uint64_t firstChunk,
                         std::uint64_t lastChunk, WalkMode mode = WalkMode::exact);

// Backscatter (or transmission) fraction p = count / total and its binomial standard error
// (p (1 - p) / total)^0.5; both 0 for no electrons.
struct Fraction {
  double value = 0.0;
  double standardError = 0.0;
};
Fraction FractionOf(std::int64_t count, std::int64_t total);

// The shortest text that reads back as the same double (20, 0.5, 19.3, 1e-05), for file names and
// messages.
std::string Shortest(double value);

}  // namespace emc::batch
