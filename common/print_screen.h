// Printing the screen from the menus: the system print-screen service and the print choice.
//
// Both programs print from the options menu during a run and from their end menu. filmsim hands the
// screen straight to the system print-screen service; bulksim first asks whether to use that service
// or its internal bit-image routine (bulk/hard_copy.h). The caller restores its own status line
// afterwards.
#pragma once

#include <functional>
#include <string_view>

#include "platform/machine.h"

namespace emc::common {

// The system print screen: hands the screen as it is to the machine's print-screen service. When the
// service cannot write its picture, "PRINT SCREEN FAILED" is shown briefly (ShowPrinterMessage);
// a copy that was written shows nothing.
void SystemPrintScreen(platform::Machine& machine);

// filmsim's print: blanks the status line, then SystemPrintScreen.
void PrintScreen(platform::Machine& machine);

// bulksim's print: offers "(S)ystem print screen  OR  (I)nternal routine" on the status line, waits
// for S or I in either case (every other key is dropped; there is no way out but these two), blanks
// the status line and runs SystemPrintScreen or `internalRoutine`.
void PrintScreen(platform::Machine& machine, const std::function<void()>& internalRoutine);

// Shows a printing problem on the status line for 2 seconds, then puts back the first 70 columns of
// text row 25 as they were, so the screen is left as it was found.
void ShowPrinterMessage(platform::Machine& machine, std::string_view text);

}  // namespace emc::common
