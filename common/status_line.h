// Text at fixed places of the run screens: the one-line message of the run screens and menus (the
// first 70 columns of text row 25), and text put at a row and column.
#pragma once

#include <string_view>

namespace emc::platform {
class Display;
}

namespace emc::common {

// Blanks columns 1..70 of row 25, then prints `text` from row 25, column 1, without a line end (the
// cursor stays behind the text). An empty text only clears the line.
void ShowStatusLine(platform::Display& display, std::string_view text);

// Prints `text` from (row, column) of the text grid, without a line end.
void PrintAt(platform::Display& display, int row, int column, std::string_view text);

}  // namespace emc::common
