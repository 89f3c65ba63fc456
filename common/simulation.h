// Pieces of one simulation that both programs share: the start of the cycle and the display set-up.
#pragma once

#include <cstdint>
#include <functional>

#include "common/display_profile.h"
#include "platform/machine.h"

namespace emc::common {

// The random seed of a simulation: the time of day in seconds since midnight, rounded to a whole
// number (halves to even). Two simulations started within the same rounded second get the same seed.
std::uint32_t ClockSeed(const platform::Clock& clock);

// The 80 x 25 text mode with a cleared screen and the cursor at the top left: the first step of every
// simulation.
void OpenTextScreen(platform::Display& display);

// Chooses and opens the run's graphics mode: SelectDisplayMode (which returns at once once a mode has
// been chosen), 3 stored as 2, then the mode opened and the world window (screen form, corners
// (x1, y1) and (x2, y2)) set. When the display refuses either, `mode` becomes 0 and the probe and the
// menu run again. Ends with a cleared screen.
void OpenRunDisplay(platform::Machine& machine, DisplayProfile& profile, double x1, double y1, double x2,
                    double y2);

// The end menu of a run: "P" prints the screen with `printScreen` and shows the menu again, "E"
// returns to text mode and gives false (the program ends), "R" gives true (another simulation).
// Keys are taken without waiting, in either case; any other key does nothing.
bool EndMenu(platform::Machine& machine, const std::function<void()>& printScreen);

}  // namespace emc::common
