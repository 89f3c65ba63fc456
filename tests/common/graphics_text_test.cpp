#include "common/graphics_text.h"

#include <string>

#include <gtest/gtest.h>

#include "common/display_profile.h"
#include "core/rounding.h"
#include "platform/display.h"
#include "platform/fonts.h"

namespace emc::common {
namespace {

using platform::AdapterKind;
using platform::Display;

// A screen filled with a background colour other than 0 (4, or the lit colour of a two-colour mode),
// so that the cleared cells of a label show.
struct Screen {
  Screen(AdapterKind kind, int mode, DisplayProfile p) : display(kind), profile(p) {
    display.OpenMode(mode);
    background = display.Geometry().colours == 2 ? 1 : 4;
    for (int y = 0; y <= display.MaxY(); ++y) display.Line(0, y, display.MaxX(), y, background);
  }
  Display display;
  DisplayProfile profile;
  int background = 4;
};

// The screens and world windows of the cases: a 16-colour one and the 720 x 348 one.
struct WindowCase {
  AdapterKind kind;
  int mode;
  DisplayProfile profile;
  double x1, y1, x2, y2;  // world window in screen form
};
// clang-format off
const WindowCase kWindows[] = {
  {AdapterKind::Vga,      12, {12, 14, 10, 639, 479}, -200, -30, 439, 449},
  {AdapterKind::Vga,       9, {9, 14, 10, 639, 349},  0, 0, 1278, 698},        // 2 world units per pixel
  {AdapterKind::Hercules,  2, {2, 1, 1, 719, 347},    300, 100, -419, -247},    // both axes reversed
};
// clang-format on

// The expected colour of each pixel of a horizontal label whose first cell starts at column x0, row y0.
int ExpectedAt(const std::string& text, int x0, int y0, int column, int row, int colour, int background) {
  const int n = static_cast<int>(text.size());
  if (column < x0 || column >= x0 + 9 * n || row < y0 || row > y0 + 7) return background;
  const int cell = (column - x0) / 9, j = (column - x0) % 9, k = row - y0;
  if (j == 0) return 0;
  const std::uint8_t g = platform::Glyph8x8(static_cast<unsigned char>(text[cell]))[k];
  return (g & (0x80 >> (j - 1))) != 0 ? colour : 0;
}

// The same for a label turned upward whose first cell has its bottom row at y0, in columns x0..x0+7.
int ExpectedUp(const std::string& text, int x0, int y0, int column, int row, int colour, int background) {
  const int n = static_cast<int>(text.size());
  if (column < x0 || column > x0 + 7 || row > y0 || row <= y0 - 9 * n) return background;
  const int cell = (y0 - row) / 9, j = (y0 - row) % 9, k = column - x0;
  if (j == 0) return 0;
  const std::uint8_t g = platform::Glyph8x8(static_cast<unsigned char>(text[cell]))[k];
  return (g & (0x80 >> (j - 1))) != 0 ? colour : 0;
}

// A pixel position offset from a world point, rounded halves to even after the offset (the offset is
// part of the rounded value: 38.5 - 3 gives 36).
int PixelColumn(const Display& display, double x, int offset) {
  return static_cast<int>(core::NearestEven(display.PixelX(x) + offset));
}
int PixelRow(const Display& display, double y, int offset) {
  return static_cast<int>(core::NearestEven(display.PixelY(y) + offset));
}

const char* const kTexts[] = {"W", "12", "keV", " 5", "g|#"};

TEST(DrawTextAt, EveryPixelOfTheLabel) {
  for (const WindowCase& w : kWindows) {
    for (const char* text : kTexts) {
      Screen screen(w.kind, w.mode, w.profile);
      Display& display = screen.display;
      display.SetWorldWindow(w.x1, w.y1, w.x2, w.y2);
      const std::int16_t worldX = 101, worldY = 77;
      const std::string s(text);
      const int h = static_cast<int>(core::NearestEven(9.0 * static_cast<double>(s.size()) / 2.0));
      const int x0 = PixelColumn(display, worldX, -h), y0 = PixelRow(display, worldY, -3);
      DrawTextAt(display, screen.profile, worldX, worldY, screen.profile.traceColour, s);
      const int colour = screen.profile.traceColour;
      for (int row = 0; row <= display.MaxY(); ++row) {
        for (int column = 0; column <= display.MaxX(); ++column) {
          ASSERT_EQ(display.ReadPixel(column, row),
                    ExpectedAt(s, x0, y0, column, row, colour, screen.background))
              << "mode " << w.mode << " \"" << s << "\" at " << column << "," << row;
        }
      }
    }
  }
}

TEST(DrawTextUp, EveryPixelOfTheLabel) {
  for (const WindowCase& w : kWindows) {
    for (const char* text : kTexts) {
      Screen screen(w.kind, w.mode, w.profile);
      Display& display = screen.display;
      display.SetWorldWindow(w.x1, w.y1, w.x2, w.y2);
      const std::int16_t worldX = 55, worldY = 120;
      const std::string s(text);
      const int h = static_cast<int>(core::NearestEven(9.0 * static_cast<double>(s.size()) / 2.0));
      const int x0 = PixelColumn(display, worldX, -4), y0 = PixelRow(display, worldY, h);
      DrawTextUp(display, screen.profile, worldX, worldY, screen.profile.scaleColour, s);
      const int colour = screen.profile.scaleColour;
      for (int row = 0; row <= display.MaxY(); ++row) {
        for (int column = 0; column <= display.MaxX(); ++column) {
          ASSERT_EQ(display.ReadPixel(column, row),
                    ExpectedUp(s, x0, y0, column, row, colour, screen.background))
              << "mode " << w.mode << " \"" << s << "\" at " << column << "," << row;
        }
      }
    }
  }
}

// A one-character label is opaque over px - 4 .. px + 4 and py - 3 .. py + 4, and nothing else moves.
TEST(DrawTextAt, OneCharacterCoversItsNineByEightCell) {
  Screen screen(AdapterKind::Vga, 12, {12, 14, 10, 639, 479});
  Display& display = screen.display;
  display.SetWorldWindow(0, 0, 639, 479);
  DrawTextAt(display, screen.profile, 300, 200, 14, "M");
  for (int row = 190; row <= 210; ++row) {
    for (int column = 290; column <= 310; ++column) {
      const bool inside = column >= 296 && column <= 304 && row >= 197 && row <= 204;
      const int colour = display.ReadPixel(column, row);
      if (inside) {
        EXPECT_TRUE(colour == 0 || colour == 14) << column << "," << row;
      } else {
        EXPECT_EQ(colour, screen.background) << column << "," << row;
      }
    }
  }
}

TEST(GraphicsText, TheWindowIsRestored) {
  for (const WindowCase& w : kWindows) {
    Display plain(w.kind), labelled(w.kind);
    for (Display* display : {&plain, &labelled}) {
      display->OpenMode(w.mode);
      display->SetWorldWindow(w.x1, w.y1, w.x2, w.y2);
    }
    DrawTextAt(labelled, w.profile, 10, 10, 1, "AB");
    DrawTextUp(labelled, w.profile, 200, 20, 1, "CD");
    for (const double x : {-419.0, -200.0, 0.0, 13.25, 439.0, 1278.0}) {
      EXPECT_EQ(labelled.PixelX(x), plain.PixelX(x)) << x;
      EXPECT_EQ(labelled.PixelY(x), plain.PixelY(x)) << x;
    }
    // After the labels the next world line lands where it would have without them.
    for (Display* display : {&plain, &labelled}) display->Line(w.x1, w.y2, w.x2, w.y1, 1, 0xAAAA);
    int linePixels = 0;
    for (int row = 0; row <= plain.MaxY(); ++row) {
      for (int column = 0; column <= plain.MaxX(); ++column) {
        if (plain.ReadPixel(column, row) == 0) continue;
        ++linePixels;
        ASSERT_EQ(labelled.ReadPixel(column, row), 1) << column << "," << row;
      }
    }
    EXPECT_GT(linePixels, 300);
  }
}

TEST(GraphicsText, EmptyTextDrawsNothingAndLeavesNoWindow) {
  Screen screen(AdapterKind::Vga, 12, {12, 14, 10, 639, 479});
  Display& display = screen.display;
  const std::uint64_t before = display.Revision();
  DrawTextAt(display, screen.profile, 10, 10, 14, "");
  DrawTextUp(display, screen.profile, 10, 10, 14, "");
  EXPECT_EQ(display.Revision(), before);
  EXPECT_EQ(display.PixelX(1000.5), 1000.5);  // still device pixels: no window was set
}

// Near an edge the label is cut, not moved; the text cursor stays where it was.
TEST(GraphicsText, LabelsAreCutAtTheEdges) {
  Screen screen(AdapterKind::Vga, 12, {12, 14, 10, 639, 479});
  Display& display = screen.display;
  display.SetWorldWindow(0, 0, 639, 479);
  display.Locate(5, 7);
  DrawTextAt(display, screen.profile, 1, 478, 14, "XYZ");  // columns -13..13, rows 475..482
  DrawTextUp(display, screen.profile, 637, 2, 14, "XYZ");  // columns 633..640, rows -10..16
  for (int row = 0; row <= 479; ++row) {
    for (int column = 0; column <= 639; ++column) {
      int expected = ExpectedAt("XYZ", -13, 475, column, row, 14, screen.background);
      if (expected == screen.background)
        expected = ExpectedUp("XYZ", 633, 16, column, row, 14, screen.background);
      ASSERT_EQ(display.ReadPixel(column, row), expected) << column << "," << row;
    }
  }
  EXPECT_EQ(display.CursorRow(), 5);
  EXPECT_EQ(display.CursorColumn(), 7);
}

TEST(StripBlanks, RemovesBlanksAndTabsOnly) {
  struct Case {
    const char* text;
    const char* stripped;
  };
  const Case cases[] = {{" 5", "5"}, {"-.25", "-.25"}, {" 1 2\t3 ", "123"}, {"\t\t", ""},
                        {"", ""},    {"keV", "keV"},   {"A,B", "A,B"}};
  for (const Case& c : cases) EXPECT_EQ(StripBlanks(c.text), c.stripped) << '"' << c.text << '"';
}

}  // namespace
}  // namespace emc::common
