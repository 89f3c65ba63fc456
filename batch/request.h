// What emcsim is asked to do, as the command line gives it (batch/arguments.h reads it): runs of one
// program with their outputs, a merge of shards, or the validation suite.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/runs.h"
#include "batch/sweep.h"
#include "models/records.h"

namespace emc::batch {

// The form of the results on stdout.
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

// emcsim validate: the suite's runs and the folder of the report.
struct ValidationRequest {
  std::uint64_t electrons = 200000;  // per run
  std::uint64_t seed = 1;
  unsigned threads = 1;
  std::string outDir = ".";
};

}  // namespace emc::batch
