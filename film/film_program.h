// filmsim: electron transmission through a free-standing thin film, drawn live.
//
// One simulation: text screen and intro, material and conditions, the film model, the display set-up,
// the run screen with every flight drawn as it is computed until the user asks for the bar chart,
// the results screen with the exit-radius chart and the end menu (print, run another simulation,
// end). Only the display profile survives from one simulation to the next.
#pragma once

#include "platform/machine.h"

namespace emc::film {

// The whole program on `machine`; returns when the user ends it from the end menu.
void RunFilmSim(platform::Machine& machine);

}  // namespace emc::film
