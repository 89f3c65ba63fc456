// The research walk on several electrons at once (emcsim sample --fast): one electron per lane of a
// vector (4 lanes of AVX2, or 8 of AVX-512), each lane walking its own chunk with that chunk's own
// std::mt19937_64 stream, drawing exactly the numbers the exact walk (FollowResearchElectron) draws.
//
// The formulas are those of the exact walk, in its written order: the flight across the stretches of
// the stack, the loss, the cut-off, the choice of the atom, mu from the Mott curves (SampleMu), the
// rotation. The transcendental functions (ln, exp, sin, cos) come from glibc's four-lane vector library
// (libmvec), whose results lie within a few units in the last place of the scalar ones, so a path drifts
// from its exact twin at about 1e-13 relative and an electron ends otherwise only where one of its
// decisions (a boundary reached or not, the cut-off, the atom of a compound) sits that close to the
// line. Both widths give the same electrons bit for bit: the lanes never mix, every other operation is
// a correctly rounded IEEE one at either width, and the eight-lane walk takes its functions from the
// four-lane ones, one half of its vector at a time.
//
// What the lanes walk: every stack (compounds, layers and boundaries, substrates and free-standing
// films), tilt, beam spot, cut-off, the depth-dose curve, with the Mott tables. The analytic elastic
// models (Browning, screened Rutherford) keep their angular distributions as quantiles, which the lanes
// do not sample: their runs take the exact walk (ResearchLanesWalk is false for them). Paths (tracks)
// are always drawn by the exact walk.
#pragma once

#include <array>

#include "models/fast_walk.h"
#include "models/research_model.h"

namespace emc::models {

// The most elements of one material the lanes keep apart (a compound of more takes the exact walk).
inline constexpr int kMostLaneElements = 16;

// Whether the lanes walk `model`: its tables are the Mott tables (level curves on one energy grid) and
// no material has more than kMostLaneElements elements.
bool ResearchLanesWalk(const ResearchModel& model);

// Per lane, the depth-dose curve its chunk deposits into (nullptr: the deposits are not kept).
using LaneDoses = std::array<DepthDose*, kMaxFastLanes>;

// Walks the electrons of up to `lanes` chunks at once (4 or 8, at most FastLanesAvailable()) through
// `model` (ResearchLanesWalk(model) must hold): electrons[lane][i] receives the end of electron i of that
// lane's chunk, as FollowResearchElectron gives it, and doses[lane] its deposits. Each span holds at
// least the lane's electrons; the chunks beyond `lanes` must be empty. A lane whose engine drew a raw
// output whose uniform is 0 (which the exact walk draws again) is marked: its results and deposits are
// void and its chunk is to be run by the exact walk (into a fresh dose).
LaneZeros ResearchWalkChunks(int lanes, const ResearchModel& model, const LaneChunks& chunks,
                             const LaneEnds<ResearchElectron>& electrons, const LaneDoses& doses);

}  // namespace emc::models
