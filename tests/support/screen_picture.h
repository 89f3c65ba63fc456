// Helpers for screen tests that look at snapshot pictures and snapshot text of a mode-12 screen.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/display_profile.h"
#include "common/graphics_text.h"
#include "models/element_table.h"
#include "models/records.h"
#include "platform/display.h"
#include "platform/png.h"
#include "support/screen_test.h"

namespace emc::testing {

// Mode 12 (the display menu's default on the vga adapter): 640 x 480, the foreground white (15),
// paths yellow (14), scale marks, labels and bars light green (10).
inline constexpr int kMaxX = 639;
inline constexpr int kMaxY = 479;
inline constexpr int kForeground = 15;
inline constexpr int kTrace = 14;
inline constexpr int kScale = 10;
inline const common::DisplayProfile kProfile{12, kTrace, kScale, kMaxX, kMaxY};

// A world window in screen form.
struct Window {
  double x1, y1, x2, y2;
};

inline int PixelColumn(const Window& w, double worldX) {
  return static_cast<int>(std::nearbyint((worldX - w.x1) * kMaxX / (w.x2 - w.x1)));
}
inline int PixelRow(const Window& w, double worldY) {
  return static_cast<int>(std::nearbyint((worldY - w.y1) * kMaxY / (w.y2 - w.y1)));
}

inline platform::Rgb PaletteColour(int index) {
  platform::Display display;
  display.OpenMode(12);
  return display.Frame().palette[static_cast<std::size_t>(index)];
}

inline bool Same(const platform::Rgb& a, const platform::Rgb& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

// The 640 x 480 picture of snapshot `name`.
inline platform::RgbImage Picture(const ScreenRun& run, const std::string& name) {
  const std::optional<platform::RgbImage> image = platform::ReadPng((run.folder / (name + ".png")).string());
  if (!image) {
    ADD_FAILURE() << "no picture " << name;
    return {};
  }
  EXPECT_EQ(image->width, 640);
  EXPECT_EQ(image->height, 480);
  return *image;
}

// The rows of `column` from `first` to `last` that show `colour`.
inline std::set<int> RowsIn(const platform::RgbImage& image, int column, int colour, int first = 0,
                            int last = kMaxY) {
  const platform::Rgb rgb = PaletteColour(colour);
  std::set<int> rows;
  for (int row = first; row <= last; ++row) {
    if (Same(image.At(column, row), rgb)) rows.insert(row);
  }
  return rows;
}

// The columns of `row` that show `colour`.
inline std::set<int> ColumnsIn(const platform::RgbImage& image, int row, int colour) {
  const platform::Rgb rgb = PaletteColour(colour);
  std::set<int> columns;
  for (int column = 0; column < image.width; ++column) {
    if (Same(image.At(column, row), rgb)) columns.insert(column);
  }
  return columns;
}

// How many pixels show `colour`.
inline int CountColour(const platform::RgbImage& image, int colour) {
  const platform::Rgb rgb = PaletteColour(colour);
  int count = 0;
  for (const platform::Rgb& pixel : image.pixels) count += Same(pixel, rgb) ? 1 : 0;
  return count;
}

// Expects the picture to show the label exactly as DrawTextAt (or, `upward`, DrawTextUp) draws it at
// that world point on a fresh mode-12 screen with the same window (labels are opaque, so the background does
// not matter).
inline void ExpectLabel(const platform::RgbImage& image, const Window& w, bool upward, std::int16_t x,
                        std::int16_t y, std::int16_t colour, const std::string& text) {
  constexpr int kUntouched = 5;
  platform::Display fresh;
  fresh.OpenMode(12);
  for (int row = 0; row <= kMaxY; ++row) fresh.Line(0, row, kMaxX, row, kUntouched);
  fresh.SetWorldWindow(w.x1, w.y1, w.x2, w.y2);
  if (upward) {
    common::DrawTextUp(fresh, kProfile, x, y, colour, text);
  } else {
    common::DrawTextAt(fresh, kProfile, x, y, colour, text);
  }
  const platform::Picture& expected = fresh.Frame();
  int covered = 0;
  int different = 0;
  for (int row = 0; row <= kMaxY; ++row) {
    for (int column = 0; column <= kMaxX; ++column) {
      const int index = expected.pixels[static_cast<std::size_t>(row) * expected.width + column];
      if (index == kUntouched) continue;
      ++covered;
      if (!Same(image.At(column, row), expected.palette[static_cast<std::size_t>(index)])) ++different;
    }
  }
  EXPECT_GT(covered, 0) << text;
  EXPECT_EQ(different, 0) << "label \"" << text << "\" differs in " << different << " of " << covered
                          << " pixels";
}

// The lines of a snapshot text.
inline std::vector<std::string> Rows(const std::string& snapshot) {
  std::vector<std::string> rows;
  std::istringstream in(snapshot);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

// Text row `row` (from 1) from `column` (from 1), at most `width` characters; empty beyond the text.
inline std::string Field(const std::vector<std::string>& rows, int row, int column, std::size_t width) {
  if (row > static_cast<int>(rows.size())) return {};
  const std::string& line = rows[static_cast<std::size_t>(row - 1)];
  if (column > static_cast<int>(line.size())) return {};
  return line.substr(static_cast<std::size_t>(column - 1), width);
}

// The table's element for a symbol as typed (any case).
inline models::Material TableMaterial(std::string symbol) {
  for (char& c : symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::optional<models::Element> element = models::FindElement(symbol);
  if (!element) throw std::invalid_argument(symbol);
  return {std::string(element->symbol), element->atomicNumber, element->atomicWeight, element->density};
}

}  // namespace emc::testing
