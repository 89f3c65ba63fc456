#include "platform/capture.h"

#include <cstdio>
#include <filesystem>

#include "platform/png.h"

namespace emc::platform {

std::string NextFreeFile(const std::string& folder, const std::string& name, const std::string& suffix) {
  namespace fs = std::filesystem;
  for (int n = 1; n <= 999; ++n) {
    char number[8];
    std::snprintf(number, sizeof number, "-%03d", n);
    const fs::path path = fs::path(folder) / (name + number + suffix);
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) return path.string();
  }
  return {};
}

std::string WriteCapture(const Display& display, const std::string& folder, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::create_directories(fs::path(folder), ignored);
  // A number is free when neither of its two files exists.
  for (int n = 1; n <= 999; ++n) {
    char number[8];
    std::snprintf(number, sizeof number, "-%03d", n);
    const fs::path native = fs::path(folder) / (name + number + ".png");
    const fs::path shown = fs::path(folder) / (name + number + "-4x3.png");
    std::error_code ec;
    if (fs::exists(native, ec) || fs::exists(shown, ec)) continue;
    const Picture& picture = display.Frame();
    if (!WritePng(native.string(), picture)) return {};
    if (!WritePng(shown.string(), picture, picture.width, picture.width * 3 / 4)) {
      // A capture is both pictures or none: the native one, just made under a free name, goes again.
      fs::remove(native, ec);
      return {};
    }
    return native.string();
  }
  return {};
}

}  // namespace emc::platform
