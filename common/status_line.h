// Text at fixed places of the run screens: the one-line message of the run screens and menus (the
// first 70 columns of text row 25), and text put at a row and column.
#pragma once

#include <string_view>

#include "platform/display.h"

namespace emc::common {

// Blanks columns 1..70 of row 25, then prints `text` from row 25, column 1, without a line end (the
// cursor stays behind the text). An empty text only clears the line.
void ShowStatusLine(platform::Display& display, std::string_view text);

// Prints `text` from (row, column) of the text grid, without a line end. Cannot fail (noexcept, as
// the display's Locate and Print): the counters and readouts of a run go through it after every
// electron, and in the browser build a call that might throw costs a trip out of the program.
inline void PrintAt(platform::Display& display, int row, int column, std::string_view text) noexcept {
  display.PrintAt(row, column, text);
}

}  // namespace emc::common
