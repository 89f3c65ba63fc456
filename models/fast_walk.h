// The fast walks of emcsim: the bulk and film models on several electrons at once, one per lane of a
// vector (4 lanes of AVX2, or 8 of AVX-512), each lane walking its own chunk with that chunk's own
// std::mt19937_64 stream.
//
// The formulas are those of the exact walks, in their written order, with two exact identities of real
// numbers: u^0.5 as sqrt(u) and cos(arctan(q)) as 1 / (1 + q^2)^0.5. The transcendental functions come
// from glibc's vector library (libmvec), whose results lie within a few units in the last place of the
// scalar ones, so a trajectory drifts from its exact twin at about 1e-12 relative and an electron's
// outcome changes only where its exact path grazes a surface row (none in 10^7 electrons of realistic
// runs). Film electrons below J / 1.166, which end when a flight no longer lowers their energy, end
// alike only in distribution: the last bits of the logarithms decide which flight that is.
//
// Both widths give the same electrons, bit for bit: the lanes never mix, every operation but the
// transcendental functions is a correctly rounded IEEE one at either width, and the eight-lane walk
// takes its sines, cosines and logarithms from the same four-lane libmvec functions, one half of its
// vector at a time (libmvec's eight-lane functions are not promised to give their bits).
//
// Only this interface and the choice of width are compiled for every x86-64; each width's walk sits in
// a file of its own built for its instruction set, and is called only where FastLanesAvailable() allows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "models/bulk_model.h"
#include "models/film_model.h"
#include "models/records.h"

namespace emc::models {

// The widest fast walk: arrays of lanes are this long, and a walk of fewer lanes leaves the rest idle.
inline constexpr int kMaxFastLanes = 8;

// The lanes of the widest fast walk this processor runs: 8 with AVX-512F, DQ and VL (and AVX2 and FMA,
// which glibc's four-lane vector functions use), 4 with AVX2 and FMA alone, 0 without.
int FastLanesAvailable();

// Whether this processor runs the fast walks at all.
inline bool FastWalkAvailable() {
  return FastLanesAvailable() > 0;
}

// One lane's chunk: the seed of its engine and its electrons (0 for a lane left idle).
struct LaneChunk {
  std::uint64_t seed = 0;
  std::uint32_t electrons = 0;
};

using LaneChunks = std::array<LaneChunk, kMaxFastLanes>;
// Per lane, whether its engine drew a raw output whose uniform is 0 (which the exact walk draws again):
// that lane's results are then void and its chunk is to be run by the exact walk.
using LaneZeros = std::array<bool, kMaxFastLanes>;
template <class End>
using LaneEnds = std::array<std::span<End>, kMaxFastLanes>;

// The lane engines, seeded with `seeds`, write their first `outputs[lane].size()` raw 64-bit outputs:
// the same numbers as std::mt19937_64(seeds[lane]) gives (a check of the generator).
void FastEngineOutputs(const std::array<std::uint64_t, kMaxFastLanes>& seeds,
                       const std::array<std::span<std::uint64_t>, kMaxFastLanes>& outputs);

// How one electron of a fast bulk walk ended: the step (1..50) at which it left, or 0 when it was
// absorbed; the deepest depth it reached inside (um; 0 at the surface, the depths after the steps that
// stay inside, as FollowElectron shows them to its view); and, for a backscattered electron, its position
// before and after the step that left (um).
struct FastElectron {
  std::uint8_t exitStep = 0;
  double deepestZ = 0.0;
  double lastX = 0.0, lastY = 0.0, lastZ = 0.0;
  double nextX = 0.0, nextY = 0.0, nextZ = 0.0;
};

// Walks the electrons of up to `lanes` chunks at once (4 or 8, at most FastLanesAvailable()), tilt in
// degrees: electrons[lane][i] receives the end of electron i of that lane's chunk; each span holds at
// least the lane's electrons, and the chunks beyond `lanes` must be empty.
LaneZeros FastWalkChunks(int lanes, const BulkModel& model, double tilt, const LaneChunks& chunks,
                         const LaneEnds<FastElectron>& electrons);

// How a film electron ended in the fast walk: as FollowElectron gives it with a view that never stops
// (outcome, the last flight and the energy), and for one that left the film the loss per length
// (keV/Angstrom) of that last flight, stoppingConstant ln(1.166 E / J) / E at its `energy`, which the
// walk computes for every lane at every step with its vector functions (0 for a discarded electron).
struct FastFilmEnd : ElectronResult {
  double lossPerLength = 0.0;
};

// The film's counterpart of FastWalkChunks: electrons[lane][i] receives electron i's end.
LaneZeros FastWalkChunks(int lanes, const FilmModel& model, const RunConditions& conditions,
                         const LaneChunks& chunks, const LaneEnds<FastFilmEnd>& electrons);

// What emcsim's tallies need of a chunk of film electrons, computed for many electrons at once with
// the fast walk's vector functions and listed by outcome, each list in the electrons' order: for a
// transmitted electron its exit energy (keV: EnergyAfterFlight over the part of its last flight
// inside, at the walk's lossPerLength), the angle of that flight from the beam axis (degrees) and the
// histogram bin of its exit radius (RadiusBin of ExitRadius, with sqrt(q) for q^0.5, a whole number
// 1..100); for a backscattered one its exit energy. The same formulas in the same order as the scalar
// tallies; the vector arctangent lies within a few units in the last place of the scalar one.
//
// The lists are written from the start of the caller's room, each of which must hold at least
// ends.size() + kMaxFastLanes values (a group of lanes is written whole, then the list moves on by
// the lanes it keeps). The call sets the counts.
struct FilmExitLists {
  std::span<double> transmittedEnergy;
  std::span<double> transmittedAngle;
  std::span<double> transmittedRadiusBin;
  std::span<double> backscatteredEnergy;
  std::size_t transmitted = 0;
  std::size_t backscattered = 0;
  std::size_t discarded = 0;
};

// The exits of `ends` (results of FastWalkChunks) into `lists`, `lanes` at a time (4 or 8, at most
// FastLanesAvailable(); the same figures at either).
void FastFilmExits(int lanes, const FilmModel& model, const RunConditions& conditions,
                   std::span<const FastFilmEnd> ends, FilmExitLists& lists);

}  // namespace emc::models
