/*
 * Draws on displays of several adapters and modes with lines, points, blocks and text, then reads
 * the picture back and compares it with an answer worked out separately: tables for the modes, an
 * exact integer walk for lines, the font's glyph bytes for text. Tests usually get a display from
 * GraphicsDisplay and compare sets of pixels, so missing and stray pixels both show. Several line
 * tests reuse one display for thousands of lines and must erase a line or keep an expected picture
 * in step with it. Random cases come from fixed seeds.
 */
#include "platform/display.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/fonts.h"

namespace emc::platform {
namespace {

using Pixels = std::set<std::pair<int, int>>;  // (column, row)

// Every pixel of the picture that is not colour 0.
Pixels LitPixels(const Display& display) {
  // A set of positions ignores drawing order and colour, so it suits tests that draw in one colour
  // on a clear screen. Something drawn in colour 0 does not appear in it.
  Pixels lit;
  const Picture& picture = display.Frame();
  for (int row = 0; row < picture.height; ++row) {
    for (int column = 0; column < picture.width; ++column) {
      if (picture.pixels[static_cast<std::size_t>(row) * picture.width + column] != 0)
        lit.insert({column, row});
    }
  }
  return lit;
}

// Throws PlatformError when the adapter does not have the mode, so a test must name a matching
// pair.
Display GraphicsDisplay(int mode = 12, AdapterKind kind = AdapterKind::Vga) {
  Display display(kind);
  display.OpenMode(mode);
  return display;
}

// --- Modes ---------------------------------------------------------------------------------------

struct AdapterCase {
  AdapterKind kind;
  // The complete list: modes from -1 to 14 that are not in it must be refused.
  std::set<int> opens;
};

// clang-format off
const AdapterCase kAdapterCases[] = {
  {AdapterKind::Vga,      {0, 2, 8, 9, 10, 11, 12}},
  {AdapterKind::Ega,      {0, 2, 8, 9}},
  {AdapterKind::EgaMono,  {0, 10}},
  {AdapterKind::Cga,      {0, 2}},
  {AdapterKind::Hercules, {0, 2}},
  {AdapterKind::TextOnly, {0}},
};
// clang-format on

TEST(DisplayModes, EachAdapterOpensExactlyItsModes) {
  for (const AdapterCase& c : kAdapterCases) {
    for (int mode = -1; mode <= 14; ++mode) {
      // A new display for each mode, so the outcome never depends on the mode opened before.
      Display display(c.kind);
      const bool expected = c.opens.count(mode) == 1;
      if (expected) {
        EXPECT_NO_THROW(display.OpenMode(mode)) << "kind " << static_cast<int>(c.kind) << " mode " << mode;
        EXPECT_EQ(display.CurrentMode(), mode);
      } else {
        EXPECT_THROW(display.OpenMode(mode), PlatformError)
            << "kind " << static_cast<int>(c.kind) << " mode " << mode;
      }
    }
  }
}

struct GeometryCase {
  AdapterKind kind;
  ModeGeometry expected;
};

// clang-format off
const GeometryCase kGeometryCases[] = {
  //                          mode width height colours columns rows cellW cellH foreground
  {AdapterKind::Vga,      {  0, 640, 400, 16, 80, 25, 8, 16,  7 }},
  {AdapterKind::Vga,      {  2, 640, 200,  2, 80, 25, 8,  8,  1 }},
  {AdapterKind::Cga,      {  2, 640, 200,  2, 80, 25, 8,  8,  1 }},
  {AdapterKind::Hercules, {  2, 720, 348,  2, 80, 25, 9, 14,  1 }},
  {AdapterKind::Vga,      {  8, 640, 200, 16, 80, 25, 8,  8, 15 }},
  {AdapterKind::Ega,      {  9, 640, 350, 16, 80, 25, 8, 14, 15 }},
  {AdapterKind::EgaMono,  { 10, 640, 350,  2, 80, 25, 8, 14,  1 }},
  {AdapterKind::Vga,      { 11, 640, 480,  2, 80, 30, 8, 16,  1 }},
  {AdapterKind::Vga,      { 12, 640, 480, 16, 80, 30, 8, 16, 15 }},
};
// clang-format on

TEST(DisplayModes, GeometryOfEveryMode) {
  for (const GeometryCase& c : kGeometryCases) {
    Display display(c.kind);
    display.OpenMode(c.expected.mode);
    // The reference is taken after OpenMode, and no other mode is opened while it is in use.
    const ModeGeometry& g = display.Geometry();
    SCOPED_TRACE("mode " + std::to_string(c.expected.mode) + " width " + std::to_string(c.expected.width));
    EXPECT_EQ(g.mode, c.expected.mode);
    EXPECT_EQ(g.width, c.expected.width);
    EXPECT_EQ(g.height, c.expected.height);
    EXPECT_EQ(g.colours, c.expected.colours);
    EXPECT_EQ(g.textColumns, c.expected.textColumns);
    EXPECT_EQ(g.textRows, c.expected.textRows);
    EXPECT_EQ(g.cellWidth, c.expected.cellWidth);
    EXPECT_EQ(g.cellHeight, c.expected.cellHeight);
    EXPECT_EQ(g.defaultForeground, c.expected.defaultForeground);
    EXPECT_EQ(display.MaxX(), c.expected.width - 1);
    EXPECT_EQ(display.MaxY(), c.expected.height - 1);
    EXPECT_EQ(display.Frame().width, c.expected.width);
    EXPECT_EQ(display.Frame().height, c.expected.height);
    EXPECT_EQ(display.Frame().pixels.size(), static_cast<std::size_t>(c.expected.width * c.expected.height));
  }
}

TEST(DisplayModes, StartsInTextModeZero) {
  Display display(AdapterKind::TextOnly);
  EXPECT_EQ(display.CurrentMode(), 0);
  EXPECT_EQ(display.CursorRow(), 1);
  EXPECT_EQ(display.CursorColumn(), 1);
}

TEST(DisplayModes, OpeningClearsResetsTheWindowAndHomesTheCursor) {
  Display display = GraphicsDisplay(12);
  display.SetWorldWindow(0, 0, 100, 100);
  display.Line(0, 0, 100, 100, 14);
  display.Locate(10, 20);
  display.Print("X");
  // Opens the mode that is already open: even then the picture, text, window and cursor must all
  // start afresh.
  display.OpenMode(12);
  EXPECT_TRUE(LitPixels(display).empty());
  EXPECT_EQ(display.TextRow(10), "");
  EXPECT_EQ(display.CursorRow(), 1);
  EXPECT_EQ(display.CursorColumn(), 1);
  // With the window 0..100 still in force this would be 639.
  EXPECT_EQ(display.PixelX(100), 100.0);  // device pixels again
}

TEST(DisplayModes, AFailedOpenLeavesTheDisplayAsItWas) {
  Display display = GraphicsDisplay(9, AdapterKind::Ega);
  display.SetWorldWindow(0, 0, 10, 10);
  display.Point(5, 5, 14);
  display.Locate(3, 4);
  // The EGA adapter has no mode 12. What was set up above must survive the refusal: mode, window,
  // picture and cursor.
  EXPECT_THROW(display.OpenMode(12), PlatformError);
  EXPECT_EQ(display.CurrentMode(), 9);
  EXPECT_EQ(display.MaxX(), 639);
  EXPECT_EQ(display.CursorRow(), 3);
  EXPECT_EQ(display.PixelX(10), 639.0);
  EXPECT_EQ(display.ReadPixel(320, 174), 14);  // (319.5, 174.5) rounded halves to even
}

TEST(DisplayModes, Palettes) {
  const Display sixteen = GraphicsDisplay(12);
  const auto& p = sixteen.Frame().palette;
  // The components are copied into int arrays so that one comparison covers all three and a
  // failure prints numbers.
  EXPECT_EQ((std::array<int, 3>{p[0].r, p[0].g, p[0].b}), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ((std::array<int, 3>{p[10].r, p[10].g, p[10].b}), (std::array<int, 3>{0x55, 0xFF, 0x55}));
  EXPECT_EQ((std::array<int, 3>{p[14].r, p[14].g, p[14].b}), (std::array<int, 3>{0xFF, 0xFF, 0x55}));
  EXPECT_EQ((std::array<int, 3>{p[15].r, p[15].g, p[15].b}), (std::array<int, 3>{0xFF, 0xFF, 0xFF}));
  // Two-colour modes use only entries 0 and 1, black and white.
  for (const int mode : {2, 10, 11}) {
    const Display mono = GraphicsDisplay(mode);
    const auto& m = mono.Frame().palette;
    EXPECT_EQ((std::array<int, 3>{m[0].r, m[0].g, m[0].b}), (std::array<int, 3>{0, 0, 0})) << mode;
    EXPECT_EQ((std::array<int, 3>{m[1].r, m[1].g, m[1].b}), (std::array<int, 3>{255, 255, 255})) << mode;
  }
}

TEST(DisplayModes, AdapterNames) {
  EXPECT_EQ(ParseAdapterKind("vga"), AdapterKind::Vga);
  EXPECT_EQ(ParseAdapterKind("ega"), AdapterKind::Ega);
  EXPECT_EQ(ParseAdapterKind("ega-mono"), AdapterKind::EgaMono);
  EXPECT_EQ(ParseAdapterKind("cga"), AdapterKind::Cga);
  EXPECT_EQ(ParseAdapterKind("hercules"), AdapterKind::Hercules);
  EXPECT_EQ(ParseAdapterKind("text"), AdapterKind::TextOnly);
  // Names match in lower case only, and an unknown or empty name gives nullopt, not a default
  // adapter.
  EXPECT_EQ(ParseAdapterKind("VGA"), std::nullopt);
  EXPECT_EQ(ParseAdapterKind(""), std::nullopt);
  EXPECT_EQ(AdapterKindNames(), "vga, ega, ega-mono, cga, hercules, text");
}

// --- Lines ---------------------------------------------------------------------------------------

TEST(DisplayLines, DottedPatternStartsAtTheLeftEndOfAWideLine) {
  for (const bool reversed : {false, true}) {
    Display display = GraphicsDisplay();
    if (reversed) {
      // The pattern is used from its top bit down, and AAAA has every second bit set beginning
      // with the first. Started at the left it lights 10, 12, ... 24. Started at the right it
      // would light 25, 23, ... 11, so the two starts cannot be confused.
      display.Line(25, 7, 10, 7, 14, 0xAAAA);
    } else {
      display.Line(10, 7, 25, 7, 14, 0xAAAA);
    }
    Pixels expected;
    for (int x = 10; x <= 25; x += 2) expected.insert({x, 7});
    EXPECT_EQ(LitPixels(display), expected) << "reversed " << reversed;
  }
}

TEST(DisplayLines, DottedPatternStartsAtTheLowerEndOfATallLine) {
  for (const bool reversed : {false, true}) {
    Display display = GraphicsDisplay();
    if (reversed) {
      display.Line(5, 30, 5, 10, 14, 0xAAAA);
    } else {
      display.Line(5, 10, 5, 30, 14, 0xAAAA);
    }
    Pixels expected;
    // The line has 21 pixels, so the 16-bit pattern starts over at the seventeenth, in row 14,
    // with no break in the rhythm of every second row.
    for (int y = 30; y >= 10; y -= 2) expected.insert({5, y});
    EXPECT_EQ(LitPixels(display), expected) << "reversed " << reversed;
  }
}

// With the pattern 8000 only the first pixel drawn is set: it shows the starting end.
struct DirectionCase {
  // The ends as passed to Line. Slanted cases appear in both orders, because the starting end must
  // depend on the line's position and not on the order of its ends.
  double x1, y1, x2, y2;
  std::pair<int, int> first;
};
// clang-format off
const DirectionCase kDirectionCases[] = {
  {25, 20, 10, 20, {10, 20}},   // horizontal (16 pixels: the pattern does not repeat)
  {10, 20, 24, 25, {10, 20}},   // wide, falling
  {24, 25, 10, 20, {10, 20}},   // wide, given from the right
  {10, 24, 24, 10, {10, 24}},   // 45 degrees counts as wide: left end
  {24, 10, 10, 24, {10, 24}},
  {12, 10, 15, 24, {15, 24}},   // tall: lower end
  {15, 24, 12, 10, {15, 24}},
  {20, 10, 20, 25, {20, 25}},   // vertical
  {20, 20, 20, 20, {20, 20}},   // a single point
};
// clang-format on

TEST(DisplayLines, DirectionRule) {
  for (const DirectionCase& c : kDirectionCases) {
    Display display = GraphicsDisplay();
    // No case is longer than 16 pixels, so the single set bit is used once and exactly one pixel
    // lights.
    display.Line(c.x1, c.y1, c.x2, c.y2, 15, 0x8000);
    EXPECT_EQ(LitPixels(display), Pixels{c.first}) << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
  }
}

TEST(DisplayLines, PatternPixelsLeaveTheScreenAsItWas) {
  Display display = GraphicsDisplay();
  display.Line(0, 3, 15, 3, 4);
  // 0F0F is four clear bits, then four set ones, twice over. Pixels 4..7 and 12..15 turn to 14,
  // and the others must keep colour 4 from the first line instead of being cleared.
  display.Line(0, 3, 15, 3, 14, 0x0F0F);
  for (int x = 0; x <= 15; ++x) EXPECT_EQ(display.ReadPixel(x, 3), (x % 8) >= 4 ? 14 : 4) << x;
}

// One pixel per step of the major axis, each the nearest pixel to the exact segment.
TEST(DisplayLines, SolidLinesFollowTheExactSegment) {
  std::mt19937 engine(7);
  std::uniform_int_distribution<int> column(0, 639), row(0, 479);
  for (int trial = 0; trial < 300; ++trial) {
    const int x1 = column(engine), y1 = row(engine), x2 = column(engine), y2 = row(engine);
    Display display = GraphicsDisplay();
    display.Line(x1, y1, x2, y2, 15);
    const Pixels lit = LitPixels(display);
    // Equal extents count as wide, the same rule as for the starting end.
    const bool wide = std::abs(x2 - x1) >= std::abs(y2 - y1);
    const int steps = wide ? std::abs(x2 - x1) : std::abs(y2 - y1);
    // One pixel for each step along the longer axis plus the first. A larger count would mean a
    // doubled corner, a smaller one a gap.
    ASSERT_EQ(lit.size(), static_cast<std::size_t>(steps + 1)) << x1 << "," << y1 << " " << x2 << "," << y2;
    EXPECT_TRUE(lit.count({x1, y1}) == 1 && lit.count({x2, y2}) == 1);
    for (const auto& [x, y] : lit) {
      if (wide) {
        // A point of the exact segment at this column. Since the walk moves one pixel along the
        // major axis at a time, the error can lie only across it, and the nearest pixel is at most
        // half a pixel off.
        const double exact = y1 + static_cast<double>(x - x1) * (y2 - y1) / (x2 - x1);
        EXPECT_LE(std::abs(y - exact), 0.5) << x1 << "," << y1 << " " << x2 << "," << y2;
      } else {
        const double exact = x1 + static_cast<double>(y - y1) * (x2 - x1) / (y2 - y1);
        EXPECT_LE(std::abs(x - exact), 0.5) << x1 << "," << y1 << " " << x2 << "," << y2;
      }
    }
  }
}

// Every solid line on the screen, in both 640- and 720-pixel modes and at every slope, lights exactly
// the pixels of the exact walk: n steps along the major axis from the starting end, n * minor / major
// across it rounded to the nearest pixel, halves away from zero.
TEST(DisplayLines, SolidLinesMatchTheExactWalkPixelForPixel) {
  struct Screen {
    int mode;
    AdapterKind kind;
  };
  const Screen screens[] = {{12, AdapterKind::Vga}, {2, AdapterKind::Hercules}};
  std::mt19937 engine(11);
  for (const Screen& screen : screens) {
    // One display serves all trials of a screen, which works only because each line is erased at
    // the end of its trial.
    Display display = GraphicsDisplay(screen.mode, screen.kind);
    const int maxX = display.MaxX(), maxY = display.MaxY();
    std::uniform_int_distribution<int> column(0, maxX), row(0, maxY), shortStep(-9, 9);
    for (int trial = 0; trial < 2000; ++trial) {
      const std::int64_t x1 = column(engine), y1 = row(engine);
      // Half the lines short, as the segments of a run are.
      const std::int64_t x2 =
          trial % 2 == 0 ? column(engine) : std::clamp<std::int64_t>(x1 + shortStep(engine), 0, maxX);
      // Odd trials step at most 9 pixels either way. The clamp holds the end on the screen, where
      // ReadPixel can see all of the line.
      const std::int64_t y2 =
          trial % 2 == 0 ? row(engine) : std::clamp<std::int64_t>(y1 + shortStep(engine), 0, maxY);
      display.Line(static_cast<double>(x1), static_cast<double>(y1), static_cast<double>(x2),
                   static_cast<double>(y2), 1);
      const bool wide = std::llabs(x2 - x1) >= std::llabs(y2 - y1);
      std::int64_t sx = x1, sy = y1, ex = x2, ey = y2;
      // Puts the walk's start at the left end of a wide line or at the lower end, with the larger
      // y, of a tall one. Both coordinates swap together, and afterwards steps cannot be negative.
      if ((wide && ex < sx) || (!wide && ey > sy)) {
        std::swap(sx, ex);
        std::swap(sy, ey);
      }
      const std::int64_t steps = wide ? ex - sx : sy - ey;
      Pixels expected;
      for (std::int64_t n = 0; n <= steps; ++n) {
        const std::int64_t d = wide ? ey - sy : ex - sx;
        // Integer form of rounding n * |d| / steps to the nearest: adding half the divisor before
        // dividing sends halves up. With |d| = 1 and steps = 2, n = 1 gives (2 + 2) / 4 = 1. The
        // sign goes back on afterwards, so halves move away from zero on both sides. A single
        // point has no steps and would divide by zero.
        const std::int64_t q = steps == 0 ? 0 : (2 * n * std::llabs(d) + steps) / (2 * steps);
        const std::int64_t across = d < 0 ? -q : q;
        expected.insert(wide ? std::pair<int, int>(static_cast<int>(sx + n), static_cast<int>(sy + across))
                             : std::pair<int, int>(static_cast<int>(sx + across), static_cast<int>(sy - n)));
      }
      Pixels lit;
      // The line's bounding box holds all pixels of the walk, so the rest of the screen need not
      // be read in each of the 2000 trials.
      for (std::int64_t y = std::min(y1, y2); y <= std::max(y1, y2); ++y) {
        for (std::int64_t x = std::min(x1, x2); x <= std::max(x1, x2); ++x) {
          if (display.ReadPixel(static_cast<int>(x), static_cast<int>(y)) != 0)
            lit.insert({static_cast<int>(x), static_cast<int>(y)});
        }
      }
      ASSERT_EQ(lit, expected) << x1 << "," << y1 << " " << x2 << "," << y2;
      // Drawing the same line in colour 0 covers the same pixels and leaves the screen clear for
      // the next trial.
      display.Line(static_cast<double>(x1), static_cast<double>(y1), static_cast<double>(x2),
                   static_cast<double>(y2), 0);
    }
  }
}

// Through a world window, a line's endpoints are the world points converted with the division of
// PixelX / PixelY and rounded to the nearest pixel, halves to even, also where the quotient lies
// exactly on a half or one rounding step beside it.
TEST(DisplayLines, WorldEndpointsRoundLikeTheDividedConversion) {
  struct WindowCase {
    double x1, y1, x2, y2;
  };
  // The last window runs from larger to smaller values on both axes, so the conversion is also
  // tried with negative spans.
  const WindowCase windows[] = {
      {1, 1, 250, 200}, {1, 15, 250, 200}, {-250, -50, 300, 200}, {0.3, 7, -11.7, 0.1}};
  std::mt19937_64 engine(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const WindowCase& w : windows) {
    Display display = GraphicsDisplay();
    display.SetWorldWindow(w.x1, w.y1, w.x2, w.y2);
    std::vector<std::pair<double, double>> points;
    // Each round adds ten points: one near a pixel half with its eight neighbours, and one
    // ordinary point.
    for (int k = 0; k < 300; ++k) {
      // World points whose pixel lies on a half, and their neighbours one step either side.
      const double x = display.WorldX(std::floor(unit(engine) * 639) + 0.5);
      // The floor gives 0..478, so the half lies between two rows that both exist, and either way
      // of rounding stays on the screen.
      const double y = display.WorldY(std::floor(unit(engine) * 479) + 0.5);
      for (const double dx : {-1.0, 0.0, 1.0}) {
        for (const double dy : {-1.0, 0.0, 1.0}) {
          // The target of nextafter only gives the direction, so the step is one representable
          // value up or down. That is the smallest change that can move a quotient off a half.
          points.emplace_back(dx == 0 ? x : std::nextafter(x, dx * 1e300),
                              dy == 0 ? y : std::nextafter(y, dy * 1e300));
        }
      }
      points.emplace_back(display.WorldX(unit(engine) * 639), display.WorldY(unit(engine) * 479));
    }
    for (const auto& [x, y] : points) {
      // In the default rounding mode nearbyint takes halves to the even neighbour: 319.5 becomes
      // 320 and 174.5 becomes 174. PixelX does the division, so this is the answer that Line must
      // reproduce.
      const double px = std::nearbyint(display.PixelX(x)), py = std::nearbyint(display.PixelY(y));
      // Written as a negated range so that a NaN is skipped as well, before the cast to int.
      if (!(px >= 0 && px <= 639 && py >= 0 && py <= 479)) continue;
      display.Line(x, y, x, y, 15);
      const int column = static_cast<int>(px), row = static_cast<int>(py);
      Pixels lit;
      // Reads the eight neighbours too, so a point rounded to the wrong side shows up as a
      // different set. At the edges this asks for positions off the screen, which read as 0.
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (display.ReadPixel(column + dx, row + dy) != 0) lit.insert({column + dx, row + dy});
        }
      }
      ASSERT_EQ(lit, (Pixels{{column, row}})) << x << " " << y;
      // Erases the point: later points may fall on the same pixel or beside it.
      display.Line(x, y, x, y, 0);
    }
  }
}

TEST(DisplayLines, EndpointsRoundHalvesToEven) {
  Display display = GraphicsDisplay();
  display.Line(2.5, 3.5, 2.5, 3.5, 15);  // -> (2, 4)
  display.Line(5.5, 0.5, 5.5, 0.5, 15);  // -> (6, 0)
  EXPECT_EQ(LitPixels(display), (Pixels{{2, 4}, {6, 0}}));
}

// Clipping skips the pixels off screen but counts them for the pattern.
TEST(DisplayLines, ClippedLinesKeepThePatternPhase) {
  {
    Display display = GraphicsDisplay();
    display.Line(-1000001, 100, 1000000, 100, 15, 0xAAAA);  // pixel x is drawn as number x + 1000001
    Pixels expected;
    // AAAA lights the even pixel numbers. x + 1000001 is even when x is odd, so the first visible
    // pixel is 1 and not 0.
    for (int x = 1; x <= 639; x += 2) expected.insert({x, 100});
    EXPECT_EQ(LitPixels(display), expected);
  }
  {
    Display display = GraphicsDisplay();
    display.Line(50, -2000000, 50, 1000000, 15, 0xAAAA);  // row y is number 1000000 - y
    Pixels expected;
    // A tall line starts at its lower end, here y = 1000000, so row y is lit when 1000000 - y is
    // even, which means the even rows.
    for (int y = 0; y <= 479; y += 2) expected.insert({50, y});
    EXPECT_EQ(LitPixels(display), expected);
  }
}

// A steep line that starts far off screen: the visible pixels and their phase match a walk of the
// whole line pixel by pixel.
TEST(DisplayLines, ClippedSlantedLinesMatchTheWholeWalk) {
  struct Far {
    std::int64_t x1, y1, x2, y2;
  };
  // The first line is wide, the other two tall, and the second is given from below. In each, the
  // pixel where the walk begins lies off the screen.
  const Far cases[] = {{-30000, -10000, 700, 300}, {900, 90000, 100, -7000}, {-5, 600, 645, -120}};
  for (const Far& c : cases) {
    Display display = GraphicsDisplay();
    display.Line(static_cast<double>(c.x1), static_cast<double>(c.y1), static_cast<double>(c.x2),
                 static_cast<double>(c.y2), 15, 0xF0F3);
    // Reference: the whole line on a huge virtual canvas, one pixel per major-axis step.
    Pixels expected;
    const bool wide = std::llabs(c.x2 - c.x1) >= std::llabs(c.y2 - c.y1);
    std::int64_t sx = c.x1, sy = c.y1, ex = c.x2, ey = c.y2;
    if ((wide && ex < sx) || (!wide && ey > sy)) {
      std::swap(sx, ex);
      std::swap(sy, ey);
    }
    const std::int64_t steps = wide ? ex - sx : sy - ey;
    // n * d / steps to the nearest integer, halves away from zero.
    const auto across = [steps](std::int64_t n, std::int64_t d) {
      // No guard against zero steps is needed: none of these lines is a single point.
      const std::int64_t q = (2 * n * std::llabs(d) + steps) / (2 * steps);
      return d < 0 ? -q : q;
    };
    for (std::int64_t n = 0; n <= steps; ++n) {
      const std::int64_t x = wide ? sx + n : sx + across(n, ex - sx);
      const std::int64_t y = wide ? sy + across(n, ey - sy) : sy - n;
      // Pixel 0 takes bit 15, and the pattern repeats every 16 pixels, counted from the true start
      // of the line. F0F3 lights numbers 0 to 3, 8 to 11, 14 and 15 of each group. It reads
      // differently backwards, so a wrong phase or direction cannot pass.
      const bool bit = ((0xF0F3 >> (15 - n % 16)) & 1) != 0;
      if (bit && x >= 0 && x <= 639 && y >= 0 && y <= 479)
        expected.insert({static_cast<int>(x), static_cast<int>(y)});
    }
    // Makes sure that the line really crosses the screen, since two empty sets would also be
    // equal.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(LitPixels(display), expected) << c.x1 << "," << c.y1;
  }
}

TEST(DisplayLines, LinesEntirelyOffScreenOrNotFiniteDrawNothing) {
  Display display = GraphicsDisplay();
  display.Line(-1e6, -5, 1e6, -5, 15);
  display.Line(700, 0, 700, 479, 15);
  // This line does cross the screen, but a pattern of 0 sets no pixel. Its ends are far outside
  // any integer type, so the conversion has to cope with them too.
  display.Line(-1e300, -1e300, 1e300, 1e300, 15, 0);
  // A NaN or an infinite coordinate must drop the whole line, not just the end it belongs to.
  display.Line(std::nan(""), 0, 10, 10, 15);
  display.Line(0, 0, HUGE_VAL, 10, 15);
  EXPECT_TRUE(LitPixels(display).empty());
}

TEST(DisplayLines, ColoursAreMaskedToTheModesPlanes) {
  Display mono = GraphicsDisplay(2, AdapterKind::Cga);
  mono.Point(1, 1, 1);
  // A two-colour mode keeps only the lowest bit: 3 becomes 1 and 14 becomes 0. Sixteen colours
  // keep four bits, so 30 becomes 14 below.
  mono.Point(2, 1, 3);
  mono.Point(3, 1, 14);
  EXPECT_EQ(mono.ReadPixel(1, 1), 1);
  EXPECT_EQ(mono.ReadPixel(2, 1), 1);
  EXPECT_EQ(mono.ReadPixel(3, 1), 0);
  Display colour = GraphicsDisplay(12);
  colour.Point(1, 1, 14 + 16);
  EXPECT_EQ(colour.ReadPixel(1, 1), 14);
}

// The pixels of a line between device pixels in the order drawn (n from 0), by the exact walk, with
// those off the screen left out (the pattern phase still counts them).
std::vector<std::pair<int, int>> WalkPixels(std::int64_t x1, std::int64_t y1, std::int64_t x2,
                                            std::int64_t y2, std::uint16_t pattern, int width, int height) {
  const bool wide = std::llabs(x2 - x1) >= std::llabs(y2 - y1);
  // The parameters are copies, so swapping them here turns only this walk around.
  if ((wide && x2 < x1) || (!wide && y2 > y1)) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const std::int64_t steps = wide ? x2 - x1 : y1 - y2;
  const auto across = [steps](std::int64_t n, std::int64_t d) {
    // A single point has no steps to divide by. Its only pixel is number 0, with no offset.
    if (steps == 0) return std::int64_t{0};
    const std::int64_t q = (2 * n * std::llabs(d) + steps) / (2 * steps);
    return d < 0 ? -q : q;
  };
  std::vector<std::pair<int, int>> pixels;
  for (std::int64_t n = 0; n <= steps; ++n) {
    const std::int64_t x = wide ? x1 + n : x1 + across(n, x2 - x1);
    const std::int64_t y = wide ? y1 + across(n, y2 - y1) : y1 - n;
    const bool bit = ((pattern >> (15 - n % 16)) & 1) != 0;
    // The picture limits are applied after the pattern bit is chosen, so pixels off the screen
    // still use up their bits.
    if (bit && x >= 0 && x < width && y >= 0 && y < height)
      pixels.emplace_back(static_cast<int>(x), static_cast<int>(y));
  }
  return pixels;
}

// Lines of a few colours, solid and dotted, on and off the screen, many of them down the same few
// columns from the same rows (as a run's entry flights are), between points and blocks: the picture
// is at every stage the one the exact walk paints, pixel after pixel, in every kind of mode.
TEST(DisplayLines, SequencesOfLinesPaintWhatTheExactWalkPaints) {
  struct Screen {
    int mode;
    AdapterKind kind;
  };
  const Screen screens[] = {{12, AdapterKind::Vga}, {2, AdapterKind::Hercules}, {9, AdapterKind::Vga}};
  std::mt19937 engine(17);
  for (const Screen& screen : screens) {
    Display display = GraphicsDisplay(screen.mode, screen.kind);
    // `planes` holds the number of colours, 2 or 16. Both are powers of two, so planes - 1 is the
    // mask for a colour value.
    const int width = display.MaxX() + 1, height = display.MaxY() + 1, planes = display.Geometry().colours;
    // Carried along through all trials and never reset, so a wrong pixel stays visible until it is
    // painted over or the next comparison finds it.
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(width) * height, 0);
    // Ends may lie up to 20 pixels outside the picture, which brings clipping into the mixture.
    std::uniform_int_distribution<int> column(-20, width + 20), row(-20, height + 20), choice(0, 99),
        colour(0, 3), shortStep(-12, 12);
    const int columns[] = {5, width / 2, width - 1};
    for (int trial = 0; trial < 3000; ++trial) {
      const int c = choice(engine);
      // The masked value is what the screen will hold. In a two-colour mode 15 becomes 1, while 4
      // becomes 0 and so erases.
      const int ink = std::array<int, 4>{15, 15, 0, 4}[colour(engine)] & (planes - 1);
      // Of 100 draws, 45 go down a shared column, 45 are general lines, 5 are points and 5 are
      // blocks.
      if (c < 45) {
        // Down one of the columns from a shared top row, of a random length; now and then upward.
        const int x = columns[colour(engine) % 3];
        const int top = std::array<int, 4>{40, 41, 39, 120}[colour(engine)];
        // The length varies by up to about 250 rows. The clamp keeps the bottom at or below the
        // top and inside the picture, so the line always has at least one pixel.
        const int bottom =
            std::clamp(top + std::abs(shortStep(engine)) * 20 + shortStep(engine), top, height - 1);
        const bool up = choice(engine) < 20;
        display.Line(x, up ? bottom : top, x, up ? top : bottom, ink);
        // The walk is given from the top whichever way Line was called, because a solid line
        // lights the same pixels from either end.
        for (const auto& [px, py] : WalkPixels(x, top, x, bottom, 0xFFFF, width, height))
          expected[static_cast<std::size_t>(py) * width + px] = static_cast<std::uint8_t>(ink);
      } else if (c < 90) {
        const int x1 = column(engine), y1 = row(engine);
        const int x2 = c < 70 ? x1 + shortStep(engine) : column(engine);
        const int y2 = c < 70 ? y1 + shortStep(engine) * 9 : row(engine);
        // One general line in five is dotted. Its clear bits must leave what earlier lines
        // painted, which the expected picture shows by simply not being written there.
        const std::uint16_t pattern = c % 5 == 0 ? 0xF0F3 : 0xFFFF;
        display.Line(x1, y1, x2, y2, ink, pattern);
        for (const auto& [px, py] : WalkPixels(x1, y1, x2, y2, pattern, width, height))
          expected[static_cast<std::size_t>(py) * width + px] = static_cast<std::uint8_t>(ink);
      } else if (c < 95) {
        // Clamped, so the expected picture is never indexed outside its bounds.
        const int x = std::clamp(column(engine), 0, width - 1), y = std::clamp(row(engine), 0, height - 1);
        display.Point(x, y, ink);
        expected[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(ink);
      } else {
        // A block XOR-ed over a column's top.
        const int x = std::max(columns[colour(engine) % 3] - 2, 0);
        PixelBlock block{3, 30, std::vector<std::uint8_t>(90, static_cast<std::uint8_t>(ink))};
        display.PutBlock(x, 35, block);
        for (int y = 35; y < 65; ++y) {
          for (int dx = 0; dx < 3; ++dx) {
            std::uint8_t& pixel = expected[static_cast<std::size_t>(y) * width + x + dx];
            // XOR depends on what is already there, so a pixel that was wrong before stays wrong
            // after it.
            pixel = static_cast<std::uint8_t>((pixel ^ ink) & (planes - 1));
          }
        }
      }
      // Ten comparisons of the whole picture for each screen. Comparing after each trial would
      // cost far more, and errors are kept in the picture anyway.
      if (trial % 300 == 299) {
        ASSERT_TRUE(display.Frame().pixels == expected) << screen.mode << " trial " << trial;
      }
    }
  }
}

// Solid vertical lines of one colour, one after the other on a clear screen, in the same column and in
// neighbouring ones, overlapping, adjacent, apart and within each other: each lights all its pixels.
TEST(DisplayLines, VerticalLinesOfOneColourEachLightAllTheirPixels) {
  struct Run {
    // Both rows belong to the run, so one with equal ends, such as 101 to 101, is a single pixel.
    int x, top, bottom;
  };
  const std::vector<std::vector<Run>> cases = {
      {{100, 41, 100}, {100, 40, 100}},
      {{100, 40, 100}, {100, 40, 101}},
      {{100, 40, 100}, {100, 101, 101}},
      {{100, 40, 100}, {100, 39, 39}},
      {{100, 40, 60}, {100, 62, 80}, {100, 40, 80}},
      {{100, 62, 80}, {100, 40, 60}, {100, 40, 80}},
      {{100, 40, 60}, {100, 61, 80}, {100, 40, 81}},
      {{100, 40, 60}, {101, 40, 60}, {99, 40, 61}},
      {{100, 40, 200}, {100, 300, 310}, {100, 40, 201}, {100, 299, 310}},
      {{100, 300, 310}, {100, 40, 200}, {100, 299, 310}, {100, 40, 201}},
      {{100, 40, 100}, {100, 100, 100}, {100, 40, 100}, {100, 39, 101}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Display display = GraphicsDisplay(12);
    std::vector<std::uint8_t> expected(640 * 480, 0);
    for (const Run& run : cases[i]) {
      // Drawn from the lower row to the upper. A run often covers one before it and adds only a
      // row or two, and those few rows must still appear.
      display.Line(run.x, run.bottom, run.x, run.top, 9);
      for (int y = run.top; y <= run.bottom; ++y) expected[static_cast<std::size_t>(y) * 640 + run.x] = 9;
      // Compared after each run and not only at the end, because a later run could cover a pixel
      // that an earlier one missed.
      ASSERT_TRUE(display.Frame().pixels == expected) << "case " << i;
    }
  }
}

// Whatever else draws over a column that solid lines of one colour have filled, the same lines drawn
// again fill it again.
TEST(DisplayLines, ARedrawnColumnShowsItsColourAfterAnythingElseDrew) {
  constexpr int kX = 100, kTop = 40, kBottom = 300, kInk = 9;
  struct Disturbance {
    const char* name;
    // Plain function pointers are enough: the lambdas capture nothing, since the constants they
    // use are constexpr.
    void (*act)(Display&);
  };
  const Disturbance disturbances[] = {
      {"a line of another colour across it", [](Display& d) { d.Line(0, 150, 639, 150, 4); }},
      {"a line of another colour along it", [](Display& d) { d.Line(kX, 100, kX, 200, 2); }},
      {"a dotted line of another colour", [](Display& d) { d.Line(kX, 0, kX, 479, 0, 0xAAAA); }},
      {"a point of another colour", [](Display& d) { d.Point(kX, 120, 14); }},
      {"a block XOR-ed over it",
       [](Display& d) {
         // The block covers columns 99 to 101 and rows 60 to 62. In column 100 it turns colour 9
         // into 9 ^ 5 = 12.
         d.PutBlock(kX - 1, 60, PixelBlock{3, 3, std::vector<std::uint8_t>(9, 5)});
       }},
      {"text printed over it and shown",
       [](Display& d) {
         d.PrintAt(8, 13, "ABC");  // cells of columns 96..119, rows 112..127
         (void)d.Frame();
       }},
      {"text printed over it, read at a pixel",
       [](Display& d) {
         // The same text three times: followed by Frame, by ReadPixel, and by neither before more
         // drawing. The redrawn column must come out on top in all three.
         d.PrintAt(8, 13, "ABC");
         (void)d.ReadPixel(kX, 120);
       }},
      {"text printed over it, then a line through the text",
       [](Display& d) {
         d.PrintAt(8, 13, "ABC");
         // Row 115 runs through the text cells and crosses column 100 in the column's own colour,
         // so that one pixel is right while its neighbours still belong to the text.
         d.Line(90, 115, 110, 115, kInk);
       }},
      {"a scroll",
       [](Display& d) {
         // Row 30 is the last text row in mode 12, so the line end moves the picture up by 16
         // pixels. The filled rows 40 to 300 become 24 to 284, and rows 285 to 300 have to be
         // painted again.
         d.Locate(30, 1);
         d.Print("\n");
       }},
      {"a cleared screen", [](Display& d) { d.ClearScreen(); }},
      {"the mode opened again", [](Display& d) { d.OpenMode(12); }},
  };
  for (const Disturbance& disturbance : disturbances) {
    Display display = GraphicsDisplay(12);
    display.Line(kX, kTop, kX, kBottom, kInk);
    // The column is already filled here, so this line changes no pixel. It repeats a shorter
    // stretch of the same column and colour before the disturbance.
    display.Line(kX, kTop, kX, 200, kInk);  // within what is filled
    disturbance.act(display);
    // First a part of the column, then all of it from the other end. The second line must fill
    // rows 201 to 300 as well, although the first has just redrawn the rest.
    display.Line(kX, kTop, kX, 200, kInk);
    display.Line(kX, kBottom, kX, kTop, kInk);
    for (int y = kTop; y <= kBottom; ++y)
      ASSERT_EQ(display.ReadPixel(kX, y), kInk) << disturbance.name << " row " << y;
  }
}

// A line that starts where the last one ended takes that point through the window in force now.
TEST(DisplayLines, AChangedWindowOrModeConvertsTheNextStartAfresh) {
  // Starts at (50, 50), where the first line ends in world coordinates. After the change that
  // point belongs to another pixel.
  const auto second = [](Display& d) { d.Line(50, 50, 90, 10, 2); };
  const auto redPixels = [](const Display& d) {
    Pixels lit;
    for (int y = 0; y <= d.MaxY(); ++y) {
      for (int x = 0; x <= d.MaxX(); ++x) {
        // Takes colour 2 only, which leaves out the first line, drawn in 15 and still on the
        // screen in two of the three cases.
        if (d.ReadPixel(x, y) == 2) lit.insert({x, y});
      }
    }
    return lit;
  };
  struct Change {
    const char* name;
    void (*act)(Display&);
  };
  const Change changes[] = {
      {"a new window", [](Display& d) { d.SetWorldWindow(0, 0, 100, 100); }},
      {"the window reset", [](Display& d) { d.ResetWorldWindow(); }},
      {"another mode", [](Display& d) { d.OpenMode(9); }},
  };
  for (const Change& change : changes) {
    Display display = GraphicsDisplay(12);
    display.SetWorldWindow(1, 15, 250, 200);
    display.Line(10, 20, 50, 50, 15);
    // The change comes between the two lines, so a start pixel kept from the first would put the
    // second in the wrong place.
    change.act(display);
    second(display);
    // The same window and mode, with no line before.
    Display fresh = GraphicsDisplay(display.CurrentMode());
    // The other two changes end with device pixels as coordinates, which is how a newly opened
    // display starts, so only this one has to be repeated.
    if (std::string(change.name) == "a new window") fresh.SetWorldWindow(0, 0, 100, 100);
    second(fresh);
    EXPECT_EQ(redPixels(display), redPixels(fresh)) << change.name;
  }
}

// --- World window --------------------------------------------------------------------------------

TEST(DisplayWindow, ScreenFormConversion) {
  Display display = GraphicsDisplay(12);  // 639 x 479
  // 1278 units across 639 pixel steps and 958 down 479: two world units to a pixel on both axes.
  // World x 539 is therefore (539 + 100) / 2 = 319.5.
  display.SetWorldWindow(-100, 50, 1178, 1008);
  EXPECT_DOUBLE_EQ(display.PixelX(-100), 0.0);
  EXPECT_DOUBLE_EQ(display.PixelX(1178), 639.0);
  EXPECT_DOUBLE_EQ(display.PixelX(539), 319.5);
  EXPECT_DOUBLE_EQ(display.PixelY(50), 0.0);
  EXPECT_DOUBLE_EQ(display.PixelY(1008), 479.0);
  EXPECT_DOUBLE_EQ(display.PixelY(529), 239.5);
  EXPECT_DOUBLE_EQ(display.WorldX(639), 1178.0);
  EXPECT_DOUBLE_EQ(display.WorldY(0), 50.0);
  EXPECT_DOUBLE_EQ(display.WorldX(display.PixelX(123.25)), 123.25);
  display.Point(539, 529, 15);  // (319.5, 239.5) rounds to (320, 240)
  display.Line(1178, 1008, 1178, 1008, 14);
  EXPECT_EQ(display.ReadPixel(320, 240), 15);
  EXPECT_EQ(display.ReadPixel(639, 479), 14);
  EXPECT_EQ(LitPixels(display).size(), 2u);
}

TEST(DisplayWindow, ReversedCornersFlipTheAxes) {
  Display display = GraphicsDisplay(9);  // 639 x 349
  // The first corner is the upper left and the second the lower right, whatever their values. The
  // height of 349 units matches the 349 pixel steps, so y = -1 lands on row 1.
  display.SetWorldWindow(10, 0, -10, -349);
  EXPECT_DOUBLE_EQ(display.PixelX(10), 0.0);
  EXPECT_DOUBLE_EQ(display.PixelX(-10), 639.0);
  EXPECT_DOUBLE_EQ(display.PixelY(-349), 349.0);
  EXPECT_DOUBLE_EQ(display.PixelY(-1), 1.0);
}

TEST(DisplayWindow, ResetAndRefusedWindows) {
  Display display = GraphicsDisplay(12);
  display.SetWorldWindow(0, 0, 2, 2);
  // A window without width or height would make the conversion divide by zero, so it is refused.
  EXPECT_THROW(display.SetWorldWindow(0, 0, 0, 5), PlatformError);
  EXPECT_THROW(display.SetWorldWindow(0, 3, 5, 3), PlatformError);
  EXPECT_DOUBLE_EQ(display.PixelX(2), 639.0);  // the refused window left the old one in force
  display.ResetWorldWindow();
  EXPECT_DOUBLE_EQ(display.PixelX(2), 2.0);
  EXPECT_DOUBLE_EQ(display.WorldY(7.5), 7.5);
}

// --- Blocks --------------------------------------------------------------------------------------

TEST(DisplayBlocks, GetAndPutXor) {
  Display display = GraphicsDisplay(12);
  display.Point(0, 0, 14);
  display.Point(1, 1, 10);
  const PixelBlock block = display.GetBlock(1, 1, 0, 0);  // corners in any order
  ASSERT_EQ(block.width, 2);
  ASSERT_EQ(block.height, 2);
  // Pixels are stored row by row from the upper left corner, even though the corners were given
  // the other way round.
  EXPECT_EQ(block.pixels, (std::vector<std::uint8_t>{14, 0, 0, 10}));
  display.Point(101, 50, 15);
  // The block holds 0 at its upper right, and XOR with 0 changes nothing, so the pixel of colour
  // 15 there stays.
  display.PutBlock(100, 50, block);
  EXPECT_EQ(display.ReadPixel(100, 50), 14);
  EXPECT_EQ(display.ReadPixel(101, 50), 15);
  EXPECT_EQ(display.ReadPixel(101, 51), 10);
  display.PutBlock(100, 50, block);  // XOR twice restores
  EXPECT_EQ(display.ReadPixel(100, 50), 0);
  EXPECT_EQ(display.ReadPixel(101, 50), 15);
  EXPECT_EQ(display.ReadPixel(101, 51), 0);
}

TEST(DisplayBlocks, GetIsClippedToTheScreen) {
  Display display = GraphicsDisplay(2, AdapterKind::Cga);
  display.SetWorldWindow(0, 0, 6.39, 1.99);  // one world unit = 100 pixels
  // The corner (7, 3) would be column 700 and row 300. GetBlock cuts the area at the edge instead
  // of refusing it, and the block's size tells what was left.
  const PixelBlock block = display.GetBlock(6, 1.5, 7, 3);
  EXPECT_EQ(block.width, 40);   // columns 600..639
  EXPECT_EQ(block.height, 50);  // rows 150..199
  // Columns 700 to 800 lie wholly off the screen: the result is an empty block, not an exception.
  EXPECT_EQ(display.GetBlock(7, 0, 8, 1).width, 0);
}

// The probe's 720 x 348 check: a 2 x 2 block put at (650, 250).
TEST(DisplayBlocks, PutAt650x250FitsOnlyThe720x348Screen) {
  struct Case {
    AdapterKind kind;
    int mode;
    bool fits;
  };
  // The block needs column 651 and row 251. The 640-pixel modes lack the column even when, as in
  // mode 12, they have enough rows.
  const Case cases[] = {{AdapterKind::Cga, 2, false},
                        {AdapterKind::Vga, 2, false},
                        {AdapterKind::Hercules, 2, true},
                        {AdapterKind::Vga, 9, false},
                        {AdapterKind::Vga, 12, false}};
  for (const Case& c : cases) {
    Display display = GraphicsDisplay(c.mode, c.kind);
    display.Point(0, 0, 1);
    const PixelBlock block = display.GetBlock(0, 0, 1, 1);
    if (c.fits) {
      EXPECT_NO_THROW(display.PutBlock(650, 250, block));
      EXPECT_EQ(display.ReadPixel(650, 250), 1);
    } else {
      // The count before and after shows that a refused block is not drawn in part.
      const std::size_t before = LitPixels(display).size();
      EXPECT_THROW(display.PutBlock(650, 250, block), PlatformError) << c.mode;
      EXPECT_EQ(LitPixels(display).size(), before);
    }
  }
}

TEST(DisplayBlocks, PutEdges) {
  Display display = GraphicsDisplay(12);
  PixelBlock block{3, 2, std::vector<std::uint8_t>(6, 1)};
  // The last position that fits, with columns 637 to 639 and rows 478 to 479. One step further
  // right or down is refused, and so is a negative start: unlike GetBlock, PutBlock never clips.
  EXPECT_NO_THROW(display.PutBlock(637, 478, block));
  EXPECT_THROW(display.PutBlock(638, 478, block), PlatformError);
  EXPECT_THROW(display.PutBlock(637, 479, block), PlatformError);
  EXPECT_THROW(display.PutBlock(-1, 0, block), PlatformError);
  // Reading outside the picture gives 0 and does not throw. Other tests depend on this when they
  // look at the neighbours of pixels at the edge.
  EXPECT_EQ(display.ReadPixel(640, 0), 0);
  EXPECT_EQ(display.ReadPixel(-1, 0), 0);
  EXPECT_EQ(display.ReadPixel(639, 479), 1);
}

// --- Text ----------------------------------------------------------------------------------------

// The cell at (row, column) shows `c` in the mode's font: glyph pixels in `foreground`, others 0.
::testing::AssertionResult CellShows(const Display& display, int row, int column, char c, int foreground) {
  const ModeGeometry& g = display.Geometry();
  // The cell height alone picks the font. Hercules cells are 9 wide but use the 8 x 14 glyphs.
  const std::uint8_t* glyph = g.cellHeight == 8    ? Glyph8x8(static_cast<unsigned char>(c))
                              : g.cellHeight == 14 ? Glyph8x14(static_cast<unsigned char>(c))
                                                   : Glyph8x16(static_cast<unsigned char>(c));
  for (int y = 0; y < g.cellHeight; ++y) {
    for (int x = 0; x < g.cellWidth; ++x) {
      const int column0 = (column - 1) * g.cellWidth, row0 = (row - 1) * g.cellHeight;
      // 25 rows of 14 need 350 lines and the Hercules picture has 348, so the lowest two lines of
      // its last text row do not exist and are not checked.
      if (row0 + y >= g.height) continue;
      // Bit 7 is the leftmost pixel. A ninth column has no bit in the glyph and must be
      // background.
      const bool lit = x < 8 && (glyph[y] & (0x80 >> x)) != 0;
      const int actual = display.ReadPixel(column0 + x, row0 + y);
      if (actual != (lit ? foreground : 0)) {
        return ::testing::AssertionFailure()
               << "cell " << row << "," << column << " pixel " << x << "," << y << " is " << actual;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

struct TextModeCase {
  AdapterKind kind;
  int mode;
};
// Between them these use all three cell heights, 8, 14 and 16, and the 9-pixel Hercules cell.
const TextModeCase kTextModes[] = {{AdapterKind::Vga, 0},  {AdapterKind::Vga, 2},     {AdapterKind::Vga, 8},
                                   {AdapterKind::Vga, 9},  {AdapterKind::Vga, 10},    {AdapterKind::Vga, 11},
                                   {AdapterKind::Vga, 12}, {AdapterKind::Hercules, 2}};

TEST(DisplayText, PrintDrawsEachCellInTheDefaultForeground) {
  for (const TextModeCase& c : kTextModes) {
    Display display = GraphicsDisplay(c.mode, c.kind);
    const int fg = display.Geometry().defaultForeground;
    display.Line(0, 0, display.MaxX(), display.MaxY(), 4);  // under the text: cells are opaque
    display.Print("Ag\n$");
    EXPECT_EQ(display.TextRow(1), "Ag");
    EXPECT_EQ(display.TextRow(2), "$");
    EXPECT_EQ(display.CursorRow(), 2);
    EXPECT_EQ(display.CursorColumn(), 2);
    EXPECT_TRUE(CellShows(display, 1, 1, 'A', fg)) << c.mode;
    EXPECT_TRUE(CellShows(display, 1, 2, 'g', fg)) << c.mode;
    EXPECT_TRUE(CellShows(display, 2, 1, '$', fg)) << c.mode;
    // The last cell of the grid: printing there moves the cursor past the last row.
    display.Locate(display.Geometry().textRows, 80);
    display.Print("\x01");  // not printable: a blank, drawn over the last cell
    // The grid has scrolled by one, so the blank printed in the last row is now found in the row
    // above it.
    EXPECT_TRUE(CellShows(display, display.Geometry().textRows - 1, 80, ' ', fg)) << c.mode;
  }
}

TEST(DisplayText, WrapAfterTheLastColumn) {
  Display display;
  // The 81st character goes to column 1 of the next row, so "yz" leaves the cursor at row 2,
  // column 3.
  display.Print(std::string(80, 'x') + "yz");
  EXPECT_EQ(display.TextRow(1), std::string(80, 'x'));
  EXPECT_EQ(display.TextRow(2), "yz");
  EXPECT_EQ(display.CursorRow(), 2);
  EXPECT_EQ(display.CursorColumn(), 3);
}

TEST(DisplayText, LeavingTheLastRowScrollsGridAndPicture) {
  for (const TextModeCase& c : kTextModes) {
    Display display = GraphicsDisplay(c.mode, c.kind);
    const ModeGeometry& g = display.Geometry();
    display.Print("top\nsecond");
    display.Point(300, g.cellHeight + 3, 1);  // in text row 2
    display.Locate(g.textRows, 1);
    display.Print("last\n");
    EXPECT_EQ(display.TextRow(1), "second") << c.mode;
    EXPECT_EQ(display.TextRow(g.textRows - 1), "last");
    EXPECT_EQ(display.TextRow(g.textRows), "");
    EXPECT_EQ(display.CursorRow(), g.textRows);
    EXPECT_EQ(display.CursorColumn(), 1);
    EXPECT_EQ(display.ReadPixel(300, 3), 1) << c.mode;
    EXPECT_TRUE(CellShows(display, 1, 1, 's', g.defaultForeground)) << c.mode;
    // The row that comes free at the bottom must be blank. The loop ends at the picture's height
    // because the last row may be cut short.
    for (int y = (g.textRows - 1) * g.cellHeight; y < g.height; ++y) {
      for (int x = 0; x < g.width; ++x)
        ASSERT_EQ(display.ReadPixel(x, y), 0) << c.mode << " " << x << "," << y;
    }
  }
}

// A text printed in one call (whole words of it at a time) leaves the grid, the cursor, the picture and
// the work exactly as the same characters printed one call each: texts of every length up to a
// row and beyond, with line ends, control and high bytes anywhere in them, at every column (wrapping
// at the row's end) and on the last row (scrolling), between lines drawn through the text rows.
TEST(DisplayText, WholeTextsPrintAsTheirCharactersOneByOne) {
  const char kAlphabet[] = "abcXYZ 0123456789.%-_#\n\t\x01\x1f\x7f\x80\xff~";
  std::mt19937 engine(21);
  for (const TextModeCase& c : kTextModes) {
    Display whole = GraphicsDisplay(c.mode, c.kind);
    Display single = GraphicsDisplay(c.mode, c.kind);
    const ModeGeometry& g = whole.Geometry();
    // sizeof counts the closing NUL, so the last usable index is sizeof - 2 and NUL itself is
    // never printed.
    std::uniform_int_distribution<int> length(0, 100), letter(0, sizeof kAlphabet - 2);
    std::uniform_int_distribution<int> row(1, g.textRows), column(1, g.textColumns), x(0, g.width - 1),
        y(0, g.height - 1);
    std::uniform_int_distribution<int> kind(0, 9);
    for (int trial = 0; trial < 400; ++trial) {
      // Every third trial has up to 100 characters, enough to pass the end of a row. The others
      // have at most 16.
      std::string text(static_cast<std::size_t>(length(engine) % (trial % 3 == 0 ? 101 : 17)), ' ');
      // Mostly printable texts (the word-wise copy), some with other bytes.
      const bool plain = kind(engine) < 7;
      for (char& ch : text) {
        ch = kAlphabet[letter(engine)];
        // Seven texts in ten are made printable throughout. The comparison works whether char is
        // signed or not: the high bytes are then either negative or above 126.
        if (plain && !(ch >= 32 && ch <= 126)) ch = 'q';
      }
      // Some texts are placed on the last row and some three columns before the right edge on
      // purpose, as scrolling and wrapping would otherwise be rare.
      const int r = kind(engine) < 2 ? g.textRows : row(engine);
      const int col = kind(engine) < 2 ? g.textColumns - 3 : column(engine);
      whole.PrintAt(r, col, text);
      single.Locate(r, col);
      for (const char ch : text) single.Print(std::string_view(&ch, 1));
      // The loop above makes no Print call for an empty text. This gives the one-by-one display a
      // call as well before the two are compared.
      if (text.empty()) single.Print("");
      ASSERT_EQ(whole.CursorRow(), single.CursorRow()) << c.mode << " " << trial;
      ASSERT_EQ(whole.CursorColumn(), single.CursorColumn()) << c.mode << " " << trial;
      if (kind(engine) < 3) {
        // The ends are drawn once and used for both displays, so the pictures can differ only
        // through the text.
        const int x1 = x(engine), y1 = y(engine), x2 = x(engine), y2 = y(engine);
        whole.Line(x1, y1, x2, y2, 3);
        single.Line(x1, y1, x2, y2, 3);
      }
    }
    for (int r = 1; r <= g.textRows; ++r)
      EXPECT_EQ(whole.TextRow(r), single.TextRow(r)) << c.mode << " " << r;
    // Covers all 400 trials together, so a difference in the work of a single text still shows
    // here.
    EXPECT_EQ(whole.Work(), single.Work()) << c.mode;
    EXPECT_TRUE(whole.Frame().pixels == single.Frame().pixels) << c.mode;
  }
}

TEST(DisplayText, LocateIsHeldToTheGrid) {
  Display display = GraphicsDisplay(12);
  // Positions outside the grid move to the nearest row and column that exist and are not an error:
  // (0, 0) becomes (1, 1) and (31, 99) becomes (30, 80).
  display.Locate(0, 0);
  EXPECT_EQ(display.CursorRow(), 1);
  EXPECT_EQ(display.CursorColumn(), 1);
  display.Locate(31, 99);
  EXPECT_EQ(display.CursorRow(), 30);
  EXPECT_EQ(display.CursorColumn(), 80);
  display.Locate(30, 78);
  display.Print("ab");
  // TextRow keeps the blanks before the text and drops those after it.
  EXPECT_EQ(display.TextRow(30), std::string(77, ' ') + "ab");
  EXPECT_EQ(display.TextRow(29), "");  // the grid scrolled once
  // Rows outside the grid read as empty text.
  EXPECT_EQ(display.TextRow(0), "");
  EXPECT_EQ(display.TextRow(31), "");
}

TEST(DisplayText, ClearScreenKeepsTheWindow) {
  Display display = GraphicsDisplay(12);
  display.SetWorldWindow(0, 0, 1, 1);
  display.Print("abc");
  display.Line(0, 0, 1, 1, 14);
  display.ClearScreen();
  EXPECT_TRUE(LitPixels(display).empty());
  EXPECT_EQ(display.TextRow(1), "");
  EXPECT_EQ(display.CursorColumn(), 1);
  // Without the window PixelX(1) would be 1. This is the difference from OpenMode, which also
  // clears but returns to device pixels.
  EXPECT_DOUBLE_EQ(display.PixelX(1), 639.0);
}

TEST(DisplayText, HerculesCellsHaveABlankNinthColumn) {
  Display display = GraphicsDisplay(2, AdapterKind::Hercules);
  // The two lines cross the top and bottom rows of all cells, the ninth columns included, so those
  // columns come out blank only if printing clears them.
  display.Line(0, 0, 719, 0, 1);
  display.Line(0, 13, 719, 13, 1);
  display.Print(std::string(80, '#'));
  for (int column = 0; column < 80; ++column) {
    for (int y = 0; y < 14; ++y) EXPECT_EQ(display.ReadPixel(column * 9 + 8, y), 0);
  }
  EXPECT_TRUE(CellShows(display, 1, 80, '#', 1));
}

TEST(DisplayText, RevisionGrowsOnEveryChange) {
  Display display;
  std::uint64_t last = display.Revision();
  // Compares with the last value seen and then moves on to the new one, so each step must raise
  // the revision by itself. By how much does not matter.
  const auto changed = [&] {
    const bool grew = display.Revision() > last;
    last = display.Revision();
    return grew;
  };
  display.Print("a");
  EXPECT_TRUE(changed());
  // Moving or showing the cursor changes no pixel but still counts as a change, for whoever
  // watches the revision to redraw.
  display.Locate(2, 2);
  EXPECT_TRUE(changed());
  display.SetCursorVisible(true);
  EXPECT_TRUE(changed());
  EXPECT_TRUE(display.CursorVisible());
  display.Line(0, 0, 5, 5, 7);
  EXPECT_TRUE(changed());
  display.ClearScreen();
  EXPECT_TRUE(changed());
  // Mode 0 is already open, and opening it again counts all the same.
  display.OpenMode(0);
  EXPECT_TRUE(changed());
}

TEST(Fonts, PrintableAsciiHasGlyphsAndTheRestIsBlank) {
  for (unsigned code = 0; code < 256; ++code) {
    int lit8 = 0, lit14 = 0, lit16 = 0;
    // Counts the glyph rows that have any pixel set, so a result above 0 means that something is
    // drawn.
    for (int k = 0; k < 8; ++k) lit8 += Glyph8x8(code)[k] != 0;
    for (int k = 0; k < 14; ++k) lit14 += Glyph8x14(code)[k] != 0;
    for (int k = 0; k < 16; ++k) lit16 += Glyph8x16(code)[k] != 0;
    // The space, code 32, is printable but has no pixels, so the drawn range starts at 33.
    const bool drawn = code >= 33 && code <= 126;
    EXPECT_EQ(lit8 > 0, drawn) << code;
    EXPECT_EQ(lit14 > 0, drawn) << code;
    EXPECT_EQ(lit16 > 0, drawn) << code;
  }
  // The 8 x 8 glyphs keep the label cell's first glyph column (bit 7) clear, so labels stay apart.
  for (unsigned code = 32; code < 127; ++code) {
    for (int k = 0; k < 8; ++k) EXPECT_EQ(Glyph8x8(code)[k] & 0x80, 0) << code;
  }
}

}  // namespace
}  // namespace emc::platform
