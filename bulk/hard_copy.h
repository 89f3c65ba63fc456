// bulksim's internal hard copy: the graphics screen as 8-dot bit-image bands for an Epson-compatible
// dot-matrix printer (ESC/P) on the first parallel port, one dot per pixel at 120 x 72 dots per inch.
//
// Stream: ESC "3" 24 (line spacing of eight dots, so bands touch); per band of 8 screen rows
// ESC "L" 192 3 (960 bit-image columns), 960 column bytes (byte i = screen column i, bit 7 = top row,
// a dot for every pixel whose colour is not 0), CR LF; after the last band ESC "3" 36. A key pressed
// during the copy ends it at the next band boundary with ESC CAN, ESC "3" 36, CR LF instead.
#pragma once

#include "common/display_profile.h"
#include "platform/machine.h"

namespace emc::bulk {

// Prints the screen of `profile` (columns 0..maxX, rows 0..maxY) on machine.printer, reading every
// pixel through the display's read-pixel service band by band, nothing cached; the printer is flushed
// after every band. A waiting key (read and dropped) aborts before the next band. A printer that is
// not selected or reports an I/O error, or stays busy for 20 seconds, gets "PRINTER NOT READY" on
// the status line for a moment and the copy is given up. Changes nothing on the screen.
void HardCopy(platform::Machine& machine, const common::DisplayProfile& profile);

// bulksim's PrintScreen: the choice between the system print screen and HardCopy
// (common::PrintScreen with HardCopy as the internal routine).
void PrintScreen(platform::Machine& machine, const common::DisplayProfile& profile);

}  // namespace emc::bulk
