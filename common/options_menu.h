// The options menu that the run loops of both programs poll between simulation steps.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/keyboard.h"
#include "platform/machine.h"

namespace emc::common {

// What "P" in the options menu does: the program's own PrintScreen (print_screen.h or
// bulk/hard_copy.h). Build it once before the run loop; the poll only passes it on.
using PrintScreenAction = std::function<void()>;

// One poll of the options menu, to be called after every simulation step. With no key waiting it costs
// one key test and returns 0. A waiting key other than ESC is read and dropped (0). ESC pauses the run
// with "(P)rint screen, (B)ar chart,  any other key to continue" on the status line until a key comes:
// B (either case) returns 1 and leaves the menu text; P runs `printScreen` (when set); after P or any
// other key the hint "  push ESC for options" is put back and 0 returned. The poll is inline (it runs
// at every poll point of a run); the rest is OptionsMenuKey's.
std::int16_t OptionsMenuKey(platform::Machine& machine, const PrintScreenAction& printScreen);
inline std::int16_t OptionsMenu(platform::Machine& machine, const PrintScreenAction& printScreen) {
  if (!machine.keyboard.KeyWaiting()) return 0;
  return OptionsMenuKey(machine, printScreen);
}

}  // namespace emc::common
