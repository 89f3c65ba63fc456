// The plural-scattering model of bulksim: every electron walks the electron range in 50 equal steps,
// deflected at the start of each step, until it crosses the surface (backscattered) or has made all
// 50 steps (absorbed).
//
// Call order within a run: BuildBulkModel once; then for every electron StartElectron, followed by
// takeStep with n = 1, 2, ... until the outcome is backscattered or step 50 has been taken. The
// driver draws each plot point and polls between steps; the model does no drawing and no I/O.
// Lengths in micrometres, mass lengths in g/cm^2, energies in keV.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>

#include "core/rounding.h"
#include "models/physics.h"
#include "models/random.h"
#include "models/records.h"

namespace emc::models {

inline constexpr int kStepCount = 50;

// The model of one run, built once before the first electron.
struct BulkModel {
  // Entry point of every path in the world coordinates of the specimen view; the surface is y = 20.
  static constexpr double kEntryX = 125.0;
  static constexpr double kEntryY = 20.0;

  double meanIonisationPotential = 0.0;  // J, keV
  double deflectionConstant = 0.0;       // K, keV: the scale of the per-step deflection
  double massRange = 0.0;                // electron range as mass thickness, g/cm^2
  double massStep = 0.0;                 // massRange / 50, g/cm^2
  double rangeMicrons = 0.0;             // range as a length, um
  double stepMicrons = 0.0;              // rangeMicrons / 50, the length of every step, um
  double plotScale = 0.0;                // world units per um, a whole number 0..32767
  std::array<double, 52> stepEnergy{};   // keV during step n (1..50); [0] unused, [1] = E0, [51] = 0
};

// The electron being followed, in the specimen frame: origin where the beam enters, z the depth
// below the surface, y horizontal in the plane of tilt, x perpendicular to it (um); cx, cy, cz its
// direction cosines, never renormalised.
struct ElectronState {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  double cx = 0.0;
  double cy = 0.0;
  double cz = 0.0;
};

enum class StepOutcome : std::uint8_t { Inside, Backscattered };

// What one step gives the driver: the outcome and the plot point (X, Y) of the new position in world
// units of the specimen view, unclamped (the driver clamps for drawing only). `next` is the position
// and direction the step reached, also for a backscattered electron (whose state is not updated).
struct StepResult {
  StepOutcome outcome = StepOutcome::Inside;
  double plotX = BulkModel::kEntryX;
  double plotY = BulkModel::kEntryY;
  ElectronState next;
};

// Builds the model for `material` at beam energy `beamEnergy` (keV, above 0 and at most 40).
// `progress` is called 27 times: before and after the range integration, and after every even
// step-energy entry 2, 4, ..., 50. The range comes from Simpson's rule on 21 energies, the step
// energies from fourth-order Runge-Kutta on the Bethe law, falling back to the integrated low-energy
// law below 6.34 J. `plotScale` is 120 / rangeMicrons rounded, held at 32767 above that.
BulkModel BuildBulkModel(const Material& material, double beamEnergy,
                         const std::function<void()>& progress = {});

// One entry of the step-energy integration: the energy after a step of mass length `massStep`
// (g/cm^2) from energy `previous` (keV), before the table is averaged. Fourth-order Runge-Kutta on the
// Bethe law while every intermediate energy stays positive, otherwise the integrated low-energy law
// X = P^1.5 - 93500 Z massStep / (A sqrt J), giving X^0.6667 (0 when X <= 1e-9).
double IntegratedStepEnergy(double previous, double massStep, int atomicNumber, double atomicWeight,
                            double ionisationPotential);

// A fresh electron at the entry point heading along the beam tilted by `tilt` degrees (0..90):
// cx = 0, cy = sin(tilt / 57.4), cz = cos(tilt / 57.4).
ElectronState StartElectron(double tilt);

// Path step n (1..50): draws the deflection number and then the azimuth number from `uniforms`,
// deflects, moves stepMicrons in the new direction and gives the plot point. The electron is
// backscattered when its plot row is above the surface (Y < 20); with plotScale 0 (a range of 240 um
// or more, where every row is 20) the new depth decides instead (z' < 0). `state` is updated only when
// the electron stays inside. Its exit energy is then model.stepEnergy[n].
//
// Defined here so that a walk compiles to one function: the state stays in registers, and the library
// calls come in an order that keeps independent ones in flight (both arctangents before both cosines).
inline StepResult takeStep(const BulkModel& model, ElectronState& state, int n, Uniforms& uniforms);

// A whole walk with nothing drawn: the step at which the electron left (1..50), or none if absorbed.
inline std::optional<int> FollowElectron(const BulkModel& model, double tilt, Uniforms& uniforms);

// The same walk, showing it to `view`, which provides
//   void Inside(const ElectronState& state);                     // after every step that stays inside
//   void Left(const ElectronState& last, const StepResult& step);  // the step that crossed the surface
//   void Absorbed(const ElectronState& end);                     // the state after step 50
// The view only looks: the walk and its random numbers are those of the walk without a view.
template <class View>
std::optional<int> FollowElectron(const BulkModel& model, double tilt, Uniforms& uniforms, View& view) {
  ElectronState state = StartElectron(tilt);
  for (int n = 1; n <= kStepCount; ++n) {
    const StepResult step = takeStep(model, state, n, uniforms);
    if (step.outcome == StepOutcome::Backscattered) {
      view.Left(state, step);
      return n;
    }
    view.Inside(state);
  }
  view.Absorbed(state);
  return std::nullopt;
}

// ---- Tallies and the energy histogram --------------------------------------------------------------

// Electrons finished in this run and those of them that left through the surface. 64-bit: a headless
// run passes 2^31 electrons within hours.
struct BulkTally {
  std::int64_t total = 0;
  std::int64_t backscattered = 0;
};

// Counts of backscattered electrons per 1-keV bin of exit energy, indices 0..51 (64-bit, as the tally).
using EnergyHistogram = std::array<std::int64_t, 52>;

// The bin of an exit energy (keV): the energy rounded to the nearest integer, halves to even, held
// within 0..51.
int ExitEnergyBin(double exitEnergy);

// The highest bin shown: E0 rounded to the nearest integer, halves to even.
std::int16_t TopBin(double beamEnergy);

// Average over bins 1..topBin of the bin index, weighted by its count (keV); none when those bins are
// all empty. Counts are summed as doubles.
template <class Count, std::size_t N>
std::optional<double> AveragedEnergy(const std::array<Count, N>& histogram, int topBin) {
  double electrons = 0.0;
  double energy = 0.0;
  for (int i = 1; i <= topBin && i < static_cast<int>(N); ++i) {
    electrons = electrons + static_cast<double>(histogram[i]);
    energy = energy + static_cast<double>(i) * static_cast<double>(histogram[i]);
  }
  if (electrons > 0.0) return energy / electrons;
  return std::nullopt;
}

// The largest count among bins 1..topBin (0 when they are all empty).
template <class Count, std::size_t N>
Count PeakCount(const std::array<Count, N>& histogram, int topBin) {
  Count peak = 0;
  for (int i = 1; i <= topBin && i < static_cast<int>(N); ++i) {
    if (peak < histogram[i]) peak = histogram[i];
  }
  return peak;
}

// Bar height of a bin in world units, 0..150: integer part of 150 count / peak (in floating point).
// `peak` is above 0.
inline double BarHeight(double count, double peak) {
  return core::IntegerPart(150.0 * count / peak);
}

// Replaces the counts of bins 1..topBin by their bar heights (the results screen's last use of them).
void ToBarHeights(EnergyHistogram& histogram, int topBin);

// Width of one bar of the energy chart in world units: 5 (50 / topBin); topBin is at least 1.
inline double ChartBarWidth(int topBin) {
  return 5.0 * (50.0 / topBin);
}

// ---- The step ------------------------------------------------------------------------------------

inline StepResult takeStep(const BulkModel& model, ElectronState& state, int n, Uniforms& uniforms) {
  const double energy = model.stepEnergy[n];
  const double u1 = uniforms.Next();
  const double u2 = uniforms.Next();

  // The auxiliary angles of the deflection (AuxiliaryAnglesOf, written out): a with the incoming
  // cx, b with the guarded one; a takes its limit where cz is exactly 0.
  double cx = state.cx;
  const double cy = state.cy;
  const double cz = state.cz;
  double a;
  if (cz == 0.0) {
    a = cx == 0.0 ? 0.0 : (cx > 0.0 ? -std::numbers::pi / 2 : std::numbers::pi / 2);
  } else {
    a = std::atan(-cx / cz);
  }
  if (cx == 0.0) cx = kBulkZeroCosineGuard;
  const double b = std::atan(-cz / cx);

  // Screened-Rutherford-like plural deflection: t = tan(theta / 2) = K (1 / u1^0.5 - 1) / E.
  const double spread = model.deflectionConstant * (1 / std::pow(u1, 0.5) - 1);
  const double phi = azimuth(u2);
  const double sinPhi = std::sin(phi);
  const double cosPhi = std::cos(phi);
  const double cosA = std::cos(a);
  const double cosB = std::cos(b);
  double t;
  if (energy == 0.0) {
    // A step at zero energy (a table entry the integration ran down to 0): t takes its limit.
    t = spread == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
  } else {
    t = spread / energy;
  }
  double sinTheta;
  double cosTheta;
  const double denominator = 1 + t * t;
  if (std::isinf(denominator)) {
    // t beyond about 1e154: theta is pi to double precision.
    sinTheta = 0.0;
    cosTheta = -1.0;
  } else {
    sinTheta = 2 * t / denominator;
    cosTheta = (1 - t * t) / denominator;
  }

  // The new direction (rotateDirection, written out) and the step along it.
  const double dcx = sinTheta * cosA * cosPhi + cosTheta * cx + cosB * cy * sinTheta * sinPhi;
  const double dcy = sinPhi * sinTheta * (cosA * cz - cosB * cx) + cosTheta * cy;
  const double dcz = cosB * sinTheta * cosPhi + cosTheta * cz - cy * sinTheta * cosA * sinPhi;
  const double x = state.x + dcx * model.stepMicrons;
  const double y = state.y + dcy * model.stepMicrons;
  const double z = state.z + dcz * model.stepMicrons;

  StepResult result;
  result.next = ElectronState{x, y, z, dcx, dcy, dcz};
  bool backscattered;
  if (model.plotScale == 0.0) {
    // Every point of such a plot lies on the entry point; the new depth decides.
    backscattered = z < 0.0;
  } else {
    result.plotX = BulkModel::kEntryX - model.plotScale * y;
    result.plotY = BulkModel::kEntryY + model.plotScale * z;
    backscattered = result.plotY < BulkModel::kEntryY;
  }
  if (backscattered) {
    result.outcome = StepOutcome::Backscattered;
    return result;
  }
  state = result.next;
  return result;
}

inline std::optional<int> FollowElectron(const BulkModel& model, double tilt, Uniforms& uniforms) {
  ElectronState state = StartElectron(tilt);
  for (int n = 1; n <= kStepCount; ++n) {
    if (takeStep(model, state, n, uniforms).outcome == StepOutcome::Backscattered) return n;
  }
  return std::nullopt;
}

}  // namespace emc::models
