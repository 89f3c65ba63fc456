// The window's strip of machine controls: its buttons, their keys, the notes and their fading.
#include "platform/control_strip.h"

#include <chrono>

#include <gtest/gtest.h>

#include "platform/keyboard.h"

namespace emc::platform {
namespace {

using std::chrono::milliseconds;

TEST(ControlStrip, EachButtonPressesItsMachineKey) {
  // The middles the window test clicks, and the key each button presses.
  constexpr struct {
    StripButton button;
    int centre;
    int key;
  } kButtons[] = {
      {StripButton::Slower, 36, keys::kCtrlF11},
      {StripButton::Faster, 104, keys::kCtrlF12},
      {StripButton::Turbo, 168, keys::kAltF12},
      {StripButton::Pause, 228, keys::kPause},
      {StripButton::Step, 284, ' '},
      {StripButton::FullScreen, 364, keys::kAltEnter},
      {StripButton::Capture, 456, keys::kCtrlF5},
      {StripButton::Record, 528, keys::kCtrlF7},
  };
  for (const auto& b : kButtons) {
    EXPECT_EQ(ControlStrip::ButtonAt(b.centre, ControlStrip::kHeight / 2, 960), b.button) << b.centre;
    EXPECT_EQ(StripButtonKey(b.button), b.key) << b.centre;
  }
  // Between buttons, above and below them, and beyond a narrow window's edge: nothing.
  EXPECT_EQ(ControlStrip::ButtonAt(69, 16, 960), StripButton::None);
  EXPECT_EQ(ControlStrip::ButtonAt(104, 1, 960), StripButton::None);
  EXPECT_EQ(ControlStrip::ButtonAt(104, ControlStrip::kHeight - 1, 960), StripButton::None);
  EXPECT_EQ(ControlStrip::ButtonAt(528, 16, 500), StripButton::None);
  EXPECT_EQ(StripButtonKey(StripButton::None), 0);
}

TEST(ControlStrip, ANoteIsShownThenFadesAndGoes) {
  ControlStrip strip;
  const auto t0 = std::chrono::steady_clock::now();
  strip.SetNote("captured capture/bulksim-003.png", t0);
  double strength = 0.0;
  EXPECT_EQ(strip.Note(t0 + milliseconds(2900), strength), "captured capture/bulksim-003.png");
  EXPECT_EQ(strength, 1.0);
  EXPECT_FALSE(strip.Note(t0 + milliseconds(3500), strength).empty());
  EXPECT_GT(strength, 0.0);
  EXPECT_LT(strength, 1.0);
  EXPECT_TRUE(strip.Note(t0 + milliseconds(4001), strength).empty());
  EXPECT_EQ(strip.DrawNote(400, t0 + milliseconds(4001)).width, 0);
}

TEST(ControlStrip, ANoteInANarrowBarIsBrokenIntoLinesThatFit) {
  ControlStrip strip;
  const auto t0 = std::chrono::steady_clock::now();
  strip.SetNote("captured capture/bulksim-003.png", t0);
  const ArgbImage wide = strip.DrawNote(1000, t0);
  const ArgbImage narrow = strip.DrawNote(144, t0);
  EXPECT_LE(narrow.width, 144);
  EXPECT_GT(narrow.height, wide.height);
  // The strip is as wide as the window and lights the pause button while paused.
  strip.SetState(MachineState{Speed::Level(1), true, false});
  const ArgbImage paused = strip.Draw(960, t0);
  strip.SetState(MachineState{Speed::Level(1), false, false});
  const ArgbImage running = strip.Draw(960, t0);
  EXPECT_EQ(paused.width, 960);
  EXPECT_EQ(paused.height, ControlStrip::kHeight);
  EXPECT_NE(paused.At(202, 6), running.At(202, 6));
}

}  // namespace
}  // namespace emc::platform
