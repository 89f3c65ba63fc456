// Screen snapshots (name.txt + name.png).
#include "platform/snapshot.h"

#include <filesystem>
#include <stdexcept>

#include "platform/output_file.h"
#include "platform/png.h"

namespace emc::platform {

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
  std::filesystem::create_directories(std::filesystem::path(folder), ignored);
  if (!WriteOutputFile(textPath, SnapshotText(display)))
    throw std::runtime_error("cannot write snapshot " + textPath);
  if (!WritePng(picturePath, display.Frame()))
    throw std::runtime_error("cannot write snapshot " + picturePath);
}

}  // namespace emc::platform
