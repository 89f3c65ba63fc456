/*
 * Prepares, adds up and evaluates the counts of a run. EmptyCounts lays out the bins from the
 * run's model, AddCounts sums the parts of a run field by field, and FractionOf turns a count into
 * the fraction and error that MainFigure returns and RelativeError judges. Parts to be added must
 * come from the same model, so that their bins agree.
 */
#include "batch/tallies.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace emc::batch {

BulkCounts EmptyCounts(const models::BulkModel& model) {
  BulkCounts counts;
  const double range = model.rangeMicrons;
  counts.penetrationDepth = Distribution::Of(0.0, range / kMaxBins, kMaxBins, range);
  // Copied while still empty, so that all three share the same bins.
  counts.backscatterDepth = counts.penetrationDepth;
  counts.backscatterRadius = counts.penetrationDepth;
  return counts;
}

FilmCounts EmptyCounts(const models::FilmModel& model, const models::RunConditions& conditions) {
  FilmCounts counts;
  // The exit energies lie between the discard energy and about E0 less a few times the loss of a
  // straight crossing; the bins span at most four such losses below E0.
  const double e0 = conditions.beamEnergy;
  const double crossingLoss = e0 - models::EnergyAfterFlight(model, e0, conditions.thickness);
  double span = e0 - model.discardEnergy;
  // With E0 at 100, a discard energy of 1 and a crossing loss of 2, the span shrinks from 99 to 8
  // and the bins cover 92 to 100. A loss of 0 keeps the full span, as it would otherwise leave
  // bins of no width.
  if (crossingLoss > 0.0 && 4 * crossingLoss < span) span = 4 * crossingLoss;
  counts.transmittedEnergy = Distribution::Of(e0 - span, span / kMaxBins, kMaxBins, e0);
  counts.backscatteredEnergy = counts.transmittedEnergy;
  counts.transmittedAngle = Distribution::Of(0.0, 1.0, 90, 90.0);
  return counts;
}

void AddCounts(BulkCounts& into, const BulkCounts& from) {
  into.total += from.total;
  into.backscattered += from.backscattered;
  for (std::size_t i = 0; i < into.energyHistogram.size(); ++i)
    into.energyHistogram[i] += from.energyHistogram[i];
  into.penetrationDepth.Merge(from.penetrationDepth);
  into.backscatterDepth.Merge(from.backscatterDepth);
  into.backscatterRadius.Merge(from.backscatterRadius);
}

void AddCounts(FilmCounts& into, const FilmCounts& from) {
  into.total += from.total;
  into.backscattered += from.backscattered;
  into.transmitted += from.transmitted;
  for (std::size_t i = 0; i < into.radiusHistogram.size(); ++i)
    into.radiusHistogram[i] += from.radiusHistogram[i];
  into.transmittedEnergy.Merge(from.transmittedEnergy);
  into.transmittedAngle.Merge(from.transmittedAngle);
  into.backscatteredEnergy.Merge(from.backscatteredEnergy);
}

Fraction FractionOf(std::int64_t count, std::int64_t total) {
  Fraction f;
  if (total <= 0) return f;
  const double n = static_cast<double>(total);
  f.value = static_cast<double>(count) / n;
  // 30 of 100 gives a value of 0.3 and an error of about 0.046.
  f.standardError = std::pow(f.value * (1 - f.value) / n, 0.5);
  return f;
}

Fraction MainFigure(const BulkCounts& counts) {
  return FractionOf(counts.backscattered, counts.total);
}

Fraction MainFigure(const FilmCounts& counts) {
  return FractionOf(counts.transmitted, counts.total);
}

Fraction MainFigure(const std::variant<BulkCounts, FilmCounts>& counts) {
  // `c` has its concrete type here, so the overload for that type is chosen and not this one
  // again.
  return std::visit([](const auto& c) { return MainFigure(c); }, counts);
}

double RelativeError(const Fraction& f) {
  // Written as a negation so that a NaN value also gives infinity.
  if (!(f.value > 0.0 && f.value < 1.0)) return std::numeric_limits<double>::infinity();
  return f.standardError / f.value;
}

}  // namespace emc::batch
