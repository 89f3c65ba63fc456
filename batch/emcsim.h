// emcsim's main sequence: parse, run every combination with a progress bar on a terminal, write the
// results, then the pictures asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace emc::batch {

// Runs emcsim with the arguments after the program name; returns the exit code (0 done, 1 an output
// failure, 2 a bad argument).
int Main(const std::vector<std::string>& arguments);

// One kind of file that an invocation writes besides the results.
struct OutputPaths {
  const char* option;  // "--chart"
  const char* what;    // as the error lines name it: "chart"
  std::string given;   // the name given, empty when the file is not asked for
  bool perRun;         // one file per run (named after its conditions in a sweep), or one for the invocation
};

// An invocation refused before its first electron: the line to print and the exit code (1 for a file
// that cannot be written, 2 for two outputs sharing a file).
struct OutputRefusal {
  std::string message;
  int exitCode;
};

// The file of run `run` (from 0) of a per-run output given as `given`.
using RunFileNamer = std::function<std::string(const std::string& given, std::uint64_t run)>;

// Checks every file of `kinds` over `runs` runs before the first electron, so that a long run never
// ends in a write error: each must be writable now, and no two may share a path. The refusal, or
// nothing when every file can be written.
std::optional<OutputRefusal> CheckOutputPaths(const std::vector<OutputPaths>& kinds, std::uint64_t runs,
                                              const RunFileNamer& runFileName);

}  // namespace emc::batch
