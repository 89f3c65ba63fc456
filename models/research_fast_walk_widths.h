// The research walk of each width, behind ResearchWalkChunks (research_fast_walk.cpp), which calls them
// only where the processor has their instruction set. Each is defined in a file of its own built for it.
#pragma once

#include "models/research_fast_walk.h"

namespace emc::models {

LaneZeros ResearchLanesAvx2(const ResearchModel& model, const LaneChunks& chunks,
                            const LaneEnds<ResearchElectron>& electrons, const LaneDoses& doses);
LaneZeros ResearchLanesAvx512(const ResearchModel& model, const LaneChunks& chunks,
                              const LaneEnds<ResearchElectron>& electrons, const LaneDoses& doses);

}  // namespace emc::models
