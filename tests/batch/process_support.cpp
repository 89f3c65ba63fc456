#include "batch/process_support.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace emc::testing {

Process RunEmcsim(const std::string& arguments) {
  static std::atomic<int> counter{0};
  const std::filesystem::path errFile =
      std::filesystem::temp_directory_path() /
      ("emcsim_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".err");
  const std::string command = std::string(EMC_EMCSIM) + " " + arguments + " 2>" + errFile.string();
  Process p;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return p;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) p.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  p.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errFile);
  std::stringstream text;
  text << err.rdbuf();
  p.err = text.str();
  std::filesystem::remove(errFile);
  return p;
}

}  // namespace emc::testing
