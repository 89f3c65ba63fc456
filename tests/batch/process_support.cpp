/*
 * Starts the emcsim binary through the shell and gives back what it printed and how it ended; it
 * also makes the folders and the small disk that tests write to. Both run functions build a
 * command for RunCommand, which takes standard output through a pipe and standard error through a
 * temporary file, so the two stay apart.
 */
#include "batch/process_support.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace emc::testing {

namespace {

Process RunCommand(const std::string& program, const std::string& arguments) {
  static std::atomic<int> counter{0};
  const std::filesystem::path errFile =
      std::filesystem::temp_directory_path() /
      ("emcsim_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".err");
  const std::string command = program + " " + arguments + " 2>" + errFile.string();
  Process p;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return p;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) p.out.append(buffer.data(), n);
  // Waits for the command to end, so the error file is complete when it is read below.
  const int status = ::pclose(pipe);
  // -1 means that the shell itself was ended by a signal.
  p.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errFile);
  std::stringstream text;
  text << err.rdbuf();
  p.err = text.str();
  std::filesystem::remove(errFile);
  return p;
}

}  // namespace

Process RunEmcsim(const std::string& arguments) {
  return RunCommand(EMC_EMCSIM, arguments);
}

Process RunEmcsimWithin(int seconds, const std::string& arguments) {
  return RunCommand("timeout -s KILL " + std::to_string(seconds) + " " + EMC_EMCSIM, arguments);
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

SmallDisk::SmallDisk(const std::filesystem::path& at, int kib) : at_(at) {
  std::filesystem::create_directories(at);
  const std::string options = "size=" + std::to_string(kib) + "k";
  mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // A lazy unmount works even while a file on the disk is still open.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

void SmallDisk::Fill(const std::string& name) const {
  std::FILE* file = std::fopen((at_ / name).c_str(), "wb");
  if (file == nullptr) return;
  // Without a buffer each block goes straight to the disk, so a full disk shows as a short write
  // in the loop.
  std::setvbuf(file, nullptr, _IONBF, 0);
  const std::array<char, 512> block{};
  while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
  }
  std::fclose(file);
}

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace emc::testing
