// emcsim merge: adds shards of the same runs (the JSON output of runs with --chunks) into one result.
//
// Every file holds the same runs in the same order (one sweep); run i of each file is a shard of the
// same run: the same program, material, conditions, seed and electrons. Sorted by their first chunk,
// the shards of a run must follow one another without overlap or gap. Counts are whole numbers and the
// distributions' sums exact, so shards that cover a run give exactly the whole run's result; shards
// that cover only a stretch of it give a shard again (with a note on stderr), which can be merged on.
// Each input must read back as emcsim wrote it. The timing of a merged run sums the shards' seconds.
#pragma once

#include <ostream>

#include "batch/request.h"

namespace emc::batch {

// Runs emcsim merge; returns the exit code (0 done, 1 a file that could not be read or an output
// failure, 2 inputs refused, with one line on `err`).
int MergeMain(const MergeRequest& request, std::ostream& out, std::ostream& err);

}  // namespace emc::batch
