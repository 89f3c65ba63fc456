// Uniform random numbers for the two trajectory models.
//
// One engine, std::mt19937_64, gives the 53 high bits of each 64-bit output as a uniform number on
// [0, 1); a 0 is drawn again, so every number handed out lies in (0, 1) and ln(u) and 1 / u^0.5 stay
// finite. A seed fixes the whole sequence: the programs reseed once per simulation with the rounded
// time of day, emcsim seeds chunk k of 1024 electrons with seed + k.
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

}  // namespace emc::models
