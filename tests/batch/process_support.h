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
// The same, killed after `seconds` (exit code 137 then), for a run that must not hang.
Process RunEmcsimWithin(int seconds, const std::string& arguments);

// An empty folder of its own under the temporary folder, named after `prefix`.
std::filesystem::path FreshFolder(const std::string& prefix);

// A tmpfs of `kib` KiB mounted on the folder `at` (made if missing) while the object lives: a small disk
// to fill. Mounting needs root; Mounted() says whether it worked.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, int kib);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }
  // Fills what is left of the disk with the file `name`.
  void Fill(const std::string& name) const;

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// The whole content of a file (empty when it cannot be read).
std::string ReadText(const std::filesystem::path& file);

}  // namespace emc::testing
