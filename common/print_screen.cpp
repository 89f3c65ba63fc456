#include "common/print_screen.h"

#include <string>

#include "common/status_line.h"
#include "platform/keyboard.h"

namespace emc::common {
namespace {

constexpr int kStatusRow = 25;
constexpr std::size_t kStatusWidth = 70;
// Long enough to be read, short enough not to stall a run that is waiting on the menu.
constexpr int kMessageSeconds = 2;

}  // namespace

void ShowPrinterMessage(platform::Machine& machine, std::string_view text) {
  const std::string before = machine.display.TextRow(kStatusRow).substr(0, kStatusWidth);
  ShowStatusLine(machine.display, text);
  machine.clock.Pause(kMessageSeconds);
  ShowStatusLine(machine.display, before);
}

void SystemPrintScreen(platform::Machine& machine) {
  if (machine.printScreen.PrintScreen(machine.display).empty()) {
    ShowPrinterMessage(machine, "PRINT SCREEN FAILED");
  }
}

void PrintScreen(platform::Machine& machine) {
  ShowStatusLine(machine.display, "");
  SystemPrintScreen(machine);
}

void PrintScreen(platform::Machine& machine, const std::function<void()>& internalRoutine) {
  ShowStatusLine(machine.display, "");
  ShowStatusLine(machine.display, "(S)ystem print screen  OR  (I)nternal routine");
  int choice = 0;
  // The choice is polled until it is S or I. WaitKey takes the same keys as a loop of reads without
  // waiting, but lets the window backend idle meanwhile.
  while (choice != 'S' && choice != 'I') choice = platform::UpperKey(machine.keyboard.WaitKey());
  ShowStatusLine(machine.display, "");
  if (choice == 'S') {
    SystemPrintScreen(machine);
  } else {
    internalRoutine();
  }
}

}  // namespace emc::common
