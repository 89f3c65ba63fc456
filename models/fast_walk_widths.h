// The fast walks of each width, behind FastWalkChunks (fast_walk.cpp), which calls them only where the
// processor has their instruction set. Each is defined in a file of its own built for that set.
#pragma once

#include "models/fast_walk.h"

namespace emc::common {

LaneZeros BulkLanesAvx2(const bulk::BulkModel& model, double tilt, const LaneChunks& chunks,
                        const LaneEnds<bulk::FastElectron>& electrons);
LaneZeros FilmLanesAvx2(const film::FilmModel& model, const RunConditions& conditions,
                        const LaneChunks& chunks, const LaneEnds<film::ElectronResult>& electrons);
LaneZeros BulkLanesAvx512(const bulk::BulkModel& model, double tilt, const LaneChunks& chunks,
                          const LaneEnds<bulk::FastElectron>& electrons);
LaneZeros FilmLanesAvx512(const film::FilmModel& model, const RunConditions& conditions,
                          const LaneChunks& chunks, const LaneEnds<film::ElectronResult>& electrons);

}  // namespace emc::common
