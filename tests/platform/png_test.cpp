/*
 * Round trips of a small palette picture through WritePng and ReadPng, using files in the
 * temporary folder. What comes back is RGB, so each pixel is compared with the palette entry its
 * index selects, not with the index itself. One test keeps the native size, one enlarges the
 * picture, and one expects false or an empty optional on failure.
 */
#include "platform/png.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>

namespace emc::platform {
namespace {

// The process id keeps test programs that run at the same time off each other's files.
std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("emcsim-png-" + std::to_string(::getpid()) + "-" + name))
      .string();
}

// A 4 x 2 picture: row 0 = 0 1 2 3, row 1 = 3 2 1 0.
Picture SmallPicture() {
  Picture picture;
  picture.width = 4;
  picture.height = 2;
  picture.pixels = {0, 1, 2, 3, 3, 2, 1, 0};
  picture.palette[0] = {0, 0, 0};
  picture.palette[1] = {255, 0, 0};
  picture.palette[2] = {0, 255, 0};
  // Three different channel values, so swapped channels would show.
  picture.palette[3] = {10, 20, 30};
  return picture;
}

bool Same(const Rgb& a, const Rgb& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

TEST(Png, WritesPaletteColoursAtNativeSize) {
  const Picture picture = SmallPicture();
  const std::string path = TempPath("native.png");
  ASSERT_TRUE(WritePng(path, picture));
  const auto image = ReadPng(path);
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, 4);
  ASSERT_EQ(image->height, 2);
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 4; ++column) {
      EXPECT_TRUE(Same(image->At(column, row), picture.palette[picture.pixels[row * 4 + column]]))
          << column << "," << row;
    }
  }
  std::filesystem::remove(path);
}

// Print-screen stretches 640 x 200 to 4:3 by repeating whole pixels.
TEST(Png, NearestNeighbourScaling) {
  const Picture picture = SmallPicture();
  const std::string path = TempPath("scaled.png");
  ASSERT_TRUE(WritePng(path, picture, 8, 6));
  const auto image = ReadPng(path);
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, 8);
  ASSERT_EQ(image->height, 6);
  for (int row = 0; row < 6; ++row) {
    for (int column = 0; column < 8; ++column) {
      // Each source pixel fills a block 2 wide and 3 high: column 5, row 4 gives pixels[1 * 4 +
      // 2], which is index 1, red.
      const int source = picture.pixels[(row / 3) * 4 + column / 2];
      EXPECT_TRUE(Same(image->At(column, row), picture.palette[source])) << column << "," << row;
    }
  }
  std::filesystem::remove(path);
}

TEST(Png, FailuresAreReported) {
  EXPECT_FALSE(WritePng("/nonexistent-folder/x.png", SmallPicture()));
  EXPECT_FALSE(WritePng(TempPath("empty.png"), Picture{}));
  EXPECT_FALSE(ReadPng("/nonexistent-folder/x.png").has_value());
}

}  // namespace
}  // namespace emc::platform
