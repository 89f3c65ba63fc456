// PNG files of the emulated screen (libpng): written for snapshots and print-screen, read by tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/display.h"

namespace emc::platform {

// Writes `picture` as an 8-bit RGB PNG, each palette index replaced by its colour. With outWidth and
// outHeight both above 0 the picture is scaled to that size by nearest neighbour (pixel column
// x of the output shows picture column x * width / outWidth); otherwise it is written at its own
// size, through an OutputFile (a failed write leaves what was at `path`). Returns false when the file
// cannot be written or the picture is empty or malformed.
bool WritePng(const std::string& path, const Picture& picture, int outWidth = 0, int outHeight = 0);

// The rows of pixels WritePng writes: 8-bit r, g, b per pixel, scaled as WritePng says; `width` and
// `height` receive their size. Empty when the picture is empty or malformed.
std::vector<std::uint8_t> RgbRows(const Picture& picture, int outWidth, int outHeight, int& width,
                                  int& height);

// An RGB image read back from a PNG file: `pixels[row * width + column]`.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;

  const Rgb& At(int column, int row) const { return pixels[static_cast<std::size_t>(row) * width + column]; }
};

// Reads any PNG as 8-bit RGB (alpha dropped, grey expanded); nullopt when it cannot be read.
std::optional<RgbImage> ReadPng(const std::string& path);

}  // namespace emc::platform
