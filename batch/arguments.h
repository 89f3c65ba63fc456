// emcsim's command line:
//   emcsim bulk MATERIAL --energy KEV [--tilt DEG] [--electrons N] [--seed S] [--threads T] [--format F]
//               [--chart FILE.png] [--tracks FILE.png|FILE.svg [--track-count M]] [--plot FILE.png|svg|pdf]
//   emcsim film MATERIAL --energy KEV --thickness ANGSTROM [same options]
//   MATERIAL: --element SYMBOL (the element table, any case) | --z Z --a A --density RHO
// Every value option takes a comma list; the runs are every combination (material, then energy, then
// tilt or thickness). The validity rules are those of the programs' set-up dialogues.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/runs.h"

namespace emc::batch {

enum class Format : std::uint8_t { text, json, csv };

struct Request {
  Program program = Program::bulk;
  std::vector<RunPlan> runs;
  std::uint64_t electrons = 100000;
  std::uint64_t seed = 0;  // from the clock unless given
  unsigned threads = 1;    // all cores unless given
  Format format = Format::text;
  std::string chartFile;           // the results screen of every run, as PNG; empty for none
  std::string tracksFile;          // the first electrons' paths: PNG, or SVG for .svg; empty for none
  std::uint64_t trackCount = 100;  // electrons drawn in the tracks picture
  std::string plotFile;            // the plot of a comma-list run (.png, .svg or .pdf); empty for none
};

// What parsing gave: a request to run, or an exit code with the text to print (help and version on
// stdout with code 0; one line naming the bad argument and its allowed range on stderr with code 2).
struct ParseOutcome {
  std::optional<Request> request;
  int exitCode = 0;
  std::string output;
  std::string error;
};

// Parses the arguments after the program name. `clockSeed` and `cores` are the defaults for --seed and
// --threads.
ParseOutcome ParseArguments(const std::vector<std::string>& arguments, std::uint64_t clockSeed,
                            unsigned cores);

}  // namespace emc::batch
