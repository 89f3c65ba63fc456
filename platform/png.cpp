// PNG reading and writing through libpng's simplified API.
#include "platform/png.h"

#include <cstring>

#include <png.h>

#include "platform/output_file.h"

namespace emc::platform {

bool WritePng(const std::string& path, const Picture& picture, int outWidth, int outHeight) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height) {
    return false;
  }
  const bool scaled = outWidth > 0 && outHeight > 0;
  const int width = scaled ? outWidth : picture.width;
  const int height = scaled ? outHeight : picture.height;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {
    const long sourceRow = static_cast<long>(row) * picture.height / height;
    for (int column = 0; column < width; ++column) {
      const long sourceColumn = static_cast<long>(column) * picture.width / width;
      const std::uint8_t index =
          picture.pixels[static_cast<std::size_t>(sourceRow) * picture.width + sourceColumn];
      const Rgb& colour = picture.palette[index % picture.palette.size()];
      std::uint8_t* out = &rgb[(static_cast<std::size_t>(row) * width + column) * 3];
      out[0] = colour.r;
      out[1] = colour.g;
      out[2] = colour.b;
    }
  }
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
  for (std::size_t i = 0; i < result.pixels.size(); ++i) {
    result.pixels[i] = Rgb{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
  }
  png_image_free(&image);
  return result;
}

}  // namespace emc::platform
