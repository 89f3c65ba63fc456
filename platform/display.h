// The emulated display adapter: text and graphics modes by number, one indexed framebuffer.
//
// Everything a program draws lands in `Frame()`, an 8-bit indexed picture at the mode's native
// resolution with the mode's palette. Backends (the SDL window, headless snapshots, the print-screen
// service) only read it; so the window and the tests see the same pixels.
//
// The calls a run makes at every step (Locate, Print, Line, Point) cannot fail and say so (noexcept):
// where exceptions are emulated (the browser build) a call that might throw costs a trip out of the
// program and back.
//
// Coordinates: text positions are (row, column) from 1 on the text grid of the current mode.
// Graphics positions are world coordinates of a window in screen form (y grows downward) given by two
// corners; with no window in force they are device pixels. Pixel (0, 0) is the top-left corner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emc::platform {

// Which modes open, like the adapter and monitor of a real PC (setting EMCSIM_ADAPTER).
enum class AdapterKind { Vga, Ega, EgaMono, Cga, Hercules, TextOnly };

// "vga", "ega", "ega-mono", "cga", "hercules", "text"; nullopt for anything else.
std::optional<AdapterKind> ParseAdapterKind(std::string_view name);
// The allowed names, for error messages: "vga, ega, ega-mono, cga, hercules, text".
std::string AdapterKindNames();

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// Shape of an open mode.
struct ModeGeometry {
  int mode = 0;               // the number it was opened with (0 = 80 x 25 text)
  int width = 640;            // pixels
  int height = 400;           // pixels
  int colours = 16;           // 2 or 16
  int textColumns = 80;       // text grid
  int textRows = 25;          // text grid
  int cellWidth = 8;          // pixels per character cell
  int cellHeight = 16;        // pixels per character cell
  int defaultForeground = 7;  // colour of printed text and of the programs' "default foreground"
};

// An indexed picture: `pixels[row * width + column]` is a palette index.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  std::array<Rgb, 16> palette{};
};

// A block of pixels copied off the screen (colour indices, row by row).
struct PixelBlock {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

class Display {
 public:
  explicit Display(AdapterKind kind = AdapterKind::Vga);

  AdapterKind Kind() const { return kind_; }

  // --- Modes -------------------------------------------------------------------------------------
  // Opens mode 0 (80 x 25 text) or a graphics mode (2, 8, 9, 10, 11, 12). On a Hercules adapter
  // mode 2 opens the 720 x 348 monochrome screen. Opening any mode clears the screen, resets the
  // world window to device pixels and homes the text cursor. Throws PlatformError when the adapter
  // lacks the mode; the display is then unchanged.
  void OpenMode(int mode);
  int CurrentMode() const;
  const ModeGeometry& Geometry() const;
  // Largest pixel column and row of the current mode.
  int MaxX() const;
  int MaxY() const;

  // --- Text grid ---------------------------------------------------------------------------------
  // Clears the whole screen (picture and text grid) to colour 0 and homes the cursor; the world
  // window stays as it is.
  void ClearScreen();
  // Moves the text cursor; row and column from 1, held to the grid.
  void Locate(int row, int column) noexcept;
  int CursorRow() const;
  int CursorColumn() const;
  // Sequential output at the cursor: '\n' ends the line; a character written in the last column
  // moves the cursor to the next line; leaving the last row scrolls the grid and the picture up by
  // one text row. Each character is drawn over its whole cell (glyph in the default foreground on
  // colour 0). Bytes other than printable ASCII are drawn as blanks.
  void Print(std::string_view text) noexcept;
  // Locate(row, column), then Print(text), in one call: the counters and readouts of a run.
  void PrintAt(int row, int column, std::string_view text) noexcept;
  // The characters of text row `row` (1-based), trailing blanks dropped.
  std::string TextRow(int row) const;
  // Whether a text cursor should be shown (the keyboard's line input turns it on while typing).
  void SetCursorVisible(bool visible);
  bool CursorVisible() const;

  // --- Graphics ----------------------------------------------------------------------------------
  // World window in screen form: (x1, y1) maps to pixel (0, 0), (x2, y2) to (MaxX, MaxY).
  // Throws PlatformError when x1 == x2 or y1 == y2.
  void SetWorldWindow(double x1, double y1, double x2, double y2);
  // Device pixel coordinates again.
  void ResetWorldWindow();
  // Real-valued world -> pixel conversion of the window in force, and back.
  double PixelX(double worldX) const;
  double PixelY(double worldY) const;
  double WorldX(double pixelX) const;
  double WorldY(double pixelY) const;

