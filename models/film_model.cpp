/*
 * Turns a material and beam conditions into the constants of a film run, then supplies the physics
 * of single steps and the bookkeeping of outcomes. BuildFilmModel works in dependency order:
 * screening feeds the cross-section, which feeds the mean free path. FollowElectron calls
 * ScreenedRutherford and EnergyAfterFlight at its events, and CountOutcome afterwards files the
 * result through ExitRadius and RadiusBin. The functions share no hidden state; the tally and
 * histogram belong to the caller.
 */
#include "models/film_model.h"

#include <cmath>
#include <limits>

namespace emc::models {
namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kSmallest = std::numeric_limits<double>::denorm_min();

// False for zero, infinity and NaN alike, so one test catches every way a direct formula can fail
// and sends it to its logarithmic form.
bool InRange(double value) {
  return value > 0.0 && value <= kLargest;
}

// exp(logValue) held within the positive doubles: the nearest finite value to a positive quantity
// whose written form overflowed or underflowed.
double HeldExp(double logValue) {
  const double value = std::exp(logValue);
  if (value > kLargest) return kLargest;
  if (value < kSmallest) return kSmallest;
  return value;
}

}  // namespace

FilmModel BuildFilmModel(const Material& material, const RunConditions& conditions) {
  const double z = material.atomicNumber;
  const double a = material.atomicWeight;
  const double rho = material.density;
  const double e0 = conditions.beamEnergy;
  const double t = conditions.thickness;
  FilmModel model;

  // Half the beam energy, capped at 25 keV: a 20 keV beam gives 10, a 100 keV beam 25.
  model.discardEnergy = e0 / 2;
  if (25 < model.discardEnergy) model.discardEnergy = 25;

  // Screening parameter and screened Rutherford cross-section at E0, with the relativistic factor
  // F = (E0 + 511)^2 / (E0 + 1022)^2 (Joy, after Newbury and Myklebust).
  model.alpha = 0.0034 * std::pow(z, 0.67) / e0;
  if (!InRange(model.alpha)) model.alpha = HeldExp(std::log(0.0034 * std::pow(z, 0.67)) - std::log(e0));
  const double alpha = model.alpha;
  const double screening = (alpha + 1) * alpha;
  double f = (e0 + 511) * (e0 + 511) / ((e0 + 1022) * (e0 + 1022));
  // For huge energies both squares become infinite and their quotient NaN; dividing first keeps
  // each factor between 0.5 and 1.
  if (!InRange(f)) f = ((e0 + 511) / (e0 + 1022)) * ((e0 + 511) / (e0 + 1022));
  const double numerator = 12.56 * (z * z) * 5.21e-21 * f;
  model.crossSection = numerator / (e0 * e0 * (alpha + 1) * alpha);
  if (!InRange(model.crossSection) || !InRange(screening)) {
    model.crossSection =
        HeldExp(std::log(numerator) - (2 * std::log(e0) + std::log(alpha + 1) + std::log(alpha)));
  }

  // Elastic mean free path: A / (sigma rho N_A) in cm, then in Angstrom with the (Z / 300 + 1)
  // correction for inelastic scattering.
  const double pathCm = a / (model.crossSection * rho * 6.02e23);
  model.meanFreePath0 = 1e8 * pathCm * (z / 300 + 1);
  // The intermediate path is tested too, because a value that has lost digits or overflowed on the
  // way can still spoil the product.
  if (!InRange(pathCm) || !InRange(model.meanFreePath0)) {
    model.meanFreePath0 = HeldExp(std::log(a) - std::log(model.crossSection) - std::log(rho) -
                                  std::log(6.02e23) + std::log(1e8) + std::log(z / 300 + 1));
  }

  model.meanIonisationPotential = (9.76 * z + 58.5 / std::pow(z, 0.19)) * 0.001;
  model.stoppingConstant = rho * 78500 * z / a;
  if (!InRange(model.stoppingConstant)) {
    model.stoppingConstant = HeldExp(std::log(rho) + std::log(78500 * z) - std::log(a));
  }

  // Films up to 500 Angstrom keep scale 5, thicker ones always span 100 units: 300 gives row 80,
  // 2000 gives scale 20 and row 120. The row therefore fits 16 bits.
  model.viewScale = 5;
  if (t > 500) model.viewScale = t / 100;
  model.bottomY = core::RoundToInt16(t / model.viewScale + 20);
  return model;
}

FilmModel BuildFilmModel(const Material& material, const RunConditions& conditions, RunTally& tally) {
  tally = RunTally{};
  return BuildFilmModel(material, conditions);
}

Deflection ScreenedRutherford(double alpha, double u) {
  Deflection d;
  const double q = 2 * alpha * u / ((alpha + 1) - u);
  // For a screening parameter near the largest double the quotient overflows; its limit is 2 u.
  d.cosTheta = std::isfinite(q) ? 1 - q : 1 - 2 * u;
  const double sin2 = 1 - d.cosTheta * d.cosTheta;
  d.sinTheta = sin2 > 0.0 ? std::pow(sin2, 0.5) : 0.0;
  return d;
}

double EnergyAfterFlight(const FilmModel& model, double energy, double flightLength) {
  const double dEds =
      model.stoppingConstant * std::log(1.166 * energy / model.meanIonisationPotential) / energy;
  // The factor 1e-8 turns Angstrom into cm, the unit of the stopping constant. A long flight can
  // return zero or less, which FollowElectron's discard test catches before the next logarithm.
  return energy - 1e-8 * flightLength * dEds;
}

double ExitRadius(const ElectronResult& transmitted, double thickness) {
  const Point3& p = transmitted.lastInside;
  const Point3& e = transmitted.flightEnd;
  const double s = transmitted.flightLength;
  const double cx = (e.x - p.x) / s;
  const double cy = (e.y - p.y) / s;
  const double cz = (e.z - p.z) / s;
  // Path length from the last inside point to the exit plane; negative if rounded rows let that
  // point lie slightly beyond it. From z = 90 to 130 with x = 0 to 30 and s = 50, thickness 100
  // gives d = 12.5 and radius 7.5.
  const double d = (thickness - p.z) / cz;
  const double xe = p.x + cx * d;
  const double ye = p.y + cy * d;
  return std::pow(xe * xe + ye * ye, 0.5);
}

int RadiusBin(double exitRadius, double viewScale) {
  const double k = 1 + core::NearestEven(exitRadius / (2 * viewScale));
  // Tested while still a double, before the integer conversion; the negated form also sends NaN to
  // bin 100. At scale 5, radius 47 gives 4.7, rounded to 5, so bin 6.
  if (!(k <= 100.0)) return 100;  // also an infinite radius
  if (k < 1.0) return 1;
  return core::RoundToInt32(k);
}

void CountOutcome(const ElectronResult& result, const FilmModel& model, const RunConditions& conditions,
                  RunTally& tally, RadiusHistogram& histogram) {
  switch (result.outcome) {
    case FilmOutcome::Backscattered:
      ++tally.backscattered;
      ++tally.total;
      break;
    case FilmOutcome::Transmitted:
      ++tally.total;
      ++tally.transmitted;
      ++histogram[RadiusBin(ExitRadius(result, conditions.thickness), model.viewScale)];
      break;
    case FilmOutcome::Discarded:
      // Discarded electrons have no counter of their own: they are the total less the other two.
      ++tally.total;
      break;
    case FilmOutcome::Stop:
      break;
  }
}

}  // namespace emc::models
