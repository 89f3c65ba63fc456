// The strip of machine controls the window shows below the emulated screen, and the status notes.
//
// The strip holds the buttons of the machine keys (the same as the web page's: slower, faster, turbo,
// pause, step, full screen, capture, and record), the machine's state ("speed 1", "max", "paused",
// "rec") and the latest note ("captured capture/bulksim-003.png"), which fades after a few seconds. It
// is drawn into a picture of its own, never into the program's screen, so snapshots, captures and
// recordings stay exactly the program's. Pure layout and pixels: the window backend presents them
// and turns a click or a tap into the button's machine key.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"

namespace emc::platform {

enum class StripButton { None, Slower, Faster, Turbo, Pause, Step, FullScreen, Capture, Record };

// The key a button presses: a machine key (keyboard.h), or a blank for Step (a step is a blank typed
// while the machine is paused); 0 for None.
int StripButtonKey(StripButton button);

// A note's life: shown fully for kNoteShown, then fading out over kNoteFade.
inline constexpr std::chrono::milliseconds kNoteShown{3000};
inline constexpr std::chrono::milliseconds kNoteFade{1000};

// An ARGB picture (0xAARRGGBB, alpha always 0xFF).
struct ArgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

class ControlStrip {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Height of the strip in window pixels; its text is the 8 x 8 font drawn twice as tall.
  static constexpr int kHeight = 32;

  void SetState(const MachineState& state) { state_ = state; }
  const MachineState& State() const { return state_; }
  void SetNote(std::string note, TimePoint now);
  // The note shown at `now` and its strength (1 fully shown, falling to 0 as it fades), empty when
  // no note is shown.
  std::string_view Note(TimePoint now, double& strength) const;

  // The button under (x, y), in pixels of a strip `width` wide from its top left corner.
  static StripButton ButtonAt(int x, int y, int width);
  // The left and right edges of a button on the strip (for the window tests' clicks).
  static void ButtonSpan(StripButton button, int& left, int& right);

  // The strip at `now`, `width` window pixels wide.
  ArgbImage Draw(int width, TimePoint now) const;
  // A status note alone (full screen: drawn in a black bar), at most `maxWidth` wide; empty (width
  // 0) when no note is shown.
  ArgbImage DrawNote(int maxWidth, TimePoint now) const;

 private:
  MachineState state_;
  std::string note_;
  TimePoint noteAt_{};
};

}  // namespace emc::platform
