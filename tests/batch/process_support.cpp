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

std::filesystem::path FreshFolder(const std::string& prefix) {
  static std::atomic<int> counter{0};
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace emc::testing
