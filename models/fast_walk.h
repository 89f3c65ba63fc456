// The fast walks of emcsim: the bulk and film models on four electrons at once, one per lane of an AVX2
// vector, each lane walking its own chunk with that chunk's own std::mt19937_64 stream.
//
// The formulas are those of the exact walks, in their written order, with two exact identities of real
// numbers: u^0.5 as sqrt(u) and cos(arctan(q)) as 1 / (1 + q^2)^0.5. The transcendental functions come
// from glibc's vector library (libmvec), whose results lie within a few units in the last place of the
// scalar ones, so a trajectory drifts from its exact twin at about 1e-12 relative and an electron's
// outcome changes only where its exact path grazes a surface row (none in 10^7 electrons of realistic
// runs). Film electrons below J / 1.166, which end when a flight no longer lowers their energy, end
// alike only in distribution: the last bits of the logarithms decide which flight that is.
//
// Only this interface is compiled for every x86-64; the walks themselves are built for AVX2 and must be
// called only where FastWalkAvailable() says so.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "models/bulk_model.h"
#include "models/film_model.h"
#include "models/records.h"

namespace emc::models {

inline constexpr int kFastLanes = 4;

// Whether this processor runs the fast walks (AVX2 and FMA, which glibc's AVX2 vector functions use).
inline bool FastWalkAvailable() {
#if defined(__x86_64__) && defined(EMC_HAVE_FAST_WALK)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// One lane's chunk: the seed of its engine and its electrons (0 for a lane left idle).
struct LaneChunk {
  std::uint64_t seed = 0;
  std::uint32_t electrons = 0;
};

// The four engines of the lanes, seeded with `seeds`, write their first `outputs[lane].size()` raw
// 64-bit outputs: the same numbers as std::mt19937_64(seeds[lane]) gives (a check of the generator).
void FastEngineOutputs(const std::array<std::uint64_t, kFastLanes>& seeds,
                       const std::array<std::span<std::uint64_t>, kFastLanes>& outputs);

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

// Walks the electrons of up to four chunks at once, tilt in degrees: electrons[lane][i] receives the end
// of electron i of that lane's chunk; each span holds at least the lane's electrons. Returns, per lane,
// whether its engine drew a raw output whose uniform is 0 (which the exact walk draws again): that
// lane's results are then void and its chunk is to be run by the exact walk.
std::array<bool, kFastLanes> FastWalkChunks(const BulkModel& model, double tilt,
                                            const std::array<LaneChunk, kFastLanes>& chunks,
                                            const std::array<std::span<FastElectron>, kFastLanes>& electrons);

// The film's counterpart of FastWalkChunks: electrons[lane][i] receives electron i's end as
// FollowElectron gives it with a view that never stops (outcome, the last flight and the energy).
std::array<bool, kFastLanes> FastWalkChunks(
    const FilmModel& model, const RunConditions& conditions, const std::array<LaneChunk, kFastLanes>& chunks,
    const std::array<std::span<ElectronResult>, kFastLanes>& electrons);

}  // namespace emc::models
