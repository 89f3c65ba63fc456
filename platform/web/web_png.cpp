// PNG files in the browser build: the browser's own encoder makes them (no libpng there).
#include <cstdlib>
#include <string_view>

#include "platform/output_file.h"
#include "platform/png.h"

extern "C" {
// Encodes `width` x `height` RGB pixels as PNG; returns the bytes (malloc'ed, the caller frees them)
// with their count in `size`, or null when the browser could not encode them.
std::uint8_t* emcsim_encode_png(const std::uint8_t* rgb, int width, int height, int* size);
}

namespace emc::platform {

bool WritePng(const std::string& path, const Picture& picture, int outWidth, int outHeight) {
  int width = 0;
  int height = 0;
  const std::vector<std::uint8_t> rgb = RgbRows(picture, outWidth, outHeight, width, height);
  if (rgb.empty()) return false;
  int size = 0;
  std::uint8_t* png = emcsim_encode_png(rgb.data(), width, height, &size);
  if (png == nullptr) return false;
  const bool ok = WriteOutputFile(
      path, std::string_view(reinterpret_cast<const char*>(png), static_cast<std::size_t>(size)));
  std::free(png);
  return ok;
}

// Only the tests read PNG files, and they run natively.
std::optional<RgbImage> ReadPng(const std::string& /*path*/) {
  return std::nullopt;
}

}  // namespace emc::platform
