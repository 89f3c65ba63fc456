// Screen snapshots (name.txt + name.png).
#include "platform/snapshot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

#include "platform/output_file.h"
#include "platform/png.h"

namespace emc::platform {

// Turns the display into a text file and a PNG, and tests up front whether a folder can take
// files. WriteSnapshot gets its text from SnapshotText and throws at the first file that fails,
// while the folder checks return the problem as text.
std::string SnapshotText(const Display& display) {
  std::string text;
  for (int row = 1; row <= display.Geometry().textRows; ++row) {
    text += display.TextRow(row);
    text += '\n';
  }
  return text;
}

void WriteSnapshot(const Display& display, const std::string& folder, const std::string& name) {
  const std::filesystem::path base = std::filesystem::path(folder) / name;
  const std::string textPath = base.string() + ".txt";
  const std::string picturePath = base.string() + ".png";
  // A folder that does not exist yet is made, as a user naming a new one would expect.
  std::error_code ignored;
  // A failure here is not reported; the writes below decide success.
  std::filesystem::create_directories(std::filesystem::path(folder), ignored);
  if (!WriteOutputFile(textPath, SnapshotText(display)))
    throw std::runtime_error("cannot write snapshot " + textPath);
  if (!WritePng(picturePath, display.Frame()))
    throw std::runtime_error("cannot write snapshot " + picturePath);
}

std::optional<std::string> FolderProblem(const std::string& folder, const std::string& what, bool make) {
  namespace fs = std::filesystem;
  // An empty path names no directory, so "." stands in for it.
  const fs::path path = folder.empty() ? fs::path(".") : fs::path(folder);
  std::error_code ec;
  if (make) fs::create_directories(path, ec);
  if (!fs::is_directory(path)) {
    // ec holds an error only when making the folder failed; otherwise the reason depends on
    // whether something else has that name.
    return "cannot write " + what + " into " + path.string() + " (" +
           (ec ? ec.message() : std::string(fs::exists(path) ? "not a folder" : "no such folder")) + ")";
  }
  // mkstemp replaces the six X's in place, so name then holds the real file for unlink.
  std::string name = (path / ".emcsim-write-check-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return "cannot write " + what + " into " + path.string() + " (" + std::strerror(errno) + ")";
  ::close(fd);
  ::unlink(name.c_str());
  return std::nullopt;
}

std::optional<std::string> SnapshotFolderProblem(const std::string& folder) {
  return FolderProblem(folder, "snapshots", true);
}

}  // namespace emc::platform
