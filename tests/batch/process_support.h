// Runs the real emcsim binary for the batch tests.
#pragma once

#include <filesystem>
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

// An empty folder of its own under the temporary folder, named after `prefix`.
std::filesystem::path FreshFolder(const std::string& prefix);

// The whole content of a file (empty when it cannot be read).
std::string ReadText(const std::filesystem::path& file);

}  // namespace emc::testing
