// Graphics labels: each glyph row drawn as a dotted line whose pattern is the glyph byte.
#include "common/graphics_text.h"

#include "core/rounding.h"
#include "platform/display.h"
#include "platform/fonts.h"

namespace emc::common {
namespace {

// The world window in force, as the world coordinates of the screen's corner pixels, rounded.
struct NotedWindow {
  double x1, y1, x2, y2;
};

NotedWindow NoteWindow(const platform::Display& display, const DisplayProfile& profile) {
  const NotedWindow exact{display.WorldX(0), display.WorldY(0), display.WorldX(profile.maxX),
                          display.WorldY(profile.maxY)};
  const NotedWindow rounded{core::NearestEven(exact.x1), core::NearestEven(exact.y1),
                            core::NearestEven(exact.x2), core::NearestEven(exact.y2)};
  // A window narrower than one world unit would round to a single point, which no window can be:
  // such a window is put back as it was.
  if (rounded.x1 == rounded.x2 || rounded.y1 == rounded.y2) return exact;
  return rounded;
}

void RestoreWindow(platform::Display& display, const NotedWindow& window) {
  display.SetWorldWindow(window.x1, window.y1, window.x2, window.y2);
}

// Half the width of a text of n cells of 9 pixels: 9n / 2 rounded halves to even.
double HalfWidth(std::string_view text) {
  return core::NearestEven(9.0 * static_cast<double>(text.size()) / 2.0);
}

// The dot pattern of glyph row k: bit 15 (the first pixel drawn) clear, glyph bits 7..0 in bits 14..7.
std::uint16_t RowPattern(char c, int k) {
  return static_cast<std::uint16_t>(platform::Glyph8x8(static_cast<unsigned char>(c))[k] * 128);
}

}  // namespace

void DrawTextAt(platform::Display& display, const DisplayProfile& profile, std::int16_t worldX,
                std::int16_t worldY, std::int16_t colour, std::string_view text) {
  if (text.empty()) return;
  const double h = HalfWidth(text);
  const NotedWindow window = NoteWindow(display, profile);
  double x = core::NearestEven(display.PixelX(worldX) - h);
  const double y = core::NearestEven(display.PixelY(worldY) - 3);
  display.ResetWorldWindow();
  for (const char c : text) {
    for (int k = 0; k < 8; ++k) {
      // Drawn from column x (the wide-line rule), so column x takes the clear bit 15.
      display.Line(x + 8, y + k, x, y + k, 0);
      display.Line(x + 8, y + k, x, y + k, colour, RowPattern(c, k));
    }
    x = x + 9;
  }
  RestoreWindow(display, window);
}

void DrawTextUp(platform::Display& display, const DisplayProfile& profile, std::int16_t worldX,
                std::int16_t worldY, std::int16_t colour, std::string_view text) {
  if (text.empty()) return;
  const double h = HalfWidth(text);
  const NotedWindow window = NoteWindow(display, profile);
  const double x = core::NearestEven(display.PixelX(worldX) - 4);
  double y = core::NearestEven(display.PixelY(worldY) + h);
  display.ResetWorldWindow();
  for (const char c : text) {
    for (int k = 0; k < 8; ++k) {
      // Drawn from row y upward (the tall-line rule), so row y takes the clear bit 15.
      display.Line(x + k, y - 8, x + k, y, 0);
      display.Line(x + k, y - 8, x + k, y, colour, RowPattern(c, k));
    }
    y = y - 9;
  }
  RestoreWindow(display, window);
}

std::string StripBlanks(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (c != ' ' && c != '\t') kept.push_back(c);
  }
  return kept;
}

}  // namespace emc::common
