// The operations of one lane-step of the fast walks, without the walk around them: the sines, cosines,
// logarithms (libmvec's four-lane functions), divisions and square roots that a step of the bulk or the
// film walk takes, on independent data, so that only their throughput counts. bench/walk_ratio.sh sets
// the walks' time per lane-step against it: the limit of the same formulas at that vector width.
#pragma once

#include <cstddef>

namespace emc::bench {

// The operations of `steps` lane-steps of the bulk walk (1 sine, 1 cosine, 7 divisions, 3 square roots
// a lane) or of the film walk (2 logarithms, 1 sine, 1 cosine, 11 divisions, 3 square roots), 4 or 8
// lanes at a time; returns a sum of the results, so that none is left out.
double BulkStepOperations4(std::size_t steps);
double FilmStepOperations4(std::size_t steps);
double BulkStepOperations8(std::size_t steps);
double FilmStepOperations8(std::size_t steps);

}  // namespace emc::bench
