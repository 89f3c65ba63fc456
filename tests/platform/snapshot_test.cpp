/*
 * Checks that WriteSnapshot leaves a text file and a PNG that agree with the display they were
 * taken from, and that it throws when its folder cannot be made. The first test puts known text
 * and one corner pixel on a display for each case, then reads both files back. Expected colours
 * come from the display's own palette, so no RGB values are fixed here.
 */
#include "platform/snapshot.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/png.h"

namespace emc::platform {
namespace {

namespace fs = std::filesystem;

fs::path FreshFolder(const std::string& name) {
  const fs::path folder =
      fs::temp_directory_path() / ("emcsim-snap-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string ReadText(const fs::path& path) {
  // Binary mode keeps line ends as written; a file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct SnapshotCase {
  AdapterKind kind;
  int mode;
  int rows, width, height;
};

TEST(Snapshot, HoldsTheTextGridAndTheNativePicture) {
  const SnapshotCase cases[] = {{AdapterKind::Vga, 0, 25, 640, 400},
                                {AdapterKind::Vga, 12, 30, 640, 480},
                                {AdapterKind::Hercules, 2, 25, 720, 348},
                                {AdapterKind::Cga, 2, 25, 640, 200}};
  const fs::path folder = FreshFolder("grid");
  for (const SnapshotCase& c : cases) {
    Display display(c.kind);
    display.OpenMode(c.mode);
    display.Print("HELLO   \n\n  X");
    display.Point(display.MaxX(), display.MaxY(), display.Geometry().defaultForeground);
    // The width is in the name because mode 2 occurs twice: m2-720 and m2-640.
    const std::string name = "m" + std::to_string(c.mode) + "-" + std::to_string(c.width);
    WriteSnapshot(display, folder.string(), name);

    std::string expected = "HELLO\n\n  X\n";
    // Trailing blanks are dropped but empty rows are kept: three lines stand already, so 25 rows
    // need 22 more newlines.
    for (int row = 4; row <= c.rows; ++row) expected += "\n";
    EXPECT_EQ(ReadText(folder / (name + ".txt")), expected) << name;

    const auto image = ReadPng((folder / (name + ".png")).string());
    ASSERT_TRUE(image.has_value()) << name;
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    const Rgb corner = image->At(c.width - 1, c.height - 1);
    const Rgb expectedCorner = display.Frame().palette[display.ReadPixel(display.MaxX(), display.MaxY())];
    EXPECT_EQ(corner.r, expectedCorner.r) << name;
    EXPECT_EQ(corner.g, expectedCorner.g) << name;
    EXPECT_EQ(corner.b, expectedCorner.b) << name;
    // Without this, a black expected colour would also match a picture where the point was never
    // drawn.
    EXPECT_NE(expectedCorner.r + expectedCorner.g + expectedCorner.b, 0) << name;
  }
  fs::remove_all(folder);
}

TEST(Snapshot, UnwritableFolderThrows) {
  // A folder beneath a plain file cannot be made, not even by root.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("emcsim-snapshot-blocker-" + std::to_string(::getpid()));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // snapshot is tried.
  std::ofstream(file) << "x";
  const Display display;
  EXPECT_THROW(WriteSnapshot(display, (file / "sub").string(), "x"), std::runtime_error);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace emc::platform
