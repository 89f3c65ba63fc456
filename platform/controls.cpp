#include "platform/controls.h"

#include <filesystem>
#include <iostream>
#include <utility>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keyboard.h"

namespace emc::platform {

bool IsMachineKey(int key) {
  return key >= keys::kPause && key <= keys::kCtrlF7;
}

std::string MachineTitle(const std::string& program, Speed speed, bool paused) {
  const char* dash = " \u2014 ";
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
  if (!speed.max) beforeTurbo_ = speed;
  ShowTitle();
}

MachineControls::~MachineControls() {
  recording_.Finish(display_.Frame());
}

void MachineControls::Capture() {
  if (WriteCapture(display_, captureDir_, program_).empty()) {
    std::cerr << program_ << ": cannot write a screen capture into " << captureDir_ << '\n';
  }
}

void MachineControls::StartRecording() {
  std::error_code ignored;
  std::filesystem::create_directories(captureDir_, ignored);
  const std::string path = NextFreeFile(captureDir_, program_, ".gif");
  if (path.empty() || !recording_.Start(path, display_.Frame(), clock_.ElapsedSeconds())) {
    std::cerr << program_ << ": cannot write a recording into " << captureDir_ << '\n';
  }
}

void MachineControls::Tick() {
  if (!recording_.Active()) return;
  const double now = clock_.ElapsedSeconds();
  if (now < recording_.NextFrameSeconds()) return;
  const Picture& picture = display_.Frame();
  // Another mode (another size) goes on in a file of its own.
  if (!recording_.Advance(picture, now)) StartRecording();
}

void MachineControls::ShowTitle() {
  backend_.SetTitle(Title());
}

void MachineControls::Handle(int key) {
  const Speed speed = pacer_.GetSpeed();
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
        recording_.Finish(display_.Frame());
      } else {
        StartRecording();
      }
      break;
    default:
      break;
  }
  ShowTitle();
}

}  // namespace emc::platform
