// The records of one simulation's set-up, shared by the dialogue, the models and emcsim.
#pragma once

#include <cstdint>
#include <string>

namespace emc::models {

// The two teaching programs, and the model each runs: bulksim's plural-scattering walk through a thick
// specimen, filmsim's single-scattering walk through a free-standing film.
enum class Program : std::uint8_t { Bulk, Film };

// The specimen material, from the element table or typed in.
struct Material {
  std::string symbol;             // table symbol (upper case) or "User"
  std::int16_t atomicNumber = 1;  // Z, at least 1
  double atomicWeight = 1.0;      // A in g/mol, at least 1
  double density = 1.0;           // g/cm^3, above 0
};

// The beam and specimen conditions.
struct RunConditions {
  double beamEnergy = 0.0;  // E0 in keV
  double tilt = 0.0;        // degrees, 0..90 (bulksim)
  double thickness = 0.0;   // Angstrom, above 0 (filmsim)
};

}  // namespace emc::models
