// PNG reading and writing through libpng's simplified API.
#include "platform/png.h"

#include <cstring>

#include <png.h>

#include "platform/output_file.h"

namespace emc::platform {

// Carries pictures between memory and PNG files. Writing has RgbRows turn palette indices into
// packed RGB bytes, then encodes them into an OutputFile's stream, and a regular target is
// replaced only at Commit. Reading has libpng convert the file to the same packed layout, then
// regroups the bytes into Rgb values.
bool WritePng(const std::string& path, const Picture& picture, int outWidth, int outHeight) {
  int width = 0;
  int height = 0;
  const std::vector<std::uint8_t> rgb = RgbRows(picture, outWidth, outHeight, width, height);
  if (rgb.empty()) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  // Into an OutputFile, never png_image_write_to_file: that one removes the path after a failed write,
  // whatever the path was.
  OutputFile file;
  if (!file.Open(path)) return false;
  // A row stride of 0 tells libpng the rows are packed without padding, as RgbRows lays them out.
  const int ok = png_image_write_to_stdio(&image, file.Stream(), 0, rgb.data(), 0, nullptr);
  png_image_free(&image);
  if (ok == 0) {
    file.Abandon();
    return false;
  }
  return file.Commit();
}

std::optional<RgbImage> ReadPng(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
  // Must be set before the buffer is sized: PNG_IMAGE_SIZE depends on the format, three bytes a
  // pixel here.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  RgbImage result;
  result.width = static_cast<int>(image.width);
  result.height = static_cast<int>(image.height);
  result.pixels.resize(static_cast<std::size_t>(result.width) * result.height);
  // Pixel 2, for example, takes bytes 6, 7 and 8.
  for (std::size_t i = 0; i < result.pixels.size(); ++i) {
    result.pixels[i] = Rgb{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
  }
  png_image_free(&image);
  return result;
}

}  // namespace emc::platform
