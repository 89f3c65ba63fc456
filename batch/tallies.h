// What a run counts: the outcomes, the energy or radius histogram and the distributions beside them,
// with 64-bit counters; how the counts of two parts of a run add up; and the fractions and the main
// figure of a run with their binomial standard errors.
#pragma once

#include <array>
#include <cstdint>
#include <variant>

#include "batch/distribution.h"
#include "models/bulk_model.h"
#include "models/film_model.h"
#include "models/records.h"

namespace emc::batch {

// The tallies of a bulk run with 64-bit counters, and the distributions beside them (um): the deepest
// point of every electron, of the backscattered ones, and the distance from the entry point at which a
// backscattered electron crosses the surface (its last step cut at z = 0). Their bins are a hundredth
// of the range, the longest path an electron has.
struct BulkCounts {
  std::int64_t total = 0;
  std::int64_t backscattered = 0;
  std::array<std::int64_t, 52> energyHistogram{};
  Distribution penetrationDepth;
  Distribution backscatterDepth;
  Distribution backscatterRadius;
};

// The tallies of a film run with 64-bit counters, and the distributions beside them: the exit energy
// of transmitted and of backscattered electrons (keV, 100 bins from E0 down to the discard energy or
// to four times the loss of a straight crossing, whichever is nearer) and the angle of the transmitted
// ones from the beam axis (degrees, 1-degree bins). The exit energy is the energy-loss law
// applied over the part of the last flight that lies inside the film.
struct FilmCounts {
  std::int64_t total = 0;
  std::int64_t backscattered = 0;
  std::int64_t transmitted = 0;
  std::array<std::int64_t, 101> radiusHistogram{};
  Distribution transmittedEnergy;
  Distribution transmittedAngle;
  Distribution backscatteredEnergy;
};

// Empty tallies with the bins of a run's model.
BulkCounts EmptyCounts(const models::BulkModel& model);
FilmCounts EmptyCounts(const models::FilmModel& model, const models::RunConditions& conditions);

// Adds the counts of `from` into `into` (counts of the same run's model).
void AddCounts(BulkCounts& into, const BulkCounts& from);
void AddCounts(FilmCounts& into, const FilmCounts& from);

// Backscatter (or transmission) fraction p = count / total and its binomial standard error
// (p (1 - p) / total)^0.5; both 0 for no electrons.
struct Fraction {
  double value = 0.0;
  double standardError = 0.0;
};
Fraction FractionOf(std::int64_t count, std::int64_t total);

// The run's main figure: the backscatter coefficient of a bulk run, the transmitted fraction of a film.
Fraction MainFigure(const BulkCounts& counts);
Fraction MainFigure(const FilmCounts& counts);
Fraction MainFigure(const std::variant<BulkCounts, FilmCounts>& counts);

// The relative standard error of a fraction, standardError / value. Infinite where the binomial error
// says nothing: while the value is 0 or 1 (no electron, or every one, had the outcome; its estimate
// would be 0).
double RelativeError(const Fraction& f);

}  // namespace emc::batch
