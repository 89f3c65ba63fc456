// The controls a PC emulator adds to the machine it runs: speed, pause and step, full screen,
// screen captures and recordings. They act on machine keys (keyboard.h, keys::kPause and after),
// which the keyboard hands here from every source (window, browser, key script) and which never
// reach the program.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pace.h"

namespace emc::platform {

class Backend;
class Clock;
class Display;

// Whether `key` is one of the machine keys (keys::kPause ... keys::kCtrlF7).
bool IsMachineKey(int key);

// The window title for a program in a state: "bulksim — speed 1", "bulksim — max",
// "bulksim — paused".
std::string MachineTitle(const std::string& program, Speed speed, bool paused);

class MachineControls {
 public:
  // `program` names the window; `speed` is the starting pace.
  MachineControls(std::string program, Speed speed, Backend& backend);

  Pacer& GetPacer() { return pacer_; }
  Speed GetSpeed() const { return pacer_.GetSpeed(); }
  bool Paused() const { return paused_; }
  std::string Title() const { return MachineTitle(program_, pacer_.GetSpeed(), paused_); }

  // Acts on a machine key. `display` is the screen (captures; its work count re-bases the pace).
  void Handle(int key, const Display& display);

 private:
  void ShowTitle();

  std::string program_;
  Backend& backend_;
  Pacer pacer_;
  Speed beforeTurbo_ = Speed::Level(0);
  bool paused_ = false;
};

}  // namespace emc::platform
