// Uniform random numbers for the two trajectory models.
//
// One engine, std::mt19937_64, gives the 53 high bits of each 64-bit output as a uniform number on
// [0, 1); a 0 is drawn again, so every number handed out lies in (0, 1) and ln(u) and 1 / u^0.5 stay
// finite. A seed fixes the whole sequence: the programs reseed once per simulation with the rounded
// time of day, emcsim seeds chunk k of 1024 electrons with ChunkSeed(seed, k).
#pragma once

#include <cstdint>
#include <random>

namespace emc::models {

class Uniforms {
 public:
  // An engine started from `seed` (std::mt19937_64's own seeding).
  explicit Uniforms(std::uint64_t seed = std::mt19937_64::default_seed) : engine_(seed) {}

  // Restarts the sequence from `seed`, as a fresh Uniforms(seed) would.
  void Reseed(std::uint64_t seed) { engine_.seed(seed); }

  // The next uniform number u, 0 < u < 1, a multiple of 2^-53.
  double Next() {
    double u;
    do {
      u = static_cast<double>(engine_() >> 11) * 0x1p-53;
    } while (u == 0.0);
    return u;
  }

 private:
  std::mt19937_64 engine_;
};

// The name of the way ChunkSeed derives chunk seeds, written beside every batch result so that results
// of another derivation are never taken for parts of the same run.
inline constexpr const char* kSeedScheme = "splitmix64";

// SplitMix64's output function (Steele, Lea and Flood, "Fast splittable pseudorandom number
// generators", OOPSLA 2014; constants of Vigna's splitmix64.c): a bijection of the 64-bit words whose
// every output bit depends on every input bit.
constexpr std::uint64_t SplitMix64(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The engine seed of chunk `chunk` of a run of base seed `seed`: output `chunk` of a SplitMix64
// generator whose state starts at SplitMix64(seed), that is SplitMix64(state + (chunk + 1) * gamma).
// Within one run every chunk has its own seed (gamma is odd and the output function a bijection). Two
// base seeds share a chunk seed only where their starting states differ by d * gamma with |d| below the
// chunk count: for runs of 10^6 chunks a chance of about 10^-13 for any pair of seeds, however close the
// seeds are. (Seeding chunk k with seed + k made runs of nearby seeds share most of their electrons.)
constexpr std::uint64_t ChunkSeed(std::uint64_t seed, std::uint64_t chunk) {
  constexpr std::uint64_t kGoldenGamma = 0x9e3779b97f4a7c15ULL;
  return SplitMix64(SplitMix64(seed) + (chunk + 1) * kGoldenGamma);
}

}  // namespace emc::models
