// bulksim: electron backscattering from a thick, tiltable specimen, drawn live.
//
// One simulation: text screen and intro, material and conditions, the model set-up with its progress
// dots and range line, the display set-up, the run screen with every trajectory drawn as it is
// computed until the user asks for the bar chart, the results screen and the end menu (print, run
// another simulation, end). Only the display profile survives from one simulation to the next.
#pragma once

#include "platform/machine.h"

namespace emc::bulk {

// The whole program on `machine`; returns when the user ends it from the end menu.
void RunBulkSim(platform::Machine& machine);

}  // namespace emc::bulk
