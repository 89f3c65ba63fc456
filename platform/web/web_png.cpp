// PNG files in the browser build: the browser's own encoder writes them (no libpng there).
#include "platform/png.h"

extern "C" {
// Encodes `width` x `height` RGB pixels as PNG into the file `path`; returns 1 on success.
int emcsim_write_png(const char* path, const std::uint8_t* rgb, int width, int height);
}

namespace emc::platform {

bool WritePng(const std::string& path, const Picture& picture, int outWidth, int outHeight) {
  int width = 0;
  int height = 0;
  const std::vector<std::uint8_t> rgb = RgbRows(picture, outWidth, outHeight, width, height);
  return !rgb.empty() && emcsim_write_png(path.c_str(), rgb.data(), width, height) == 1;
}

// Only the tests read PNG files, and they run natively.
std::optional<RgbImage> ReadPng(const std::string& /*path*/) {
  return std::nullopt;
}

}  // namespace emc::platform
