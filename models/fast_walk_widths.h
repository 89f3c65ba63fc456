// The fast walks of each width, behind FastWalkChunks (fast_walk.cpp), which calls them only where the
// processor has their instruction set. Each is defined in a file of its own built for that set.
#pragma once

#include "models/fast_walk.h"

namespace emc::models {

LaneZeros BulkLanesAvx2(const BulkModel& model, double tilt, const LaneChunks& chunks,
                        const LaneEnds<FastElectron>& electrons);
LaneZeros FilmLanesAvx2(const FilmModel& model, const RunConditions& conditions, const LaneChunks& chunks,
                        const LaneEnds<FastFilmEnd>& electrons);
LaneZeros BulkLanesAvx512(const BulkModel& model, double tilt, const LaneChunks& chunks,
                          const LaneEnds<FastElectron>& electrons);
LaneZeros FilmLanesAvx512(const FilmModel& model, const RunConditions& conditions, const LaneChunks& chunks,
                          const LaneEnds<FastFilmEnd>& electrons);

void FilmExitsAvx2(const FilmModel& model, const RunConditions& conditions, std::span<const FastFilmEnd> ends,
                   FilmExitLists& lists);
void FilmExitsAvx512(const FilmModel& model, const RunConditions& conditions,
                     std::span<const FastFilmEnd> ends, FilmExitLists& lists);

}  // namespace emc::models
