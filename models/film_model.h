// The single-scattering model of filmsim: one electron at a time through a free-standing film of
// thickness t, flying straight between elastic events (exponential free paths, screened-Rutherford
// deflections, Bethe energy loss along each flight) until it leaves through the entry surface
// (backscattered), through the exit surface (transmitted), or has slowed to `discardEnergy` inside
// (discarded, "M.I.A.").
//
// Two more ends make sure every electron ends, both counted as discarded (the electron stays inside):
// - It has come to rest: a flight of at least the current mean free path did not lower its energy.
//   Below J / 1.166 the Bethe law gives a gain, so the energy would climb back to about J / 1.166 and
//   never reach a discard energy below it; and where a flight's loss is smaller than the resolution of
//   a double (energies close above J / 1.166, or beam energies and materials far beyond any real one)
//   the energy stays put. A realistic electron loses at least about 1e-7 of its energy over a mean free
//   path, so this never ends one that is still slowing down.
// - It has made kMaxScatteringEvents scattering events. Real films need far fewer: over the 30 table
//   elements, beam energies of 2 keV to 3 MeV and films from 10 Angstrom to 10 cm the most any electron
//   made was about 160000 (lead at 3 MeV), and 530000 for lead at 10 MeV; only absurd typed-in
//   materials (a mean free path far below the film, losses that take longer than any run) come near.
//
// Call order: BuildFilmModel once per simulation; then FollowElectron for every electron. The
// electron run hands each flight to a view as a segment in world units of the film view (x = 125 -
// y / viewScale, y = 20 + z / viewScale), asks it whether to stop at the poll points and has it show
// the energy after every flight that stays inside. The surface tests use the rounded plot rows, so
// the drawn path and the outcome always agree. Lengths in Angstrom, energies in keV.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "core/rounding.h"
#include "models/physics.h"
#include "models/random.h"
#include "models/records.h"

namespace emc::models {

// The most scattering events one electron makes before it is discarded (see the top of this file).
inline constexpr std::uint64_t kMaxScatteringEvents = 10000000;

// The model of one simulation, built once before the first electron.
struct FilmModel {
  // World coordinates of the film view: the entry point of the beam (x = 125 is the beam axis, y = 20
  // the entry surface).
  static constexpr double kEntryX = 125.0;
  static constexpr double kEntryY = 20.0;

