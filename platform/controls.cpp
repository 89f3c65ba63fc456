/*
 * Turns machine keys into changes of pace, pause, captures and recordings, and reports the outcome
 * to the backend as a title, a state and short notes. Handle is the entry for keys. Tick, called
 * repeatedly between keys, feeds the running recording from the display and the clock. The pacer,
 * the pause flag and the recording are the shared state, and ShowTitle republishes all three after
 * a change.
 */
#include "platform/controls.h"

#include <filesystem>
#include <iostream>
#include <utility>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/keyboard.h"

namespace emc::platform {

// A range test, so the machine key codes must stay contiguous, with kPause lowest and kCtrlF7
// highest.
bool IsMachineKey(int key) {
  return key >= keys::kPause && key <= keys::kCtrlF7;
}

std::string MachineTitle(const std::string& program, Speed speed, bool paused) {
  const char* dash = " \u2014 ";
  // Paused wins over the speed: a paused program at max reads "paused", not "max".
  if (paused) return program + dash + "paused";
  if (speed.max) return program + dash + "max";
  return program + dash + "speed " + SpeedName(speed);
}

MachineControls::MachineControls(std::string program, Speed speed, Backend& backend, const Display& display,
                                 const Clock& clock, std::string captureDir)
    : program_(std::move(program)),
      backend_(backend),
      display_(display),
      clock_(clock),
      captureDir_(std::move(captureDir)),
      pacer_(speed) {
  // When the start is already at max, beforeTurbo_ keeps its default Level(0), so the first
  // kAltF12 drops to that level.
  if (!speed.max) beforeTurbo_ = speed;
  ShowTitle();
}

MachineControls::~MachineControls() {
  // Reads the display and the clock, held by reference, so both must outlive this object, as must
  // the backend.
  FinishRecording();
}

void MachineControls::Problem(const std::string& line) {
  // Never cleared again: one failure marks the whole run.
  outputLost_ = true;
  std::cerr << program_ << ": " << OneLine(line) << '\n';
  backend_.Notify(line);
}

void MachineControls::Capture() {
  const std::string path = WriteCapture(display_, captureDir_, program_);
  if (path.empty()) {
    Problem("cannot write a screen capture into " + captureDir_);
  } else {
    backend_.Notify("captured " + path);
  }
}

void MachineControls::StartRecording() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing; a directory that could not be made
  // shows up below, when the file cannot be started.
  std::filesystem::create_directories(captureDir_, ignored);
  const std::string path = NextFreeFile(captureDir_, program_, ".gif");
  if (path.empty() || !recording_.Start(path, display_.Frame(), clock_.ElapsedSeconds())) {
    Problem("cannot write a recording into " + captureDir_);
  } else {
    backend_.Notify("recording " + path);
  }
}

void MachineControls::FinishRecording() {
  // Makes repeated calls harmless, as when the program's end finishes the recording and the
  // destructor follows.
  if (!recording_.Active()) return;
  // The frames due by now first (a delay that passed at once is held for its time).
  const double now = clock_.ElapsedSeconds();
  bool ok = true;
  if (now >= recording_.NextFrameSeconds()) {
    ok = recording_.Advance(display_.Frame(), now) != GifRecording::Step::Failed;
  }
  // Advance can itself end the recording, and then there is nothing left to finish.
  if (!recording_.Active()) {
    if (!ok)
      Problem("the recording " + recording_.Path() + " could not be written to its end; it was not kept");
    return;  // failed, or the picture changed size: what was recorded is kept
  }
  if (recording_.Finish(display_.Frame())) {
    backend_.Notify("recorded " + recording_.Path());
  } else {
    Problem("the recording " + recording_.Path() + " could not be written to its end; it was not kept");
  }
}

void MachineControls::Tick() {
  if (!recording_.Active()) return;
  const double now = clock_.ElapsedSeconds();
  // Leaves before Frame(), which draws pending text into the picture, so frequent calls stay
  // cheap.
  if (now < recording_.NextFrameSeconds()) return;
  const Picture& picture = display_.Frame();
  switch (recording_.Advance(picture, now)) {
    case GifRecording::Step::Recorded:
      return;
    case GifRecording::Step::OtherSize:  // another mode goes on in a file of its own
      StartRecording();
      break;
    case GifRecording::Step::Failed:  // a disk full: the recording stops, and nothing of it is kept
      Problem("the recording " + recording_.Path() + " could not be written to its end; it was not kept");
      break;
  }
  // Reached only when the recording stopped or was restarted, since a plain recorded frame returns
  // above.
  ShowTitle();
}

void MachineControls::ShowTitle() {
  backend_.SetTitle(Title());
  backend_.ShowState(MachineState{pacer_.GetSpeed(), paused_, recording_.Active()});
}

void MachineControls::Handle(int key) {
  // The state before the key, compared after the switch to decide which note is due.
  const Speed speed = pacer_.GetSpeed();
  const bool wasPaused = paused_;
  const Display& display = display_;
  switch (key) {
    case keys::kPause:
      paused_ = !paused_;
      // The time spent paused is not made up by running faster afterwards.
      if (!paused_) pacer_.Rebase(display.Work());
      break;
    case keys::kCtrlF12:
      pacer_.SetSpeed(speed.Faster(), display.Work());
      break;
    case keys::kCtrlF11:
      pacer_.SetSpeed(speed.Slower(), display.Work());
      break;
    case keys::kAltF12:
      // A toggle: from speed 1 the first press stores 1 and goes to max, and the next press
      // returns to 1.
      if (speed.max) {
        pacer_.SetSpeed(beforeTurbo_, display.Work());
      } else {
        beforeTurbo_ = speed;
        pacer_.SetSpeed(Speed::Max(), display.Work());
      }
      break;
    case keys::kAltEnter:
      backend_.ToggleFullScreen();
      break;
    case keys::kCtrlF5:
      Capture();
      break;
    case keys::kCtrlF7:
      if (recording_.Active()) {
        FinishRecording();
      } else {
        StartRecording();
      }
      break;
    default:
      break;
  }
  // Notes follow real changes, so a speed key that leaves the speed as it was says nothing.
  if (paused_ != wasPaused) {
    backend_.Notify(paused_ ? "paused" : "running");
  } else if (!(pacer_.GetSpeed() == speed)) {
    backend_.Notify(pacer_.GetSpeed().max ? "speed max" : "speed " + SpeedName(pacer_.GetSpeed()));
  }
  ShowTitle();
}

}  // namespace emc::platform
