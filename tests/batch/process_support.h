// Runs the real emcsim binary for the batch tests.
#pragma once

#include <string>

namespace emc::testing {

// What one run of emcsim gave: its exit code, standard output and standard error.
struct Process {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs emcsim with `arguments` (split by the shell) and waits for it.
Process RunEmcsim(const std::string& arguments);

}  // namespace emc::testing