  double discardEnergy = 0.0;            // keV; an electron at or below it is discarded
  double alpha = 0.0;                    // screening parameter at E0
  double crossSection = 0.0;             // screened Rutherford cross-section at E0, cm^2
  double meanFreePath0 = 0.0;            // elastic mean free path at E0, Angstrom
  double meanIonisationPotential = 0.0;  // J, keV
  double stoppingConstant = 0.0;         // K = rho 78500 Z / A, keV per cm (times ln(...) / E)
  double viewScale = 5.0;                // Angstrom per world unit of the film view
  std::int16_t bottomY = 20;             // world y of the exit surface, 20..120
};

// Electrons that reached an outcome, and those that left through the entry and the exit surface.
// 64-bit: a headless run passes 2^31 electrons within an hour.
struct RunTally {
  std::int64_t total = 0;
  std::int64_t backscattered = 0;
  std::int64_t transmitted = 0;
};

// Transmitted electrons per exit-radius bin: index 0 unused, 1..100 (bin 100 also takes every radius
// beyond it); the results screen reads 1..50. 64-bit, as the tally.
using RadiusHistogram = std::array<std::int64_t, 101>;

// Builds the model from the material (Z, A, density in g/cm^3) and the conditions (E0 and t in
// Angstrom, both above 0). Every quantity follows its written formula; where that formula's order of
// operations would leave the double range although the quantity itself lies within it (beam energies
// far below 1e-150 keV or above 1e150 keV, densities beyond 1e280 g/cm^3), the same quantity is formed
// in an order that stays in range, held at the nearest finite value.
FilmModel BuildFilmModel(const Material& material, const RunConditions& conditions);

// The same, also setting the three counters of `tally` to 0.
FilmModel BuildFilmModel(const Material& material, const RunConditions& conditions, RunTally& tally);

struct Point3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

enum class FilmOutcome : std::uint8_t { Backscattered, Transmitted, Discarded, Stop };

// How one electron ended. For a transmitted or backscattered electron also the last inside point, the
// end of the flight that crossed the surface and that flight's length (Angstrom), from which the exit
// radius comes. `energy` (keV) is the electron's energy during that last flight (the walk charges no
// loss for a flight that leaves the film); for a discarded electron the energy it was discarded at.
struct ElectronResult {
  FilmOutcome outcome = FilmOutcome::Stop;
  Point3 lastInside;
  Point3 flightEnd;
  double flightLength = 0.0;
  double energy = 0.0;
};

// Cosine of a screened-Rutherford deflection for a uniform number u: 1 - 2 alpha u / ((alpha + 1) - u),
// and its sine (1 - cos^2)^0.5 (0 where rounding takes cos^2 above 1).
struct Deflection {
  double sinTheta = 0.0;
  double cosTheta = 1.0;
};
Deflection ScreenedRutherford(double alpha, double u);

// Energy (keV) after a flight of `flightLength` Angstrom from `energy`: E - 1e-8 s K ln(1.166 E / J) / E,
// the Bethe law of every energy (no low-energy form in the film).
double EnergyAfterFlight(const FilmModel& model, double energy, double flightLength);

// One electron through the film, drawing one number for the entry flight and three per scattering
// event (flight length, deflection, azimuth). `View` provides
//   void Segment(double fromX, double fromY, double toX, double toY);  // world units of the film view
//   bool stopRequested();                                              // at every poll point
//   void ShowEnergy(double keV);                                       // after each flight inside
// The entry flight's end is drawn unrounded; later points are the rounded plot points, the lateral
// one held to 1..250. Returns stop as soon as stopRequested() says so (the electron then counts
// nowhere); a backscattered or transmitted electron is polled once more before it is returned. An
// electron whose flight end or energy leaves the double range (possible only with inputs near its
// ends, such as densities above 1e280 g/cm^3) is discarded, and so is one that has come to rest or
// has made kMaxScatteringEvents events (see the top of this file). A view may also provide
//   void Moved(double x, double y, double z);  // every scattering point, Angstrom
// which is called at the end of the entry flight and of every flight that stays inside.
template <class View>
ElectronResult FollowElectron(const FilmModel& model, const RunConditions& conditions, Uniforms& uniforms,
                              View& view);

// Exit radius (Angstrom) of a transmitted electron from the beam axis, where its last flight crosses
// the plane z = t of the exit surface.
double ExitRadius(const ElectronResult& transmitted, double thickness);

// Histogram bin of an exit radius: 1 + the nearest integer (halves to even) to r / (2 viewScale), held
// at 100.
int RadiusBin(double exitRadius, double viewScale);

// Width of one chart bar in Angstrom as the results state it: the integer part of 2 viewScale.
inline double BarWidth(double viewScale) {
  return core::IntegerPart(2 * viewScale);
}

// Index (1..50) of the 90% bar: the first bar at which the running sum of bins 1..50 reaches 0.9 of
// their sum; 0 when those bins are all empty.
template <class Count, std::size_t N>
int Bar90(const std::array<Count, N>& histogram) {
  static_assert(N > 50);
  Count n = 0;
  for (int i = 1; i <= 50; ++i) n += histogram[i];
  if (n <= 0) return 0;
  Count c = 0;
  for (int i = 1; i <= 50; ++i) {
    c += histogram[i];
    if (0.9 * static_cast<double>(n) <= static_cast<double>(c)) return i;
  }
  return 50;
}

// The radius that holds 90% of the charted electrons, as the results state it: BarWidth times the
// index of the 90% bar (Angstrom).
inline double BeamRadius90(double viewScale, int bar90) {
  return BarWidth(viewScale) * bar90;
}

// The largest count among bins 1..50 (0 when they are all empty).
template <class Count, std::size_t N>
Count PeakCount(const std::array<Count, N>& histogram) {
  Count peak = 0;
  for (int i = 1; i <= 50; ++i) {
    if (peak < histogram[i]) peak = histogram[i];
  }
  return peak;
}

// Counts an outcome into the tally (and, for a transmitted electron, its exit radius into the
// histogram), in the order of the run loop. A stop counts nowhere.
void CountOutcome(const ElectronResult& result, const FilmModel& model, const RunConditions& conditions,
                  RunTally& tally, RadiusHistogram& histogram);

// ---- The electron run ----------------------------------------------------------------------------

namespace detail {
// The plot row or column of a coordinate: rounded to the nearest integer, halves to even.
inline double PlotColumn(double lateral, double viewScale) {
  double px = core::NearestEven(FilmModel::kEntryX - lateral / viewScale);
  if (px < 1.0) px = 1.0;
  if (px > 250.0) px = 250.0;
  return px;
}
inline double PlotRow(double depth, double viewScale) {
  return core::NearestEven(depth / viewScale + FilmModel::kEntryY);
}

template <class View>
void Moved(View& view, double x, double y, double z) {
  if constexpr (requires { view.Moved(x, y, z); }) view.Moved(x, y, z);
}

template <class View>
ElectronResult Finish(ElectronResult result, View& view) {
  if (view.stopRequested()) result.outcome = FilmOutcome::Stop;
  return result;
}
}  // namespace detail

template <class View>
ElectronResult FollowElectron(const FilmModel& model, const RunConditions& conditions, Uniforms& uniforms,
                              View& view) {
  const double t = conditions.thickness;
  const double e0 = conditions.beamEnergy;
  const double viewScale = model.viewScale;
  const double bottomY = model.bottomY;
  const double alpha = model.alpha;
  ElectronResult result;

  double x = 0.0;
  double y = 0.0;
  double lambda = model.meanFreePath0;
  double energy = e0;

  // Entry flight, free of energy loss.
  const double s1 = -lambda * std::log(uniforms.Next());
  if (t < s1) {
    view.Segment(FilmModel::kEntryX, FilmModel::kEntryY, FilmModel::kEntryX, bottomY + 1);
    result.outcome = FilmOutcome::Transmitted;
    result.lastInside = Point3{0.0, 0.0, 0.0};
    result.flightEnd = Point3{0.0, 0.0, t};
    result.flightLength = t;
    result.energy = energy;
    return detail::Finish(result, view);
  }
  view.Segment(FilmModel::kEntryX, FilmModel::kEntryY, FilmModel::kEntryX,
               FilmModel::kEntryY + s1 / viewScale);
  detail::Moved(view, 0.0, 0.0, s1);
  double z = s1;
  double cx = 0.0;
  double cy = 0.0;
  double cz = 1.0;
  double px = detail::PlotColumn(y, viewScale);
  double py = detail::PlotRow(s1, viewScale);

  for (std::uint64_t events = 1;; ++events) {
    if (view.stopRequested()) return result;
    const double s = -lambda * std::log(uniforms.Next());
    const Deflection deflection = ScreenedRutherford(alpha, uniforms.Next());
    const double sinTheta = deflection.sinTheta;
    const double cosTheta = deflection.cosTheta;
    const double phi = azimuth(uniforms.Next());
    const AuxiliaryAngles angles = AuxiliaryAnglesOf(cx, cz, kFilmZeroCosineGuard);
    cx = angles.cx;
    const double cosA = angles.cosA;
    const double cosB = angles.cosB;
    const double sinPhi = std::sin(phi);
    const double cosPhi = std::cos(phi);

    // The deflection at the event point and the flight of length s in the new direction, multiplied
    // out term by term.
    const double xEnd =
        x + cx * s * cosTheta + cosA * s * sinTheta * cosPhi + cy * s * cosB * sinTheta * sinPhi;
    const double yEnd = y + cy * s * cosTheta + sinTheta * s * sinPhi * (cosA * cz - cosB * cx);
    const double zEnd =
        z + cz * s * cosTheta + s * sinTheta * cosB * cosPhi - s * sinTheta * cy * cosA * sinPhi;

    // Inputs at the ends of the double range can carry a flight beyond it; such an electron is lost
    // (discarded, nothing drawn), never drawn or counted at a point that is not a number.
    if (!(std::isfinite(xEnd) && std::isfinite(yEnd) && std::isfinite(zEnd))) {
      result.outcome = FilmOutcome::Discarded;
      result.energy = energy;
      return result;
    }
    const double pxEnd = detail::PlotColumn(yEnd, viewScale);
    const double pyEnd = detail::PlotRow(zEnd, viewScale);
    if (pyEnd < FilmModel::kEntryY) {
      view.Segment(px, py, pxEnd, FilmModel::kEntryY - 1);
      result.outcome = FilmOutcome::Backscattered;
      result.lastInside = Point3{x, y, z};
      result.flightEnd = Point3{xEnd, yEnd, zEnd};
      result.flightLength = s;
      result.energy = energy;
      return detail::Finish(result, view);
    }
    if (pyEnd > bottomY) {
      view.Segment(px, py, pxEnd, bottomY + 1);
      result.outcome = FilmOutcome::Transmitted;
      result.lastInside = Point3{x, y, z};
      result.flightEnd = Point3{xEnd, yEnd, zEnd};
      result.flightLength = s;
      result.energy = energy;
      return detail::Finish(result, view);
    }
    view.Segment(px, py, pxEnd, pyEnd);
    px = pxEnd;
    py = pyEnd;

    if (s == 0.0) {
      // A flight too short for a double has no direction of its own: keep the deflected one.
      const double newCx = sinTheta * cosA * cosPhi + cosTheta * cx + cosB * cy * sinTheta * sinPhi;
      const double newCy = sinPhi * sinTheta * (cosA * cz - cosB * cx) + cosTheta * cy;
      const double newCz = cosB * sinTheta * cosPhi + cosTheta * cz - cy * sinTheta * cosA * sinPhi;
      cx = newCx;
      cy = newCy;
      cz = newCz;
    } else {
      cx = (xEnd - x) / s;
      cy = (yEnd - y) / s;
      cz = (zEnd - z) / s;
    }
    x = xEnd;
    y = yEnd;
    z = zEnd;
    detail::Moved(view, x, y, z);

    if (view.stopRequested()) return result;
    const double before = energy;
    energy = EnergyAfterFlight(model, energy, s);
    const bool atRest = s >= lambda && !(energy < before);
    lambda = energy * model.meanFreePath0 / e0;
    if (model.discardEnergy >= energy || !std::isfinite(energy) || atRest || events >= kMaxScatteringEvents) {
      result.outcome = FilmOutcome::Discarded;
      result.energy = energy;
      return result;
    }
    view.ShowEnergy(energy);
  }
}

// A view that draws nothing and never stops: the batch tool's and the benchmarks'.
struct NoView {
  void Segment(double, double, double, double) {}
  bool stopRequested() { return false; }
  void ShowEnergy(double) {}
};

}  // namespace emc::models
