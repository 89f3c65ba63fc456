/*
 * Lays out and paints a strip of buttons with the machine's state and a passing note beside them,
 * and finds which button lies under a point. ButtonSpan is the one source of the layout: drawing,
 * hit testing and the place of the state text all go through it, so what is drawn and what can be
 * clicked agree. A note is kept with the time it was set, and its strength is worked out from the
 * `now` passed to each drawing, so a fade shows only if the caller draws again.
 */
#include "platform/control_strip.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/fonts.h"
#include "platform/keyboard.h"

namespace emc::platform {
namespace {

// clang-format off
constexpr struct { StripButton button; std::string_view label; } kButtons[] = {
  {StripButton::Slower, "slower"}, {StripButton::Faster, "faster"}, {StripButton::Turbo, "turbo"},
  {StripButton::Pause, "pause"}, {StripButton::Step, "step"}, {StripButton::FullScreen, "full screen"},
  {StripButton::Capture, "capture"}, {StripButton::Record, "record"},
};
// clang-format on

constexpr int kMargin = 4;        // around the buttons, and between them
constexpr int kPadding = 8;       // left and right of a label inside its button
constexpr int kGlyphWidth = 8;    // the 8 x 8 font ...
constexpr int kGlyphHeight = 16;  // ... with every row drawn twice
constexpr int kButtonTop = kMargin;
constexpr int kButtonBottom = ControlStrip::kHeight - kMargin;  // exclusive

constexpr std::uint32_t kBackground = 0xFF1C1C1C;
constexpr std::uint32_t kButtonFace = 0xFF3A3A3A;
constexpr std::uint32_t kButtonLit = 0xFF8A5A00;  // pause while paused, record while recording
constexpr std::uint32_t kText = 0xFFE6E6E6;
constexpr std::uint32_t kStateText = 0xFFFFD27A;
constexpr std::uint32_t kNoteBox = 0xFF262626;

int TextWidth(std::string_view text) {
  return static_cast<int>(text.size()) * kGlyphWidth;
}

// Mixes each colour byte linearly and forces the top byte to FF. `strength` must stay within 0 to
// 1, or a byte could spill into its neighbour. Halfway from 0x1C (28) to 0xE6 (230) gives 129.
std::uint32_t Blend(std::uint32_t from, std::uint32_t to, double strength) {
  std::uint32_t result = 0xFF000000u;
  for (const int shift : {0, 8, 16}) {
    const double a = static_cast<double>((from >> shift) & 0xFFu);
    const double b = static_cast<double>((to >> shift) & 0xFFu);
    result |= static_cast<std::uint32_t>(std::lround(a + (b - a) * strength)) << shift;
  }
  return result;
}

// `right` and `bottom` are exclusive. The rectangle is cut to the image first, since the pixels
// are written without further checks.
void FillRect(ArgbImage& image, int left, int top, int right, int bottom, std::uint32_t colour) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, image.width);
  bottom = std::min(bottom, image.height);
  for (int y = top; y < bottom; ++y) {
    std::fill_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width + left,
                std::max(0, right - left), colour);
  }
}

// Draws `text` with its top left corner at (x, y), clipped at `right`.
void DrawText(ArgbImage& image, int x, int y, std::string_view text, std::uint32_t colour, int right) {
  right = std::min(right, image.width);
  for (const char c : text) {
    // Whole characters only: the first that would pass `right` ends the text. The left side is not
    // checked, so `x` must not be negative.
    if (x + kGlyphWidth > right) return;
    const std::uint8_t* glyph = Glyph8x8(static_cast<unsigned char>(c));
    for (int row = 0; row < kGlyphHeight; ++row) {
      const int py = y + row;
      if (py < 0 || py >= image.height) continue;
      // Rows 0 and 1 both show font byte 0, rows 14 and 15 byte 7; the highest bit is the leftmost
      // pixel.
      const std::uint8_t bits = glyph[row / 2];
      for (int column = 0; column < kGlyphWidth; ++column) {
        if ((bits & (0x80u >> column)) != 0)
          image.pixels[static_cast<std::size_t>(py) * image.width + x + column] = colour;
      }
    }
    x += kGlyphWidth;
  }
}

// A pause takes the place of the speed in the text, while a recording is added to either.
std::string StateText(const MachineState& state) {
  std::string text = state.paused ? "paused" : state.speed.max ? "max" : "speed " + SpeedName(state.speed);
  if (state.recording) text += "  rec";
  return text;
}

// The right edge of the last button.
int ButtonsRight() {
  int left = 0;
  int right = 0;
  ControlStrip::ButtonSpan(std::prev(std::end(kButtons))->button, left, right);
  return right;
}

}  // namespace

// With no default case, a compiler can warn when a new button has no key here. None gives 0.
int StripButtonKey(StripButton button) {
  switch (button) {
    case StripButton::Slower:
      return keys::kCtrlF11;
    case StripButton::Faster:
      return keys::kCtrlF12;
    case StripButton::Turbo:
      return keys::kAltF12;
    case StripButton::Pause:
      return keys::kPause;
    case StripButton::Step:
      return ' ';
    case StripButton::FullScreen:
      return keys::kAltEnter;
    case StripButton::Capture:
      return keys::kCtrlF5;
    case StripButton::Record:
      return keys::kCtrlF7;
    case StripButton::None:
      break;
  }
  return 0;
}

