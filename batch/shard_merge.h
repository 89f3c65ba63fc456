// What emcsim merge does the same way for every kind of run: the error it refuses an input with, the
// distributions of a shard read back, and the shards of one run added in chunk order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch/distribution.h"
#include "batch/runs.h"

namespace emc::batch {

// An input refused: the line to print and the exit code.
struct MergeError {
  std::string message;
  int exitCode = 2;
};

// The most electrons a run may have (as emcsim's --electrons allows); every count of a shard that
// passed the checks is at most this, so no sum of shards overflows.
inline constexpr std::uint64_t kMostElectrons = 1000000000000000ULL;

// The whole number `j` from 0 to `highest`. A fraction, a sign or a text is refused (MergeError naming
// `what`) before any conversion (a large float converted to an integer is undefined behaviour).
std::uint64_t Whole(const nlohmann::ordered_json& j, const char* what, std::uint64_t highest = UINT64_MAX);

// A count of electrons: a whole number from 0 to kMostElectrons.
std::int64_t Count(const nlohmann::ordered_json& j, const char* what);

// A finite number for which `valid` holds.
double Real(const nlohmann::ordered_json& j, const char* what, bool (*valid)(double));

// Reads back a distribution written for a shard (its counts, exact sum and, while kept, its values) into
// `d`, empty with the run's bins. Throws MergeError for other bins or numbers out of range.
void ReadShardDistribution(const nlohmann::ordered_json& j, Distribution& d);

// Whether `d` could be the distribution of `count` values: its count, its exact sum (each value summed
// at most at 2^62 units) and its kept values.
bool Holds(const Distribution& d, std::int64_t count);

// "chunk 4" or "chunks 4 to 9" for chunks [first, end).
std::string ChunkText(std::uint64_t first, std::uint64_t end);

// One shard of a run and the file it came from. Result has `shard` (an optional ChunkRange, set),
// `electrons`, `seconds` and `threads`.
template <class Result>
struct FileShard {
  std::string file;
  Result result;
};

// Adds the shards of run `run` (already checked to be of the same run) in chunk order, `add(total,
// next)` adding next's counts into total's. Overlapping shards and gaps between them are refused; shards
// that hold only a stretch of the run give a shard again, with a note on `err`.
template <class Result, class Add>
Result AddInChunkOrder(std::vector<FileShard<Result>> shards, std::size_t run, std::ostream& err, Add add) {
  std::sort(shards.begin(), shards.end(), [](const FileShard<Result>& a, const FileShard<Result>& b) {
    return a.result.shard->first < b.result.shard->first;
  });
  Result total = shards.front().result;
  std::uint64_t end = total.shard->first + total.shard->count;
  for (std::size_t i = 1; i < shards.size(); ++i) {
    const Result& next = shards[i].result;
    if (next.shard->first < end) {
      throw MergeError{"emcsim merge: " + shards[i - 1].file + " and " + shards[i].file + " both hold " +
                       ChunkText(next.shard->first, std::min(end, next.shard->first + next.shard->count)) +
                       " of run " + std::to_string(run + 1)};
    }
    if (next.shard->first > end) {
      throw MergeError{"emcsim merge: no shard holds " + ChunkText(end, next.shard->first) + " of run " +
                       std::to_string(run + 1) + " (between " + shards[i - 1].file + " and " +
                       shards[i].file + ")"};
    }
    add(total, next);
    total.electrons += next.electrons;
    total.seconds += next.seconds;
    total.threads = std::max(total.threads, next.threads);
    end = next.shard->first + next.shard->count;
  }
  total.shard->count = end - total.shard->first;
  const std::uint64_t chunks = ChunkCount(total.shard->runElectrons);
  if (total.shard->first == 0 && end == chunks) {
    total.shard.reset();
  } else {
    err << "emcsim merge: the shards hold " << ChunkText(total.shard->first, end) << " of the " << chunks
        << " chunks of run " << run + 1 << ": the result is a shard too\n";
  }
  return total;
}

}  // namespace emc::batch
