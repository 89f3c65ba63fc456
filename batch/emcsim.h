// emcsim's main sequence: parse, run every combination with a progress bar on a terminal, write the
// results, then the pictures asked for.
#pragma once

#include <string>
#include <vector>

namespace emc::batch {

// Runs emcsim with the arguments after the program name; returns the exit code (0 done, 1 an output
// failure, 2 a bad argument).
int Main(const std::vector<std::string>& arguments);

}  // namespace emc::batch
