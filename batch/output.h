// emcsim's output formats: a readable text summary, one JSON object {"runs": [...]}, or CSV with one
// row per run. All read RunResult only, and all are written run by run as each run ends.
//
// Timing (threads, seconds, electrons per second) is the only part that is not fixed by the inputs and
// the seed: in JSON it is the one "timing" object of each run, in CSV the columns threads, seconds and
// electronsPerSecond, in text one line. Without timing, two runs with the same inputs and seed give the
// same bytes for any thread count.
#pragma once

#include <ostream>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch/request.h"
#include "batch/runs.h"

namespace emc::batch {

// Writes the results of a sweep one run at a time, so nothing waits for the whole sweep and no run is
// kept after it is written.
class ResultWriter {
 public:
  ResultWriter(std::ostream& out, Format format, bool timing) : out_(out), format_(format), timing_(timing) {}

  // Writes one run (the first also writes the CSV header or opens the JSON document).
  void Add(const RunResult& result);
  // Ends the output (closes the JSON document). Call once, after the last Add.
  void Finish();

 private:
  std::ostream& out_;
  Format format_;
  bool timing_;
  std::size_t written_ = 0;
};

// One run as the JSON output holds it (an entry of "runs"). A shard (RunResult::shard) also carries
// "chunks" and, in each distribution, its exact sum and its values while kept, for emcsim merge.
nlohmann::ordered_json RunJson(const RunResult& result, bool timing);

// How a run was walked, as the JSON of every run (bulk, film and sample) holds it: its electrons, the
// seed and its scheme, the chunk size, the walk and its lanes, a shard's chunks and a precision target.
void AddWalkFigures(nlohmann::ordered_json& j, std::uint64_t electrons, std::uint64_t seed, WalkMode mode,
                    int lanes, const std::optional<ChunkRange>& shard,
                    const std::optional<PrecisionOutcome>& precision);

// One distribution as every run's JSON holds it: unit, bins, counts, mean, median and 90th percentile;
// for a shard also its exact sum and, while kept, its values (what emcsim merge needs).
nlohmann::ordered_json DistributionJson(const Distribution& d, const char* unit, bool shard);

// Writes `results` in `format`: a ResultWriter given every result in turn.
void WriteResults(std::ostream& out, const std::vector<RunResult>& results, Format format,
                  bool timing = true);

}  // namespace emc::batch
