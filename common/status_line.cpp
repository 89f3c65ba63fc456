/*
 * Overprints 70 blanks before each message, so that a shorter text leaves no tail of a longer one.
 */
#include "common/status_line.h"

#include <string>

#include "platform/display.h"

namespace emc::common {

void ShowStatusLine(platform::Display& display, std::string_view text) {
  display.Locate(25, 1);
  display.Print(std::string(70, ' '));
  display.Locate(25, 1);
  display.Print(text);
}

}  // namespace emc::common
