// Text labels at any pixel position of a graphics screen, drawn from the 8 x 8 font.
//
// Both routines take world coordinates of the window in force, draw in device pixels and restore the
// window on return (as whole-number corners: every window of the programs has such corners). Each
// character cell is cleared to colour 0 before its glyph is drawn, so labels are opaque; pixels off
// the screen are cut. The text cursor is not moved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/display_profile.h"
#include "platform/display.h"

namespace emc::common {

// Draws `text` left to right, centred on the world point: cells 9 pixels wide (a blank column, then
// the glyph) and 8 high. With px, py the rounded pixel of the point and n characters, the text covers
// columns px - h .. px - h + 9n - 1 and rows py - 3 .. py + 4, where h = 9n / 2 rounded halves to even.
// Reads maxX and maxY of `profile`. An empty text draws nothing.
void DrawTextAt(platform::Display& display, const DisplayProfile& profile, std::int16_t worldX,
                std::int16_t worldY, std::int16_t colour, std::string_view text);

// Draws `text` turned a quarter turn counter-clockwise, reading upward, centred on the world point:
// cells 8 pixels wide and 9 high (the glyph, then a blank row below it), the first character lowest.
// The text covers columns px - 4 .. px + 3 and rows py + h - 9n + 1 .. py + h. An empty text draws
// nothing.
void DrawTextUp(platform::Display& display, const DisplayProfile& profile, std::int16_t worldX,
                std::int16_t worldY, std::int16_t colour, std::string_view text);

// `text` without its blanks and tabs: StripBlanks(" 5") == "5".
std::string StripBlanks(std::string_view text);

}  // namespace emc::common
