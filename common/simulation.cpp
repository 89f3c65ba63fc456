#include "common/simulation.h"

#include "common/display_select.h"
#include "common/status_line.h"
#include "core/rounding.h"
#include "platform/errors.h"

namespace emc::common {

std::uint32_t ClockSeed(const platform::Clock& clock) {
  return static_cast<std::uint32_t>(core::RoundToInt32(clock.TimeOfDay()));
}

void OpenTextScreen(platform::Display& display) {
  display.OpenMode(0);
  display.ClearScreen();
}

void OpenRunDisplay(platform::Machine& machine, DisplayProfile& profile, double x1, double y1, double x2,
                    double y2) {
  for (;;) {
    SelectDisplayMode(machine.display, machine.keyboard, profile, 1);
    if (profile.mode == 3) profile.mode = 2;
    try {
      machine.display.OpenMode(profile.mode);
      machine.display.SetWorldWindow(x1, y1, x2, y2);
      // A screen other than the profile's would be drawn garbled: refused like a mode that fails.
      if (FitProfileToScreen(profile, machine.display)) break;
    } catch (const platform::PlatformError&) {
    }
    profile.mode = 0;
  }
  machine.display.ClearScreen();
}

bool EndMenu(platform::Machine& machine, const std::function<void()>& printScreen) {
  constexpr const char* kMenu = "(P)rint screen, (R)un another simulation, (E)nd";
  ShowStatusLine(machine.display, kMenu);
  for (;;) {
    // Waiting for the key instead of polling in a loop looks the same and leaves the processor idle.
    switch (platform::UpperKey(machine.keyboard.WaitKey())) {
      case 'P':
        printScreen();
        ShowStatusLine(machine.display, kMenu);
        break;
      case 'E':
        machine.display.OpenMode(0);
        return false;
      case 'R':
        return true;
      default:
        break;
    }
  }
}

}  // namespace emc::common
