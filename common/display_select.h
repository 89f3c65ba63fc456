// Choice of the graphics mode: probe the display, offer the menu, fill the DisplayProfile.
#pragma once

#include <cstdint>

#include "common/display_profile.h"
#include "platform/display.h"
#include "platform/keyboard.h"

namespace emc::common {

// Fills `profile` for the graphics mode of the runs. Returns at once, changing nothing, when
// `profile.mode` is not 0 (a mode was chosen in an earlier simulation). Otherwise probes the display
// (opens 0, 2, 8, 9, 11, 12 until one fails; mode 2 on a 720 x 348 screen counts as 3; mode 10 is
// tried when nothing of 9 or better opened), leaving the display in the last mode that opened. With
// `askUser` == 1 it then lists the modes from the cursor and reads the reply as a numeric entry
// (rounded halves to even; a reply above 1 replaces the detected mode). A listed mode fills
// traceColour, scaleColour, maxX and maxY and returns; any other mode (nothing detected, or a reply
// that is not listed or does not fit 16 bits) shows the unsupported-display screen in text mode 0,
// waits for a key and ends the program (throws platform::ProgramEnd{0}).
// A listed mode the display cannot open is accepted here; the caller's open then fails, and the
// caller sets `mode` to 0 and calls again.
void SelectDisplayMode(platform::Display& display, platform::Keyboard& keyboard, DisplayProfile& profile,
                       std::int16_t askUser);

// Whether the screen just opened for `profile` (its mode already turned from 3 into 2) is the one the
// profile describes, maxX + 1 by maxY + 1 pixels. A reply of 3 opens the 640 x 200 screen on any
// adapter but the 720 x 348 one, and a reply of 2 opens the 720 x 348 screen on that adapter, so a
// reply alone does not decide the screen. On a 720 x 348 screen a profile of mode 2 takes the values of
// mode 3 (that screen is what mode 2 means there) and true is returned; any other disagreement gives
// false, and the caller refuses the mode as it refuses one that does not open.
bool FitProfileToScreen(DisplayProfile& profile, const platform::Display& display);

}  // namespace emc::common
