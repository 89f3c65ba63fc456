// The emulated display adapter: mode table, text grid, world window and pixel-exact drawing.
#include "platform/display.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/rounding.h"
#include "platform/errors.h"
#include "platform/fonts.h"
#include "platform/pace.h"

namespace emc::platform {
namespace {

struct ModeSpec {
  int mode;
  int width, height, colours;
  int textColumns, textRows, cellWidth, cellHeight;
  int defaultForeground;
};

// clang-format off
// The screens of the PC display family, by mode number (text mode 0 shows 80 x 25 cells of 8 x 16).
constexpr ModeSpec kModes[] = {
  // mode  width height colours  columns rows  cell      foreground
  {  0,    640,  400,   16,      80,     25,   8, 16,    7 },
  {  2,    640,  200,    2,      80,     25,   8,  8,    1 },
  {  8,    640,  200,   16,      80,     25,   8,  8,   15 },
  {  9,    640,  350,   16,      80,     25,   8, 14,   15 },
  { 10,    640,  350,    2,      80,     25,   8, 14,    1 },
  { 11,    640,  480,    2,      80,     30,   8, 16,    1 },
  { 12,    640,  480,   16,      80,     30,   8, 16,   15 },
};
// What mode 2 opens on the 720 x 348 monochrome graphics adapter: 9 x 14 cells (an 8-pixel glyph and
// a blank ninth column); 25 rows of 14 lines need 350, so the last text row loses its bottom 2 lines.
constexpr ModeSpec kHerculesGraphics = {2, 720, 348, 2, 80, 25, 9, 14, 1};

struct AdapterSpec {
  AdapterKind kind;
  const char* name;
  int modes[7];  // the modes that open, 0-terminated after the first entry (mode 0 always opens)
};
constexpr AdapterSpec kAdapters[] = {
  { AdapterKind::Vga,      "vga",      {0, 2, 8, 9, 10, 11, 12} },
  { AdapterKind::Ega,      "ega",      {0, 2, 8, 9} },
  { AdapterKind::EgaMono,  "ega-mono", {0, 10} },
  { AdapterKind::Cga,      "cga",      {0, 2} },
  { AdapterKind::Hercules, "hercules", {0, 2} },
  { AdapterKind::TextOnly, "text",     {0} },
};

// The default palette of the 16-colour EGA/VGA modes (and of text mode 0).
constexpr std::array<Rgb, 16> kPalette16 = {{
  {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
  {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
  {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
  {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};
// clang-format on

// Two-colour and monochrome screens: 0 dark, 1 lit. Pixels only ever hold 0 or 1 there (colours are
// masked to the plane like the hardware does); the other entries repeat the pair for safety.
constexpr std::array<Rgb, 16> MonoPalette() {
  std::array<Rgb, 16> palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    palette[i] = (i % 2 == 1) ? Rgb{0xFF, 0xFF, 0xFF} : Rgb{0x00, 0x00, 0x00};
  }
  return palette;
}

const AdapterSpec& Adapter(AdapterKind kind) {
  for (const AdapterSpec& entry : kAdapters) {
    if (entry.kind == kind) return entry;
  }
  return kAdapters[0];
}

// The screen `mode` opens on `kind`, or nullptr when that adapter lacks it.
const ModeSpec* FindMode(AdapterKind kind, int mode) {
  const AdapterSpec& adapter = Adapter(kind);
  bool offered = false;
  for (std::size_t i = 0; i < std::size(adapter.modes); ++i) {
    if (i > 0 && adapter.modes[i] == 0) break;
    if (adapter.modes[i] == mode) offered = true;
  }
  if (!offered) return nullptr;
  if (kind == AdapterKind::Hercules && mode == 2) return &kHerculesGraphics;
  for (const ModeSpec& entry : kModes) {
    if (entry.mode == mode) return &entry;
  }
  return nullptr;
}

const std::uint8_t* GlyphFor(int cellHeight, unsigned char code) {
  if (cellHeight == 8) return Glyph8x8(code);
  if (cellHeight == 14) return Glyph8x14(code);
  return Glyph8x16(code);
}

bool Printable(char c) {
  return c >= 32 && c <= 126;
}

// Pixel coordinates far beyond any screen are held here so that products of two of them stay exact
// in 128 bits; doubles are still whole numbers at this size, so the conversion is exact.
constexpr double kFarPixel = 9007199254740992.0;  // 2^53

__extension__ typedef __int128 Wide;

// Below this, the start of a line walk is formed in 64 bits without overflow (products below 2^62).
constexpr std::int64_t kShortWalk = std::int64_t{1} << 31;

// A rounded pixel coordinate as an integer, held to +-2^53. The value must be finite.
std::int64_t PixelIndex(double roundedPixel) {
  return static_cast<std::int64_t>(std::clamp(roundedPixel, -kFarPixel, kFarPixel));
}

bool PatternBit(std::uint16_t pattern, std::int64_t n) {
  return ((pattern >> (15 - n % 16)) & 1U) != 0;
}

// Exact division by multiplication for the line walk: for a divisor d from 1 to kMaxDivisor and a
// numerator x below 2^21, floor(x / d) is (x * ceil(2^42 / d)) >> 42, because the product overshoots
// x / d by less than x / 2^42 < 2^-21, and the fraction of x / d is at most 1 - 1 / d < 1 - 2^-21.
// The walk of a line on the screen (major extent below 1024) has divisors below 2048 and numerators
// below 2^21.
constexpr int kReciprocalShift = 42;
constexpr std::size_t kMaxDivisor = 2048;
constexpr std::array<std::uint64_t, kMaxDivisor + 1> kReciprocals = [] {
  std::array<std::uint64_t, kMaxDivisor + 1> reciprocals{};
  constexpr std::uint64_t kOne = std::uint64_t{1} << kReciprocalShift;
  for (std::size_t d = 1; d <= kMaxDivisor; ++d) reciprocals[d] = (kOne + d - 1) / d;
  return reciprocals;
}();

// The pixels of a solid slanted line on the screen from `start`, one per step along the major axis:
// `count` of them, the n-th (scaled + n step) >> kReciprocalShift pixels across (see Display::Line).
// A wide line steps one column to the right and `rowStep` bytes across; a tall one steps one row up
// (`width` bytes back) and one column across in the direction `Across`. Out of line, with few values
// live, so each loop keeps everything in registers.
[[gnu::noinline]] void WalkWide(std::uint8_t* start, std::ptrdiff_t count, std::ptrdiff_t rowStep,
                                std::uint64_t scaled, std::uint64_t step, std::uint8_t ink) {
  for (std::uint8_t* p = start; count > 0; --count, ++p, scaled += step) {
    p[static_cast<std::ptrdiff_t>(scaled >> kReciprocalShift) * rowStep] = ink;
  }
}

template <int Across>
[[gnu::noinline]] void WalkTall(std::uint8_t* start, std::ptrdiff_t count, std::ptrdiff_t width,
                                std::uint64_t scaled, std::uint64_t step, std::uint8_t ink) {
  for (std::uint8_t* p = start; count > 0; --count, p -= width, scaled += step) {
    p[Across * static_cast<std::ptrdiff_t>(scaled >> kReciprocalShift)] = ink;
  }
}

// NearestEven without a library call: for magnitudes below 2^52, adding 2^52 and taking it away again
// leaves the nearest whole number, halves to even (the rounding of every addition); larger doubles
// are whole already, and infinities and NaN come back as they are. The sign of a zero result is the
// value's, as with std::nearbyint.
double RoundHalfEven(double value) {
  constexpr double kShift = 4503599627370496.0;  // 2^52
  const double magnitude = std::fabs(value);
  if (!(magnitude < kShift)) return value;
  return std::copysign((magnitude + kShift) - kShift, value);
}

// RoundHalfEven(numerator / divisor), with the product by `reciprocal` (the rounded 1 / divisor, a
// normal number) in place of the division where that cannot change the result. Below 2^20 the
// product lies within 2^-30 of the quotient (three roundings of at most 2^-53 relative each), so
// when it is more than 2^-24 away from a half-way point both round to the same whole number. Near a
// half, for large or non-finite values, the division decides.
double RoundedQuotient(double numerator, double divisor, double reciprocal) {
  constexpr double kQuickLimit = 1048576.0;  // 2^20
  constexpr double kMargin = 0x1p-24;
  const double estimate = numerator * reciprocal;
  if (std::fabs(estimate) < kQuickLimit) {
    const double rounded = RoundHalfEven(estimate);
    if (std::fabs(estimate - rounded) < 0.5 - kMargin) return rounded;
  }
  return RoundHalfEven(numerator / divisor);
}

}  // namespace

std::optional<AdapterKind> ParseAdapterKind(std::string_view name) {
  for (const AdapterSpec& entry : kAdapters) {
    if (name == entry.name) return entry.kind;
  }
  return std::nullopt;
}

std::string AdapterKindNames() {
  std::string names;
  for (const AdapterSpec& entry : kAdapters) {
    if (!names.empty()) names += ", ";
    names += entry.name;
  }
  return names;
}

Display::Display(AdapterKind kind) : kind_(kind) {
  OpenMode(0);
}

// --- Modes ---------------------------------------------------------------------------------------

void Display::OpenMode(int mode) {
  const ModeSpec* entry = FindMode(kind_, mode);
  if (entry == nullptr) {
    throw PlatformError("display mode " + std::to_string(mode) + " is not available on the " +
                        Adapter(kind_).name + " adapter");
  }
  geometry_ = ModeGeometry{entry->mode,      entry->width,       entry->height,
                           entry->colours,   entry->textColumns, entry->textRows,
                           entry->cellWidth, entry->cellHeight,  entry->defaultForeground};
  frame_.width = entry->width;
  frame_.height = entry->height;
  frame_.pixels.assign(static_cast<std::size_t>(entry->width) * entry->height, 0);
  frame_.palette = entry->colours == 16 ? kPalette16 : MonoPalette();
  text_.assign(static_cast<std::size_t>(entry->textColumns) * entry->textRows, ' ');
  pending_.assign(text_.size(), 0);
  anyPending_ = false;
  columnCell_.resize(static_cast<std::size_t>(entry->width));
  for (int x = 0; x < entry->width; ++x)
    columnCell_[x] = std::min(x / entry->cellWidth, entry->textColumns - 1);
  rowCellBase_.resize(static_cast<std::size_t>(entry->height));
  for (int y = 0; y < entry->height; ++y) {
    rowCellBase_[y] = std::min(y / entry->cellHeight, entry->textRows - 1) * entry->textColumns;
  }
  cursorRow_ = 1;
  cursorColumn_ = 1;
  window_ = WorldWindow{};
  lastEnd_ = LastEnd{};
  solidRuns_.assign(static_cast<std::size_t>(entry->width), SolidRun{});
  ++revision_;
}

int Display::CurrentMode() const {
  return geometry_.mode;
}
const ModeGeometry& Display::Geometry() const {
  return geometry_;
}
int Display::MaxX() const {
  return geometry_.width - 1;
}
int Display::MaxY() const {
  return geometry_.height - 1;
}

// --- Text grid -----------------------------------------------------------------------------------

void Display::ClearScreen() {
  std::fill(frame_.pixels.begin(), frame_.pixels.end(), std::uint8_t{0});
  std::fill(text_.begin(), text_.end(), ' ');
  std::fill(pending_.begin(), pending_.end(), std::uint8_t{0});
  anyPending_ = false;
  ForgetSolidRuns();
  cursorRow_ = 1;
  cursorColumn_ = 1;
  ++revision_;
}

void Display::Locate(int row, int column) noexcept {
  cursorRow_ = std::clamp(row, 1, geometry_.textRows);
  cursorColumn_ = std::clamp(column, 1, geometry_.textColumns);
  ++revision_;
}

int Display::CursorRow() const {
  return cursorRow_;
}
int Display::CursorColumn() const {
  return cursorColumn_;
}

namespace {

// Whether every byte of a word is printable ASCII (32 to 126): no byte below 32 (the borrow test of
// w - 32 per byte, which sets a byte's top bit only where some byte is below 32) and none above 126
// (w + 1 per byte reaches the top bit from 127 up, or the byte had it set already).
template <class Word>
bool WordPrintable(Word word) {
  constexpr Word kOnes = static_cast<Word>(~Word{0} / 255);
  constexpr Word kTops = static_cast<Word>(kOnes * 128);
  const Word below = static_cast<Word>((word - kOnes * 32) & ~word);
  const Word above = static_cast<Word>((word + kOnes) | word);
  return ((below | above) & kTops) == 0;
}

// Copies the characters run[0, count) into the grid and marks their cells pending a word at a time
// (the last word overlapping the one before), as long as the words are printable; returns how many
// characters were copied so (count when all were).
template <class Word>
std::size_t CopyPrintableWords(const char* run, std::size_t count, char* grid, std::uint8_t* pending) {
  constexpr std::size_t kSize = sizeof(Word);
  constexpr Word kMarks = static_cast<Word>(~Word{0} / 255);
  std::size_t at = 0;
  for (;;) {
    if (at + kSize > count) at = count - kSize;
    Word word;
    std::memcpy(&word, run + at, kSize);
    if (!WordPrintable(word)) return at;
    std::memcpy(grid + at, &word, kSize);
    std::memcpy(pending + at, &kMarks, kSize);
    at += kSize;
    if (at >= count) return count;
  }
}

}  // namespace

std::size_t Display::PutRun(std::size_t cell, const char* run, std::size_t limit) noexcept {
  char* grid = text_.data() + cell;
  std::uint8_t* pending = pending_.data() + cell;
  // The texts are short (a readout after every simulation step): whole words of printable characters
  // go in at once; a line end or another control character is found by the plain loop.
  std::size_t count = 0;
  if (limit >= 8) {
    count = CopyPrintableWords<std::uint64_t>(run, limit, grid, pending);
  } else if (limit >= 4) {
    count = CopyPrintableWords<std::uint32_t>(run, limit, grid, pending);
  }
  for (; count < limit && run[count] != '\n'; ++count) {
    grid[count] = Printable(run[count]) ? run[count] : ' ';
    pending[count] = 1;
  }
  const int cellTop = (cursorRow_ - 1) * geometry_.cellHeight;
  const int cellBottom = cellTop + geometry_.cellHeight - 1;
  pendingTop_ = anyPending_ ? std::min(pendingTop_, cellTop) : cellTop;
  pendingBottom_ = anyPending_ ? std::max(pendingBottom_, cellBottom) : cellBottom;
  anyPending_ = true;
  return count;
}

inline void Display::PutText(std::string_view text) noexcept {
  const auto newLine = [this] {
    cursorColumn_ = 1;
    if (cursorRow_ == geometry_.textRows) {
      ScrollUp();
    } else {
      ++cursorRow_;
    }
  };
  std::size_t next = 0;
  while (next < text.size()) {
    if (text[next] == '\n') {
      newLine();
      ++next;
      continue;
    }
    // The characters up to the line end or the end of the row go into the grid in one run; they
    // reach the picture later (FlushText).
    const std::size_t room =
        static_cast<std::size_t>(geometry_.textColumns) - static_cast<std::size_t>(cursorColumn_) + 1;
    const std::size_t cell =
        static_cast<std::size_t>(cursorRow_ - 1) * geometry_.textColumns + (cursorColumn_ - 1);
    const std::size_t count = PutRun(cell, text.data() + next, std::min(room, text.size() - next));
    next += count;
    if (count == room) {
      newLine();
    } else {
      cursorColumn_ += static_cast<int>(count);
    }
  }
  ++revision_;
  work_ += kCharacterCost * text.size();
}

void Display::Print(std::string_view text) noexcept {
  PutText(text);
}

void Display::PrintAt(int row, int column, std::string_view text) noexcept {
  cursorRow_ = std::clamp(row, 1, geometry_.textRows);
  cursorColumn_ = std::clamp(column, 1, geometry_.textColumns);
  PutText(text);
}

std::string Display::TextRow(int row) const {
  if (row < 1 || row > geometry_.textRows) return {};
  const auto begin = text_.begin() + static_cast<std::ptrdiff_t>(row - 1) * geometry_.textColumns;
  std::string line(begin, begin + geometry_.textColumns);
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

void Display::SetCursorVisible(bool visible) {
  if (visible != cursorVisible_) ++revision_;
  cursorVisible_ = visible;
}

bool Display::CursorVisible() const {
  return cursorVisible_;
}

namespace {

// For every glyph byte, the eight pixel bytes of its row as a mask (0xFF lit, 0x00 dark), in memory
// order, so a glyph row becomes one 8-byte store.
const std::array<std::uint64_t, 256>& GlyphRowMasks() {
  static const std::array<std::uint64_t, 256> masks = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned bits = 0; bits < 256; ++bits) {
      std::array<std::uint8_t, 8> bytes{};
      for (unsigned x = 0; x < 8; ++x) bytes[x] = (bits & (0x80U >> x)) != 0 ? 0xFF : 0x00;
      std::memcpy(&table[bits], bytes.data(), 8);
    }
    return table;
  }();
  return masks;
}

}  // namespace

void Display::DrawCell(int row, int column, char c) const {
  // Whole glyph rows at a time: text is printed after every simulation step, so this is hot.
  const std::uint8_t* glyph = GlyphFor(geometry_.cellHeight, static_cast<unsigned char>(c));
  const int left = (column - 1) * geometry_.cellWidth;
  const int top = (row - 1) * geometry_.cellHeight;
  const int width = std::min(geometry_.cellWidth, frame_.width - left);
  if (left < 0 || width <= 0) return;
  ForgetSolidRuns();
  const auto foreground = static_cast<std::uint8_t>(geometry_.defaultForeground & (geometry_.colours - 1));
  const std::uint64_t fill = foreground * 0x0101010101010101ULL;
  const std::array<std::uint64_t, 256>& masks = GlyphRowMasks();
  for (int y = 0; y < geometry_.cellHeight; ++y) {
    const int pixelRow = top + y;
    if (pixelRow < 0 || pixelRow >= frame_.height) continue;
    std::uint8_t* out = frame_.pixels.data() + static_cast<std::size_t>(pixelRow) * frame_.width + left;
    const std::uint64_t pixels = masks[glyph[y]] & fill;
    if (width >= 8) {
      std::memcpy(out, &pixels, 8);
      // A 9-pixel cell's last column is always dark.
      if (width > 8) std::fill(out + 8, out + width, std::uint8_t{0});
    } else {
      std::memcpy(out, &pixels, static_cast<std::size_t>(width));
    }
  }
}

void Display::FlushText() const {
  if (!anyPending_) return;
  for (std::size_t cell = 0; cell < pending_.size(); ++cell) {
    if (pending_[cell] == 0) continue;
    pending_[cell] = 0;
    const int row = static_cast<int>(cell) / geometry_.textColumns;
    const int column = static_cast<int>(cell) % geometry_.textColumns;
    DrawCell(row + 1, column + 1, text_[cell]);
  }
  anyPending_ = false;
}

void Display::FlushCellAt(int column, int row) const {
  const std::size_t cell =
      static_cast<std::size_t>(rowCellBase_[row]) + static_cast<std::size_t>(columnCell_[column]);
  if (pending_[cell] == 0) return;
  pending_[cell] = 0;
  DrawCell(static_cast<int>(cell) / geometry_.textColumns + 1,
           static_cast<int>(cell) % geometry_.textColumns + 1, text_[cell]);
}

void Display::ScrollUp() {
  FlushText();
  ForgetSolidRuns();
  std::copy(text_.begin() + geometry_.textColumns, text_.end(), text_.begin());
  std::fill(text_.end() - geometry_.textColumns, text_.end(), ' ');
  // The picture moves up by one cell height; what comes in at the bottom is colour 0.
  const std::size_t shift = static_cast<std::size_t>(std::min(geometry_.cellHeight, frame_.height)) *
                            static_cast<std::size_t>(frame_.width);
  std::copy(frame_.pixels.begin() + static_cast<std::ptrdiff_t>(shift), frame_.pixels.end(),
            frame_.pixels.begin());
  std::fill(frame_.pixels.end() - static_cast<std::ptrdiff_t>(shift), frame_.pixels.end(), std::uint8_t{0});
}

void Display::SetPixel(int column, int row, int colour) {
  if (column < 0 || row < 0 || column >= frame_.width || row >= frame_.height) return;
  if (anyPending_) FlushCellAt(column, row);
  const auto ink = static_cast<std::uint8_t>(colour & (geometry_.colours - 1));
  if (ink != solidInk_) ForgetSolidRuns();
  frame_.pixels[static_cast<std::size_t>(row) * frame_.width + column] = ink;
}

// --- Graphics ------------------------------------------------------------------------------------

void Display::SetWorldWindow(double x1, double y1, double x2, double y2) {
  if (x1 == x2 || y1 == y2 || !std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) ||
      !std::isfinite(y2)) {
    throw PlatformError("the world window needs two distinct finite corners");
  }
  window_ = WorldWindow{true, x1, y1, x2, y2};
  lastEnd_ = LastEnd{};
  window_.reciprocalX = 1 / (x2 - x1);
  window_.reciprocalY = 1 / (y2 - y1);
  window_.reciprocalsUsable = std::isnormal(window_.reciprocalX) && std::isnormal(window_.reciprocalY);
}

void Display::ResetWorldWindow() {
  window_ = WorldWindow{};
  lastEnd_ = LastEnd{};
}

// Screen form: (x1, y1) is pixel (0, 0) and (x2, y2) is pixel (MaxX, MaxY), linear in between.
double Display::PixelX(double worldX) const {
  if (!window_.active) return worldX;
  return (worldX - window_.x1) * MaxX() / (window_.x2 - window_.x1);
}

double Display::PixelY(double worldY) const {
  if (!window_.active) return worldY;
  return (worldY - window_.y1) * MaxY() / (window_.y2 - window_.y1);
}

double Display::WorldX(double pixelX) const {
  if (!window_.active) return pixelX;
  return window_.x1 + pixelX * (window_.x2 - window_.x1) / MaxX();
}

double Display::WorldY(double pixelY) const {
  if (!window_.active) return pixelY;
  return window_.y1 + pixelY * (window_.y2 - window_.y1) / MaxY();
}

inline double Display::RoundedPixelX(double worldX) const {
  if (!window_.active) return RoundHalfEven(worldX);
  const double numerator = (worldX - window_.x1) * MaxX();
  const double divisor = window_.x2 - window_.x1;
  if (!window_.reciprocalsUsable) return RoundHalfEven(numerator / divisor);
  return RoundedQuotient(numerator, divisor, window_.reciprocalX);
}

inline double Display::RoundedPixelY(double worldY) const {
  if (!window_.active) return RoundHalfEven(worldY);
  const double numerator = (worldY - window_.y1) * MaxY();
  const double divisor = window_.y2 - window_.y1;
  if (!window_.reciprocalsUsable) return RoundHalfEven(numerator / divisor);
  return RoundedQuotient(numerator, divisor, window_.reciprocalY);
}

inline bool Display::RoundedPixel(double worldX, double worldY, std::int64_t& column,
                                  std::int64_t& row) const {
  const double px = RoundedPixelX(worldX);
  const double py = RoundedPixelY(worldY);
  if (!std::isfinite(px) || !std::isfinite(py)) return false;
  column = PixelIndex(px);
  row = PixelIndex(py);
  return true;
}

// Each pixel of the line lies on the exact segment between the rounded endpoints, rounded to the
// nearest pixel across the major axis (a DDA in integer arithmetic). Only the part of the major axis
// that lies on the screen is walked, with the pattern index counted from the starting end, so the
// work is bounded by the screen size however far off screen the endpoints are.
void Display::Line(double x1, double y1, double x2, double y2, int colour, std::uint16_t pattern) noexcept {
  // A path is drawn segment after segment, each starting where the one before ended: that point's
  // pixel is known already.
  std::int64_t ax = 0, ay = 0, bx = 0, by = 0;
  if (lastEnd_.known && x1 == lastEnd_.worldX && y1 == lastEnd_.worldY) {
    ax = lastEnd_.column;
    ay = lastEnd_.row;
  } else if (!RoundedPixel(x1, y1, ax, ay)) {
    return;
  }
  if (!RoundedPixel(x2, y2, bx, by)) return;
  lastEnd_ = LastEnd{true, x2, y2, bx, by};
  const std::int64_t maxX = MaxX(), maxY = MaxY();
  ++revision_;
  work_ += kSegmentCost;

  const auto ink = static_cast<std::uint8_t>(colour & (geometry_.colours - 1));
  if (ink != solidInk_) {
    ForgetSolidRuns();
    solidInk_ = ink;
  }
  // Pending text needs drawing first only where the line can cross it.
  const bool crossesText =
      anyPending_ && std::max(ay, by) >= pendingTop_ && std::min(ay, by) <= pendingBottom_;
  std::uint8_t* const pixels = frame_.pixels.data();
  const auto width = static_cast<std::ptrdiff_t>(frame_.width);
  const bool wide = std::abs(bx - ax) >= std::abs(by - ay);
  // Direction: a wide line from its left end rightward, one pixel per column; a tall one from its
  // lower end (larger row) upward, one pixel per row.
  if (wide ? bx < ax : by > ay) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }

  // A solid line that lies wholly on the screen and away from pending text (nearly every path segment
  // of a run) is walked in the frame directly: one store per pixel and no test.
  if (pattern == 0xFFFF && !crossesText && std::min(ax, bx) >= 0 && std::max(ax, bx) <= maxX &&
      std::min(ay, by) >= 0 && std::max(ay, by) <= maxY) {
    std::uint8_t* const start =
        pixels + static_cast<std::ptrdiff_t>(ay) * width + static_cast<std::ptrdiff_t>(ax);
    const std::int64_t majorExtent = wide ? bx - ax : ay - by;
    const std::int64_t minorExtent = wide ? by - ay : bx - ax;
    if (minorExtent == 0) {
      if (wide) {
        std::memset(start, ink, static_cast<std::size_t>(majorExtent + 1));
      } else {
        DrawSolidColumn(start, ax, by, ay, ink);
      }
      return;
    }
    // The offset off the major axis at pixel n is round(n |minorExtent| / majorExtent), halves away
    // from zero: floor((2 n |minorExtent| + majorExtent) / (2 majorExtent)), found by a multiplication
    // (kReciprocals). The products for successive n differ by the same amount, so they are summed.
    const auto twiceMinor = static_cast<std::uint64_t>(2 * (minorExtent < 0 ? -minorExtent : minorExtent));
    const std::uint64_t reciprocal = kReciprocals[static_cast<std::size_t>(2 * majorExtent)];
    const std::uint64_t step = twiceMinor * reciprocal;
    const std::uint64_t scaled = static_cast<std::uint64_t>(majorExtent) * reciprocal;
    const auto count = static_cast<std::ptrdiff_t>(majorExtent) + 1;
    if (wide) {
      WalkWide(start, count, minorExtent > 0 ? width : -width, scaled, step, ink);
    } else if (minorExtent > 0) {
      WalkTall<1>(start, count, width, scaled, step, ink);
    } else {
      WalkTall<-1>(start, count, width, scaled, step, ink);
    }
    return;
  }

  // Otherwise the pixel n steps from the starting end lies round(n * minorExtent / majorExtent)
  // (halves away from zero) off the major axis. Only the part of the walk that lies on screen is
  // taken; the rounded offset is carried from pixel to pixel as a quotient and remainder, exactly.
  const auto walk = [&](std::int64_t major0, std::int64_t minor0, std::int64_t majorExtent,
                        std::int64_t minorExtent, std::int64_t first, std::int64_t last, auto&& put) {
    const std::int64_t step = minorExtent < 0 ? -1 : 1;
    const std::int64_t twiceMinor = 2 * (minorExtent < 0 ? -minorExtent : minorExtent);
    const std::int64_t twiceMajor = 2 * majorExtent;
    if (majorExtent == 0) {
      if (first <= 0 && last >= 0) put(major0, minor0, 0);
      return;
    }
    std::int64_t quotient = 0;
    std::int64_t remainder = majorExtent;
    if (first == 0) {
      // The walk starts at its end: offset 0, remainder majorExtent.
    } else if (first < kShortWalk && twiceMinor < kShortWalk && majorExtent < kShortWalk) {
      const std::int64_t start = first * twiceMinor + majorExtent;
      quotient = start / twiceMajor;
      remainder = start % twiceMajor;
    } else {
      const Wide start = Wide{first} * twiceMinor + majorExtent;
      quotient = static_cast<std::int64_t>(start / twiceMajor);
      remainder = static_cast<std::int64_t>(start % twiceMajor);
    }
    for (std::int64_t n = first; n <= last; ++n) {
      put(major0, minor0 + step * quotient, n);
      remainder += twiceMinor;
      if (remainder >= twiceMajor) {
        remainder -= twiceMajor;
        ++quotient;
      }
    }
  };
  const auto plot = [&](std::int64_t x, std::int64_t y, std::int64_t n) {
    if (y >= 0 && y <= maxY && x >= 0 && x <= maxX && PatternBit(pattern, n)) {
      if (crossesText) FlushCellAt(static_cast<int>(x), static_cast<int>(y));
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          ink;
    }
  };
  if (wide) {
    const std::int64_t first = std::max<std::int64_t>(ax, 0) - ax;
    const std::int64_t last = std::min(bx, maxX) - ax;
    walk(ax, ay, bx - ax, by - ay, first, last,
         [&](std::int64_t x0, std::int64_t y, std::int64_t n) { plot(x0 + n, y, n); });
  } else {
    const std::int64_t first = ay - std::min(ay, maxY);
    const std::int64_t last = ay - std::max<std::int64_t>(by, 0);
    walk(ay, ax, ay - by, bx - ax, first, last,
         [&](std::int64_t y0, std::int64_t x, std::int64_t n) { plot(x, y0 - n, n); });
  }
}

void Display::DrawSolidColumn(std::uint8_t* bottomPixel, std::int64_t column, std::int64_t top,
                              std::int64_t bottom, std::uint8_t ink) noexcept {
  // The entry flight of every electron goes down the same column from the same point, and nearly
  // straight flights go down the columns near it: rows of a column that all hold this colour since
  // nothing else was drawn are not drawn again.
  SolidRun& known = solidRuns_[static_cast<std::size_t>(column)];
  const bool current = known.generation == solidGeneration_;
  if (current && top >= known.top && bottom <= known.bottom) return;
  const auto width = static_cast<std::ptrdiff_t>(frame_.width);
  for (std::int64_t row = bottom; row >= top; --row, bottomPixel -= width) *bottomPixel = ink;
  if (current && top <= known.bottom + 1 && bottom + 1 >= known.top) {
    known.top = std::min(known.top, top);
    known.bottom = std::max(known.bottom, bottom);
  } else if (!current || bottom - top > known.bottom - known.top) {
    // Of two separate runs the longer one is kept.
    known = SolidRun{solidGeneration_, top, bottom};
  }
}

void Display::Point(double x, double y, int colour) noexcept {
  const double px = RoundedPixelX(x);
  const double py = RoundedPixelY(y);
  if (!(px >= 0 && px <= MaxX() && py >= 0 && py <= MaxY())) return;
  SetPixel(static_cast<int>(px), static_cast<int>(py), colour);
  ++revision_;
  work_ += kPointCost;
}

PixelBlock Display::GetBlock(double x1, double y1, double x2, double y2) const {
  const double px1 = core::NearestEven(PixelX(x1)), py1 = core::NearestEven(PixelY(y1));
  const double px2 = core::NearestEven(PixelX(x2)), py2 = core::NearestEven(PixelY(y2));
  PixelBlock block;
  FlushText();
  if (!std::isfinite(px1) || !std::isfinite(py1) || !std::isfinite(px2) || !std::isfinite(py2)) return block;
  const double left = std::max(std::min(px1, px2), 0.0);
  const double right = std::min(std::max(px1, px2), static_cast<double>(MaxX()));
  const double top = std::max(std::min(py1, py2), 0.0);
  const double bottom = std::min(std::max(py1, py2), static_cast<double>(MaxY()));
  if (left > right || top > bottom) return block;
  const int column0 = static_cast<int>(left), row0 = static_cast<int>(top);
  block.width = static_cast<int>(right) - column0 + 1;
  block.height = static_cast<int>(bottom) - row0 + 1;
  block.pixels.reserve(static_cast<std::size_t>(block.width) * block.height);
  for (int row = row0; row < row0 + block.height; ++row) {
    for (int column = column0; column < column0 + block.width; ++column) {
      block.pixels.push_back(frame_.pixels[static_cast<std::size_t>(row) * frame_.width + column]);
    }
  }
  return block;
}

void Display::PutBlock(double x, double y, const PixelBlock& block) {
  const double px = core::NearestEven(PixelX(x));
  const double py = core::NearestEven(PixelY(y));
  const bool wellFormed = block.width >= 0 && block.height >= 0 &&
                          block.pixels.size() >= static_cast<std::size_t>(block.width) * block.height;
  const bool fits =
      wellFormed && px >= 0 && py >= 0 && px + block.width - 1 <= MaxX() && py + block.height - 1 <= MaxY();
  if (!fits) throw PlatformError("the pixel block does not fit the screen at that position");
  FlushText();
  ForgetSolidRuns();
  const int column0 = static_cast<int>(px), row0 = static_cast<int>(py);
  for (int row = 0; row < block.height; ++row) {
    for (int column = 0; column < block.width; ++column) {
      const std::size_t at = static_cast<std::size_t>(row0 + row) * frame_.width + (column0 + column);
      frame_.pixels[at] = static_cast<std::uint8_t>(
          (frame_.pixels[at] ^ block.pixels[static_cast<std::size_t>(row) * block.width + column]) &
          (geometry_.colours - 1));
    }
  }
  ++revision_;
}

int Display::ReadPixel(int column, int row) const {
  if (column < 0 || row < 0 || column >= frame_.width || row >= frame_.height) return 0;
  if (anyPending_) FlushCellAt(column, row);
  return frame_.pixels[static_cast<std::size_t>(row) * frame_.width + column];
}

// --- Picture -------------------------------------------------------------------------------------

const Picture& Display::Frame() const {
  FlushText();
  return frame_;
}
std::uint64_t Display::Revision() const {
  return revision_;
}

}  // namespace emc::platform
