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

#include "batch/runs.h"
#include "batch/validation.h"

namespace emc::batch {

enum class Format : std::uint8_t { Text, Json, Csv };

// The most runs one sweep may have. The runs are counted before any is started; a larger product of
// comma lists is refused.
inline constexpr std::uint64_t kMaxRuns = 1000000;

struct Request {
  models::Program program = models::Program::Bulk;
  Sweep runs;
  std::uint64_t electrons = 100000;
  std::uint64_t seed = 0;  // from the clock unless given
  unsigned threads = 1;    // all cores unless given
  Format format = Format::Text;
  bool timing = true;               // false (--no-timing): the output depends only on inputs and seed
  WalkMode mode = WalkMode::Exact;  // --fast: the fast walk where this processor runs it
  std::string chartFile;            // the results screen of every run, as PNG; empty for none
  std::string tracksFile;           // the first electrons' paths: PNG, or SVG for .svg; empty for none
  std::uint64_t trackCount = 100;   // electrons drawn in the tracks picture
  std::string plotFile;             // the plot of a comma-list run (.png, .svg or .pdf); empty for none
  // --precision: run each run until the relative standard error of its main figure is at most this,
  // `electrons` being then the most to run.
  std::optional<double> precision;
  // --chunks FIRST:COUNT: run only those chunks of every run (a shard, for emcsim merge).
  std::uint64_t firstChunk = 0;
  std::optional<std::uint64_t> chunkCount;
  std::string electronLog;  // one row per electron, .csv or .jsonl; names as for the pictures
  std::uint64_t electronLogCount = 10000;
};

// emcsim merge A.json B.json ...: shards of the same runs, added into one result.
struct MergeRequest {
  std::vector<std::string> files;
  Format format = Format::Json;
  bool timing = true;
};

// The most electrons of a run with a precision target when --electrons does not say.
inline constexpr std::uint64_t kPrecisionElectronLimit = 1000000000;

// Above this many rows per run the electron log warns of its size.
inline constexpr std::uint64_t kLargeElectronLog = 10000000;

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
