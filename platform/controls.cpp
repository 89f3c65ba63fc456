#include "platform/controls.h"

#include <utility>

#include "platform/backend.h"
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

MachineControls::MachineControls(std::string program, Speed speed, Backend& backend)
    : program_(std::move(program)), backend_(backend), pacer_(speed) {
  if (!speed.max) beforeTurbo_ = speed;
  ShowTitle();
}

void MachineControls::ShowTitle() {
  backend_.SetTitle(Title());
}

void MachineControls::Handle(int key, const Display& display) {
  const Speed speed = pacer_.GetSpeed();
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
    default:
      break;
  }
  ShowTitle();
}

}  // namespace emc::platform
