// Reads an animated GIF back with giflib and composes its frames (each drawn over the ones before, as
// the recordings store them), so tests can compare frames with screens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "platform/display.h"

namespace emc::testing {

struct GifFrames {
  int width = 0;
  int height = 0;
  std::vector<std::vector<platform::Rgb>> frames;  // every frame composed, row by row
  std::vector<int> delays;                         // centiseconds
};

inline std::optional<GifFrames> ReadGifFrames(const std::string& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return std::nullopt;
  if (DGifSlurp(gif) != GIF_OK) {
    DGifCloseFile(gif, &error);
    return std::nullopt;
  }
  GifFrames result;
  result.width = gif->SWidth;
  result.height = gif->SHeight;
  std::vector<platform::Rgb> canvas(static_cast<std::size_t>(result.width) * result.height);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const ColorMapObject* colours =
        image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
    for (int y = 0; y < image.ImageDesc.Height; ++y) {
      for (int x = 0; x < image.ImageDesc.Width; ++x) {
        const GifByteType index = image.RasterBits[static_cast<std::size_t>(y) * image.ImageDesc.Width + x];
        const GifColorType c = colours->Colors[index];
        canvas[static_cast<std::size_t>(image.ImageDesc.Top + y) * result.width + image.ImageDesc.Left + x] =
            platform::Rgb{c.Red, c.Green, c.Blue};
      }
    }
    GraphicsControlBlock control{};
    DGifSavedExtensionToGCB(gif, i, &control);
    result.delays.push_back(control.DelayTime);
    result.frames.push_back(canvas);
  }
  DGifCloseFile(gif, &error);
  return result;
}

// Whether a composed frame shows exactly `image` (same size, every pixel).
template <class Image>
bool FrameEquals(const GifFrames& gif, std::size_t frame, const Image& image) {
  if (gif.width != image.width || gif.height != image.height || frame >= gif.frames.size()) return false;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const platform::Rgb& a = gif.frames[frame][static_cast<std::size_t>(y) * gif.width + x];
      const platform::Rgb& b = image.At(x, y);
      if (a.r != b.r || a.g != b.g || a.b != b.b) return false;
    }
  }
  return true;
}

}  // namespace emc::testing
