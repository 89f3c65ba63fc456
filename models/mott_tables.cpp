/*
 * Turns the compiled arrays of one element into a sampling table and its quality figures on first
 * request, and keeps both in static storage until the program ends. Both accessors go through
 * Ready, which validates the atomic number, finds the element's slot and has one thread run Build
 * while others asking for that element wait. HasMottTable only consults the compiled index, so it
 * neither builds nor throws.
 */
#include "models/mott_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "models/mott_data/mott_data.h"

namespace emc::models {

namespace {

using mott_data::kEnergies;
using mott_data::kLevels;

const mott_data::RawTable& Raw(int atomicNumber) {
  if (atomicNumber < 1 || atomicNumber > 92) {
    throw MottTableError("no Mott table for atomic number " + std::to_string(atomicNumber) + " (1 to 92)");
  }
  const mott_data::RawTable* raw = mott_data::kTables[atomicNumber];
  if (raw == nullptr) {
    throw MottTableError("no Mott table was generated for atomic number " + std::to_string(atomicNumber));
  }
  return *raw;
}

struct Slot {
  std::once_flag once;
  std::unique_ptr<ElasticTable> table;
  std::unique_ptr<MottTableInfo> info;
};

// Indexed by atomic number directly, hence 93 entries with slot 0 left empty. There is no range
// check here: Raw must have accepted the number first.
Slot& SlotOf(int atomicNumber) {
  static std::array<Slot, 93> slots;
  return slots[atomicNumber];
}

void Build(Slot& slot, const mott_data::RawTable& raw) {
  auto table = std::make_unique<ElasticTable>();
  table->atomicNumber = raw.atomicNumber;
  table->energyKev.assign(mott_data::kEnergyKev, mott_data::kEnergyKev + kEnergies);
  table->totalNm2.assign(raw.totalNm2, raw.totalNm2 + kEnergies);
  table->curves.reserve(kEnergies);
  for (int e = 0; e < kEnergies; ++e) {
    // Row e starts at float e * 94, so energy 2 reads floats 188 to 281.
    table->curves.push_back(mott_data::MakeLevelCurve(raw.mu + static_cast<std::ptrdiff_t>(e) * kLevels));
  }
  PrepareInterpolation(*table);
  auto info = std::make_unique<MottTableInfo>();
  info->atomicNumber = raw.atomicNumber;
  info->potential = mott_data::kPotential;
  info->transportNm2.assign(raw.transportNm2, raw.transportNm2 + kEnergies);
  info->partialWaves.assign(raw.partialWaves, raw.partialWaves + kEnergies);
  info->radialPartialWaves.assign(raw.exactPartialWaves, raw.exactPartialWaves + kEnergies);
  double worstMeanMu = 0;
  for (int e = 0; e < kEnergies; ++e) {
    const double mean = mott_data::CurveMeanMu(table->curves[static_cast<std::size_t>(e)]);
    // With mu = (1 - cos) / 2, the exact mean is transport / (2 total): 0.02 and 1 give 0.01, and
    // a curve mean of 0.0101 gives an error of 0.01.
    const double error = mean / (raw.transportNm2[e] / (2 * raw.totalNm2[e])) - 1;
    info->sampledMeanMuError.push_back(error);
    worstMeanMu = std::max(worstMeanMu, std::abs(error));
  }
  info->opticalCheck = raw.opticalCheck;
  // Of the sampling as it is now (the curves themselves), not the generator's figure for the dense
  // table the compiled data were once expanded to.
  info->meanMuCheck = worstMeanMu;
  info->eikonalCheck = raw.eikonalCheck;
  info->meshCheck = raw.meshCheck;
  // Stored last, so an exception earlier in Build leaves the slot empty.
  slot.table = std::move(table);
  slot.info = std::move(info);
}

Slot& Ready(int atomicNumber) {
  const mott_data::RawTable& raw = Raw(atomicNumber);
  Slot& slot = SlotOf(atomicNumber);
  // If Build throws, the flag stays unset and the next request tries again.
  std::call_once(slot.once, [&] { Build(slot, raw); });
  return slot;
}

}  // namespace

const ElasticTable& MottTable(int atomicNumber) {
  return *Ready(atomicNumber).table;
}

bool HasMottTable(int atomicNumber) {
  return atomicNumber >= 1 && atomicNumber <= 92 && mott_data::kTables[atomicNumber] != nullptr;
}

const MottTableInfo& MottTableMetadata(int atomicNumber) {
  return *Ready(atomicNumber).info;
}

}  // namespace emc::models
