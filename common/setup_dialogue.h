// The set-up dialogue both programs share: build stamp, intro screen, material and conditions.
//
// Call order at every simulation (after the program has opened the 80 x 25 text mode and cleared it):
// ShowIntro, EnterMaterial, EnterConditions. ShowBuildStamp runs once, before the F10 trap is armed.
// All output is sequential printing on the text screen (no cursor positioning); every entry is one
// line read with the keyboard's line input, read by the rules of common/entry.h.
#pragma once

#include "models/records.h"
#include "platform/machine.h"

namespace emc::common {

// When the command-line tail (leading blanks dropped) is exactly "?": two empty lines, the program's
// build stamp, two empty lines, then waits for one key and discards it. Any other tail shows nothing.
// Call before arming the F10 trap, so that F10 here only releases the wait.
void ShowBuildStamp(platform::Machine& machine, models::Program program);

// The 14 intro lines from the cursor (row 1 of a cleared screen); the last is empty, so the next
// question appears on row 15.
void ShowIntro(platform::Display& display, models::Program program);

// The material dialogue: a symbol looked up in the element table (echoing Z, A and density), or the
// three values typed in with the symbol "User". Ends with one empty line. Z is held to 1..32767,
// A to at least 1, the density above 0; other entries repeat the prompt.
models::Material EnterMaterial(platform::Display& display, platform::Keyboard& keyboard);

// The beam and specimen conditions. bulksim: 0 < E0 <= 40 keV and 0 <= tilt <= 90 degrees, each
// rejection with its range message; ends with an empty line and "CALCULATING RANGE" left open for the
// model set-up's progress marks. filmsim: E0 > 0 keV and thickness > 0 Angstrom, asked again silently.
models::RunConditions EnterConditions(platform::Display& display, platform::Keyboard& keyboard,
                                      models::Program program);

}  // namespace emc::common
