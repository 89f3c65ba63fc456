// A picture's pixels as RGB rows, for the PNG writers (libpng natively, the browser's in the web page).
#include "platform/png.h"

namespace emc::platform {

// Checks that the pixel count matches the picture's size, then walks the output pixels, looking up
// for each the nearest source pixel and its palette colour. A rejected picture gives no bytes and
// a size of 0 x 0.
std::vector<std::uint8_t> RgbRows(const Picture& picture, int outWidth, int outHeight, int& width,
                                  int& height) {
  width = 0;
  height = 0;
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height) {
    return {};
  }
  // One positive size alone is ignored.
  const bool scaled = outWidth > 0 && outHeight > 0;
  width = scaled ? outWidth : picture.width;
  height = scaled ? outHeight : picture.height;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {
    // Division rounds down, so the result stays below picture.height: from 200 rows to 480, row 3
    // shows row 1 and row 479 shows row 199.
    const long sourceRow = static_cast<long>(row) * picture.height / height;
    for (int column = 0; column < width; ++column) {
      const long sourceColumn = static_cast<long>(column) * picture.width / width;
      const std::uint8_t index =
          picture.pixels[static_cast<std::size_t>(sourceRow) * picture.width + sourceColumn];
      // The modulo wraps an index beyond the palette.
      const Rgb& colour = picture.palette[index % picture.palette.size()];
      std::uint8_t* out = &rgb[(static_cast<std::size_t>(row) * width + column) * 3];
      out[0] = colour.r;
      out[1] = colour.g;
      out[2] = colour.b;
    }
  }
  return rgb;
}

}  // namespace emc::platform
