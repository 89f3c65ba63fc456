// emcsim's output formats: a readable text summary, one JSON object {"runs": [...]}, or CSV with one
// row per run. All read RunResult only.
#pragma once

#include <ostream>
#include <vector>

#include "batch/arguments.h"
#include "batch/runs.h"

namespace emc::batch {

// Writes `results` in `format`. With `timing` false the wall-clock fields (seconds, electrons per
// second, threads) are left out, so the output depends only on the inputs and the seed.
void WriteResults(std::ostream& out, const std::vector<RunResult>& results, Format format,
                  bool timing = true);

}  // namespace emc::batch
