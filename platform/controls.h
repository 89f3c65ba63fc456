// The controls a PC emulator adds to the machine it runs: speed, pause and step, full screen,
// screen captures and recordings. They act on machine keys (keyboard.h, keys::kPause and after),
// which the keyboard hands here from every source (window, browser, key script) and which never
// reach the program.
#pragma once

#include <cstdint>
#include <string>

#include "platform/capture.h"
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
  // `program` names the window and the capture files; `speed` is the starting pace; captures and
  // recordings go into `captureDir` (made when missing).
  MachineControls(std::string program, Speed speed, Backend& backend, const Display& display,
                  const Clock& clock, std::string captureDir = "capture");
  // A recording still running is finished with the screen as it is.
  ~MachineControls();
  MachineControls(const MachineControls&) = delete;
  MachineControls& operator=(const MachineControls&) = delete;

  Pacer& GetPacer() { return pacer_; }
  Speed GetSpeed() const { return pacer_.GetSpeed(); }
  bool Paused() const { return paused_; }
  std::string Title() const { return MachineTitle(program_, pacer_.GetSpeed(), paused_); }

  // Acts on a machine key.
  void Handle(int key);

  bool Recording() const { return recording_.Active(); }
  // Adds the recording's frames that are due by the clock (call often while recording).
  void Tick();
  // Finishes a recording still running with the screen as it is (at the program's end).
  void FinishRecording();
  // Whether a capture or a recording could not be written (each was told in one line), so that the
  // program's end can say it failed.
  bool OutputLost() const { return outputLost_; }

 private:
  void ShowTitle();
  void Capture();
  void StartRecording();
  // A failure the user must hear of: one line on stderr and a note.
  void Problem(const std::string& line);

  std::string program_;
  Backend& backend_;
  const Display& display_;
  const Clock& clock_;
  std::string captureDir_;
  GifRecording recording_;
  Pacer pacer_;
  Speed beforeTurbo_ = Speed::Level(0);
  bool paused_ = false;
  bool outputLost_ = false;
};

}  // namespace emc::platform