void ControlStrip::SetNote(std::string note, TimePoint now) {
  note_ = std::move(note);
  noteAt_ = now;
}

// The view points into `note_`, so it must not be used after the next SetNote. Strength is 1 until
// kNoteShown has passed, then falls in a straight line, 0.5 halfway through kNoteFade. With
// nothing to show it is 0, also when `now` lies before the note was set.
std::string_view ControlStrip::Note(TimePoint now, double& strength) const {
  strength = 0.0;
  if (note_.empty() || now < noteAt_) return {};
  const auto age = now - noteAt_;
  if (age >= kNoteShown + kNoteFade) return {};
  strength = age <= kNoteShown ? 1.0
                               : 1.0 - std::chrono::duration<double>(age - kNoteShown).count() /
                                           std::chrono::duration<double>(kNoteFade).count();
  return note_;
}

// Adds up widths in table order: "slower" is 6 * 8 + 2 * 8 = 64 wide and spans 4 to 68, so
// "faster" starts at 72. A button not in the table gets the empty span 0, 0.
void ControlStrip::ButtonSpan(StripButton button, int& left, int& right) {
  int x = kMargin;
  for (const auto& entry : kButtons) {
    const int width = TextWidth(entry.label) + 2 * kPadding;
    if (entry.button == button) {
      left = x;
      right = x + width;
      return;
    }
    x += width + kMargin;
  }
  left = right = 0;
}

StripButton ControlStrip::ButtonAt(int x, int y, int width) {
  if (y < kButtonTop || y >= kButtonBottom || x < 0 || x >= width) return StripButton::None;
  for (const auto& entry : kButtons) {
    int left = 0;
    int right = 0;
    ButtonSpan(entry.button, left, right);
    // The gaps between buttons belong to none of them, and a button that Draw leaves out for lack
    // of width cannot be hit either.
    if (x >= left && x < right && right <= width) return entry.button;
  }
  return StripButton::None;
}

ArgbImage ControlStrip::Draw(int width, TimePoint now) const {
  ArgbImage image{std::max(width, 1), kHeight, {}};
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, kBackground);
  const int textTop = kButtonTop + (kButtonBottom - kButtonTop - kGlyphHeight) / 2;
  for (const auto& entry : kButtons) {
    int left = 0;
    int right = 0;
    ButtonSpan(entry.button, left, right);
    if (right > image.width) break;  // a window too narrow shows the buttons that fit
    const bool lit = (entry.button == StripButton::Pause && state_.paused) ||
                     (entry.button == StripButton::Record && state_.recording);
    FillRect(image, left, kButtonTop, right, kButtonBottom, lit ? kButtonLit : kButtonFace);
    DrawText(image, left + kPadding, textTop, entry.label, kText, right);
  }
  // Placed after the full row even if some buttons did not fit; DrawText then finds no room and
  // draws nothing.
  int x = ButtonsRight() + 3 * kMargin;
  const std::string state = StateText(state_);
  DrawText(image, x, textTop, state, kStateText, image.width);
  x += TextWidth(state) + 4 * kMargin;
  double strength = 0.0;
  const std::string_view note = Note(now, strength);
  if (!note.empty()) DrawText(image, x, textTop, note, Blend(kBackground, kText, strength), image.width);
  return image;
}

ArgbImage ControlStrip::DrawNote(int maxWidth, TimePoint now) const {
  double strength = 0.0;
  const std::string_view note = Note(now, strength);
  // Characters per line: a `maxWidth` of 176 gives (176 - 16) / 8 = 20. Below 1 there is no box at
  // all, which also keeps the loop below from cutting empty pieces for ever.
  const int perLine = (maxWidth - 2 * kPadding) / kGlyphWidth;
  if (note.empty() || perLine < 1) return {};
  // Broken into lines that fit, after a blank or a '/' where one is near the end of a line.
  std::vector<std::string_view> lines;
  for (std::string_view rest = note; !rest.empty();) {
    std::size_t cut = std::min(rest.size(), static_cast<std::size_t>(perLine));
    if (cut < rest.size()) {
      const std::size_t soft = rest.substr(0, cut).find_last_of(" /");
      // The blank or '/' stays at the end of its line. With 20 characters a break at index 9 or
      // later is taken; an earlier one would leave the line under half full, so the text is cut at
      // 20 instead.
      if (soft != std::string_view::npos && soft + 1 >= cut / 2) cut = soft + 1;
    }
    lines.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut);
  }
  std::size_t longest = 0;
  for (const std::string_view line : lines) longest = std::max(longest, line.size());
  ArgbImage image{static_cast<int>(longest) * kGlyphWidth + 2 * kPadding,
                  static_cast<int>(lines.size()) * kGlyphHeight + 2 * kMargin,
                  {}};
  // Box and text both fade towards black here, not towards the strip's background as in Draw.
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height,
                      Blend(0xFF000000u, kNoteBox, strength));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The limit lies one character beyond the longest line's end, so no line is clipped.
    DrawText(image, kPadding, kMargin + static_cast<int>(i) * kGlyphHeight, lines[i],
             Blend(0xFF000000u, kText, strength), image.width - kPadding + kGlyphWidth);
  }
  return image;
}

}  // namespace emc::platform