  // A line between two world points in `colour` with a 16-bit dot pattern: the n-th pixel drawn
  // (from 0) is set when bit 15 - (n mod 16) of the pattern is set, else left as it is. Endpoints are
  // rounded to pixels (nearest, halves to even). Direction: a line that is at least as wide as high
  // is drawn from its left end, a taller one from its lower end (larger row) upward. Pixels outside
  // the screen are skipped without changing the pattern phase.
  void Line(double x1, double y1, double x2, double y2, int colour, std::uint16_t pattern = 0xFFFF) noexcept;
  // One pixel at a world point (nothing when outside the screen).
  void Point(double x, double y, int colour) noexcept;
  // Copies the block with the given world corners (inclusive, clipped to the screen).
  PixelBlock GetBlock(double x1, double y1, double x2, double y2) const;
  // Puts a block back with its top-left corner at the world point, XOR-ed onto the screen. Throws
  // PlatformError when any part of it would fall outside the screen (nothing is drawn then).
  void PutBlock(double x, double y, const PixelBlock& block);
  // The colour of a device pixel; 0 outside the screen.
  int ReadPixel(int column, int row) const;

  // --- Picture -----------------------------------------------------------------------------------
  const Picture& Frame() const;
  // Increases whenever the picture, the text grid or the cursor changes (backends redraw on change).
  std::uint64_t Revision() const;

  // --- Work ----------------------------------------------------------------------------------------
  // The platform work done so far in the machine's cost units (platform/pace.h): lines, points and
  // printed characters add their cost here, keyboard tests through AddWork.
  std::uint64_t Work() const { return work_; }
  void AddWork(std::uint64_t units) { work_ += units; }

 private:
  struct WorldWindow {
    bool active = false;
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
    // 1 / (x2 - x1) and 1 / (y2 - y1), and whether both are normal numbers (then a line's endpoints
    // are found with them, see RoundedPixelX).
    double reciprocalX = 1, reciprocalY = 1;
    bool reciprocalsUsable = false;
  };
  // NearestEven(PixelX(worldX)) and NearestEven(PixelY(worldY)), bit for bit, mostly without a
  // division or a library call.
  double RoundedPixelX(double worldX) const;
  double RoundedPixelY(double worldY) const;
  // Both, as pixel indices held to +-2^53; false when either is not finite.
  bool RoundedPixel(double worldX, double worldY, std::int64_t& column, std::int64_t& row) const;
  // A solid vertical line on the screen from pixel row `bottom` (at `bottomPixel`) up to `top`.
  void DrawSolidColumn(std::uint8_t* bottomPixel, std::int64_t column, std::int64_t top, std::int64_t bottom,
                       std::uint8_t ink) noexcept;
  void DrawCell(int row, int column, char c) const;
  // Print's work: the text at the cursor (PutRun: one run of it within the row from `cell`, up to
  // `limit` characters or a line end; returns how many went in).
  void PutText(std::string_view text) noexcept;
  std::size_t PutRun(std::size_t cell, const char* run, std::size_t limit) noexcept;
  // Printed characters reach the picture lazily: a cell is drawn when something looks at the picture
  // or draws over that cell, so a readout rewritten after every step costs almost nothing.
  void FlushText() const;
  void FlushCellAt(int column, int row) const;
  void ScrollUp();
  void SetPixel(int column, int row, int colour);

  AdapterKind kind_;
  ModeGeometry geometry_;
  mutable Picture frame_;
  std::vector<char> text_;                     // textRows x textColumns characters
  mutable std::vector<std::uint8_t> pending_;  // 1 where text_ is not drawn into frame_ yet
  mutable bool anyPending_ = false;
  mutable int pendingTop_ = 0;  // pixel rows that pending cells cover, when anyPending_
  mutable int pendingBottom_ = -1;
  std::vector<int> columnCell_;   // pixel column -> text column index
  std::vector<int> rowCellBase_;  // pixel row -> first cell index of its text row
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  bool cursorVisible_ = false;
  WorldWindow window_;
  // The last line's end point and its pixel (forgotten when the window or the mode changes).
  struct LastEnd {
    bool known = false;
    double worldX = 0, worldY = 0;
    std::int64_t column = 0, row = 0;
  };
  LastEnd lastEnd_;
  // For each pixel column, rows top..bottom that all hold colour solidInk_, as solid vertical lines
  // left them (an entry counts while its generation is solidGeneration_): all forgotten at once when
  // anything else is drawn (another colour, text, a block, a scroll, a clear).
  struct SolidRun {
    std::uint64_t generation = 0;
    std::int64_t top = 0, bottom = -1;
  };
  std::vector<SolidRun> solidRuns_;
  mutable std::uint64_t solidGeneration_ = 1;
  std::uint8_t solidInk_ = 0;
  void ForgetSolidRuns() const { ++solidGeneration_; }
  std::uint64_t revision_ = 0;
  std::uint64_t work_ = 0;
};

}  // namespace emc::platform
