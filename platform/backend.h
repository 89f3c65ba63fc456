// What presents the emulated screen and collects input: the SDL window, the web page's canvas or
// nothing (headless).
#pragma once

#include <string>

#include "platform/pace.h"

namespace emc::platform {

class Display;
class Keyboard;

// The machine's state as its controls show it (the window's strip of buttons).
struct MachineState {
  Speed speed = Speed::Level(0);
  bool paused = false;
  bool recording = false;
  bool operator==(const MachineState&) const = default;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Called at every keyboard test and during pauses: present the display if it changed and a frame
  // is due (at most 60 a second), and push the keys the user typed into `keyboard`. `waiting` is
  // true when the program is blocked on the keyboard, so the backend may sleep briefly instead of
  // spinning. Throws ProgramEnd when the user closed the window.
  virtual void Pump(const Display& display, Keyboard& keyboard, bool waiting) = 0;
  // True when Pump does nothing while the program runs (`waiting` false), or nothing that cannot wait
  // for a few hundred keyboard tests (the page's frames and yields), so the keyboard may leave out
  // those calls during a scripted {WAIT n}.
  virtual bool QuietWhileRunning() const { return false; }
  // Whether a fixed clock start (EMCSIM_CLOCK) makes the clock virtual, pauses taking no time: true
  // where a key script must give the same electrons on every run (headless, the web page), false
  // for the window, whose pauses are real.
  virtual bool VirtualClockWithStart() const { return false; }
  // Called once when the program has ended, by itself or through ProgramEnd, with its last screen.
  virtual void ProgramEnded(const Display& /*display*/) {}
  // Shows `title` (UTF-8) where the user sees which machine this is: the window's title bar.
  virtual void SetTitle(const std::string& /*title*/) {}
  // Switches between a window and the whole screen.
  virtual void ToggleFullScreen() {}
  // Whether the window shows its strip of machine controls (setting EMCSIM_CONTROLS); called once
  // before the program starts.
  virtual void SetControlsShown(bool /*shown*/) {}
  // The machine's state changed (speed, pause, recording); called with SetTitle.
  virtual void ShowState(const MachineState& /*state*/) {}
  // A short note for the user that something happened ("captured capture/bulksim-003.png", "speed 2",
  // "printed page 2"): shown for a few seconds beside the picture, never on it.
  virtual void Notify(const std::string& /*note*/) {}
};

// The backend of a headless run: no window, no input of its own.
class HeadlessBackend final : public Backend {
 public:
  void Pump(const Display&, Keyboard&, bool) override {}
  bool QuietWhileRunning() const override { return true; }
  bool VirtualClockWithStart() const override { return true; }
};

}  // namespace emc::platform
