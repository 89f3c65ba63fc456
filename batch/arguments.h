// emcsim's command line:
//   emcsim bulk MATERIAL --energy KEV [--tilt DEG] [--electrons N] [--seed S] [--threads T] [--format F]
//               [--fast] [--no-timing]
//               [--chart FILE.png] [--tracks FILE.png|FILE.svg [--track-count M]] [--plot FILE.png|svg|pdf]
//               [--precision REL] [--chunks FIRST:COUNT] [--electron-log FILE.csv|.jsonl
//               [--electron-log-count N]] [--no-timing]
//   emcsim film MATERIAL --energy KEV --thickness ANGSTROM [same options]
//   emcsim merge A.json B.json ... [--format F] [--no-timing]
//   MATERIAL: --element SYMBOL (the element table, any case) | --z Z --a A --density RHO
//   emcsim validate [--electrons N] [--out DIR] [--seed S] [--threads T]
// Every value option takes a comma list; the runs are every combination (material, then energy, then
// tilt or thickness), at most kMaxRuns of them, and no list may give the same value twice (the runs
// would repeat one another, and their pictures would share a name). The validity rules are those of the
// programs' set-up dialogues.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/request.h"

namespace emc::batch {

// What parsing gave: a request to run, or an exit code with the text to print (help and version on
// stdout with code 0; one line naming the bad argument and its allowed range on stderr with code 2).
struct ParseOutcome {
  std::optional<Request> request;
  std::optional<ValidationRequest> validation;  // `emcsim validate`
  std::optional<MergeRequest> merge;
  std::string warning;  // one line for stderr, for a request that runs all the same
  int exitCode = 0;
  std::string output;
  std::string error;
};

// Parses the arguments after the program name. `clockSeed` and `cores` are the defaults for --seed and
// --threads.
ParseOutcome ParseArguments(const std::vector<std::string>& arguments, std::uint64_t clockSeed,
                            unsigned cores);

}  // namespace emc::batch
