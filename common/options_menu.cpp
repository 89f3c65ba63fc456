#include "common/options_menu.h"

#include "common/status_line.h"
#include "platform/keyboard.h"

namespace emc::common {

std::int16_t OptionsMenuKey(platform::Machine& machine, const PrintScreenAction& printScreen) {
  platform::Keyboard& keyboard = machine.keyboard;
  // ESC is compared as typed; a key that is not ESC is taken and dropped.
  if (keyboard.ReadKey() != platform::keys::kEscape) return 0;

  ShowStatusLine(machine.display, "(P)rint screen, (B)ar chart,  any other key to continue");
  const int choice = platform::UpperKey(keyboard.WaitKey());
  if (choice == 'B') return 1;
  if (choice == 'P' && printScreen) printScreen();
  ShowStatusLine(machine.display, "  push ESC for options");
  return 0;
}

}  // namespace emc::common
