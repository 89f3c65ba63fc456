// The research model of emcsim: electrons in a stack of planar layers of compounds, followed event by
// event (single elastic scattering from tabulated cross sections, continuous slowing down between
// events), from a Gaussian beam on the tilted stack down to a cut-off energy.
//
// Coordinates in nm: z is the depth below the top surface of the stack (positive into the specimen),
// x lies in the plane of the tilt (the beam comes in heading towards +x for a tilt above 0), y across
// it. The beam axis meets the top surface at the origin. Energies in keV.
//
// One electron: the entry point is drawn from the spot (two uniforms when the spot has a size), then
// every flight is a number of mean free paths n = -ln u spent across the layers it passes: in each the
// distance flown is n times the mean free path there until n is used up, so a boundary is crossed
// exactly where the electron reaches it. Mean free path and stopping power are those at the energy at
// the start of the flight; the energy loss is the sum of the stopping power times the length flown in
// each layer. At the end of a flight the electron scatters elastically on one atom of the layer, chosen
// by its share of the layer's cross section (one uniform when the layer has more than one element),
// through mu = (1 - cos theta) / 2 sampled from the element's table (one uniform) at azimuth 2 pi u
// (one uniform); the direction is turned by the rotation that keeps it a unit vector.
// Neighbouring layers of the same material and density are one stretch of material for the walk (a
// boundary between them is no boundary at all), so splitting a layer in two gives the same electrons.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/rounding.h"
#include "models/compound.h"
#include "models/elastic_table.h"
#include "models/energy_loss.h"
#include "models/random.h"

namespace emc::models {

enum class ElasticModel : std::uint8_t { Mott, Browning, ScreenedRutherford };

// The name of an elastic model as outputs carry it: "mott", "browning", "screened-rutherford".
const char* ElasticModelName(ElasticModel model);

inline constexpr double kSubstrate = std::numeric_limits<double>::infinity();

// One layer of the stack, from the beam side down. A substrate (the last layer only) has an infinite
// thickness.
struct Layer {
  Compound material;
  double thicknessNm = kSubstrate;
};

struct ResearchConditions {
  double energyKev = 20.0;
  double tiltDeg = 0.0;     // 0 to below 90
  double beamFwhmNm = 0.0;  // 0: a point beam
  double cutoffKev = 0.5;   // an electron below it is absorbed where it got there
};

inline constexpr double kDefaultCutoffKev = 0.5;
// The lowest cut-off energy: below it the tables and the loss law are no longer physics.
inline constexpr double kLowestCutoffKev = 0.05;
// An electron that has scattered this often is counted absorbed where it is (real specimens need far
// fewer; it keeps every walk finite whatever the input).
inline constexpr std::int64_t kMaxEvents = 10000000;
// Bins of the depth-dose curve of one layer.
inline constexpr int kDoseBins = 100;

// One element of a stretch of material: its table and its atoms per nm^3.
struct ScatteringElement {
  const ElasticTable* table = nullptr;
  double atomsPerNm3 = 0.0;
};

// Neighbouring layers of one material, [topNm, bottomNm).
struct Stretch {
  double topNm = 0.0;
  double bottomNm = kSubstrate;
  std::vector<ScatteringElement> elements;
  std::vector<ElementLoss> losses;  // the loss constants of its elements
  double densityGcm3 = 0.0;
  int firstLayer = 0;  // the layers it covers, [firstLayer, lastLayer]
  int lastLayer = 0;
};

// The depth-dose curve: the energy deposited per bin of depth, kDoseBins bins per layer (the substrate's
// bins cover 1.2 Kanaya-Okayama ranges of it at E0, the last bin taking what lies deeper). Sums are whole
// numbers of 2^-20 keV (each deposit rounded to the nearest), so the curve of a run is the same whatever
// the order its electrons were added in.
struct DepthDose {
  std::vector<double> layerTopNm;   // per layer
  std::vector<double> binWidthNm;   // per layer
  std::vector<std::int64_t> units;  // layer l, bin b at l * kDoseBins + b

  static constexpr double kUnitsPerKev = 0x1p20;

  void Deposit(int layer, double depthNm, double energyKev) {
    const double bin = core::IntegerPart(std::clamp((depthNm - layerTopNm[layer]) / binWidthNm[layer], 0.0,
                                                    static_cast<double>(kDoseBins - 1)));
    units[static_cast<std::size_t>(layer) * kDoseBins + static_cast<std::size_t>(bin)] +=
        static_cast<std::int64_t>(core::NearestEven(energyKev * kUnitsPerKev));
  }
  void Merge(const DepthDose& other) {
    for (std::size_t i = 0; i < units.size(); ++i) units[i] += other.units[i];
  }
  double Kev(std::size_t i) const { return static_cast<double>(units[i]) / kUnitsPerKev; }
};

struct ResearchModel {
  std::vector<Layer> layers;
  ResearchConditions conditions;
  ElasticModel elastic = ElasticModel::Mott;
  std::vector<Stretch> stretches;
  std::vector<double> layerTopNm;  // the depth of the top of every layer
  double bottomNm = kSubstrate;    // the bottom of the stack; infinite on a substrate
  double beamSigmaNm = 0.0;        // FWHM / (2 sqrt(2 ln 2))
  double sinTilt = 0.0;
  double cosTilt = 1.0;

  // An empty depth-dose curve with this stack's bins.
  DepthDose EmptyDose() const;
};

// The table of element `atomicNumber` in elastic model `model` (Mott: the partial-wave tables).
using TableSource = const ElasticTable& (*)(ElasticModel model, int atomicNumber);

// The table of element `atomicNumber` in `model`: the partial-wave Mott tables (models/mott_tables.h),
// or the analytic ones (Browning, screened Rutherford), each made once per element.
const ElasticTable& ElasticTableOf(ElasticModel model, int atomicNumber);

// The research model of `layers` (at least one; only the last may be a substrate) under `conditions`,
// its tables taken from `tables`.
ResearchModel BuildResearchModel(std::vector<Layer> layers, const ResearchConditions& conditions,
                                 ElasticModel elastic, TableSource tables);

enum class ResearchOutcome : std::uint8_t { Backscattered, Transmitted, Absorbed };

// How one electron ended. For a backscattered or transmitted electron the exit point on the surface it
// left through and its direction there; for an absorbed one where it stopped and its last direction.
struct ResearchElectron {
  ResearchOutcome outcome = ResearchOutcome::Absorbed;
  double energyKev = 0.0;  // at the exit; for an absorbed electron the energy it was left with
  double x = 0.0, y = 0.0, z = 0.0;
  double cx = 0.0, cy = 0.0, cz = 1.0;
  double entryX = 0.0, entryY = 0.0;
  double deepestNm = 0.0;  // the deepest point of the path
  double deepestX = 0.0, deepestY = 0.0;
  std::int64_t events = 0;  // elastic events
};

// What the walk tells its watcher: every point of the path (the entry point first, then the end of
// every flight, with the exit or stopping point last), and every deposit of energy (layer, depth, keV).
// A watcher with `static constexpr bool kNoDeposits = true` is not told the deposits (nor is the layer
// of each worked out for it).
struct NoWatch {
  static constexpr bool kNoDeposits = true;
  void Point(double, double, double) {}
  void Deposit(int, double, double) {}
};

template <class Watch>
inline constexpr bool kWantsDeposits = !requires {
  requires Watch::kNoDeposits;
};

// Turns the unit direction (cx, cy, cz) through the polar angle theta (as cos and sin) at azimuth phi
// about itself, and renormalises the result so rounding never lets its length drift from 1.
// (The rotation of Salvat, Fernandez-Varea and Sempau, "PENELOPE", OECD/NEA, eq. 1.131.)
inline void RotateUnitDirection(double& cx, double& cy, double& cz, double cosTheta, double sinTheta,
                                double phi) {
  const double cosPhi = std::cos(phi);
  const double sinPhi = std::sin(phi);
  const double perpendicular2 = 1 - cz * cz;
  double nx;
  double ny;
  double nz;
  if (perpendicular2 > 1e-20) {
    const double perpendicular = std::sqrt(perpendicular2);
    const double a = sinTheta / perpendicular;
    nx = cx * cosTheta + a * (cx * cz * cosPhi - cy * sinPhi);
    ny = cy * cosTheta + a * (cy * cz * cosPhi + cx * sinPhi);
    nz = cz * cosTheta - perpendicular * sinTheta * cosPhi;
  } else {
    nx = sinTheta * cosPhi;
    ny = sinTheta * sinPhi;
    nz = cz >= 0 ? cosTheta : -cosTheta;
  }
  const double norm = 1 / std::sqrt(nx * nx + ny * ny + nz * nz);
  cx = nx * norm;
  cy = ny * norm;
  cz = nz * norm;
}

// The layer of `stretch` at depth `depthNm` (inside the stretch).
inline int LayerAt(const ResearchModel& model, const Stretch& stretch, double depthNm) {
  int layer = stretch.firstLayer;
  while (layer < stretch.lastLayer && depthNm >= model.layerTopNm[static_cast<std::size_t>(layer) + 1])
    ++layer;
  return layer;
}

// Follows one electron through `model`, drawing from `uniforms`.
template <class Watch>
ResearchElectron FollowResearchElectron(const ResearchModel& model, Uniforms& uniforms, Watch& watch) {
  ResearchElectron r;
  double bx = 0.0;
  double by = 0.0;
  if (model.beamSigmaNm > 0.0) {
    // Box-Muller: a point of the Gaussian spot in the plane across the beam, then along the beam to the
    // tilted surface (x stretched by 1 / cos tilt).
    const double radius = model.beamSigmaNm * std::sqrt(-2 * std::log(uniforms.Next()));
    const double angle = 2 * std::numbers::pi * uniforms.Next();
    bx = radius * std::cos(angle);
    by = radius * std::sin(angle);
  }
  double x = bx / model.cosTilt;
  double y = by;
  double z = 0.0;
  double cx = model.sinTilt;
  double cy = 0.0;
  double cz = model.cosTilt;
  r.entryX = x;
  r.entryY = y;
  watch.Point(x, y, z);
  double energy = model.conditions.energyKev;
  const double cutoff = model.conditions.cutoffKev;
  const auto last = static_cast<int>(model.stretches.size()) - 1;
  int s = 0;
  double deepest = 0.0;
  double deepestX = x;
  double deepestY = y;
  const auto finish = [&](ResearchOutcome outcome, double exitEnergy, std::int64_t events) {
    watch.Point(x, y, z);
    r.outcome = outcome;
    r.energyKev = exitEnergy;
    r.x = x;
    r.y = y;
    r.z = z;
    r.cx = cx;
    r.cy = cy;
    r.cz = cz;
    r.deepestNm = deepest;
    r.deepestX = deepestX;
    r.deepestY = deepestY;
    r.events = events;
    return r;
  };
  for (std::int64_t events = 0;; ++events) {
    double paths = -std::log(uniforms.Next());  // mean free paths still to fly
    double lost = 0.0;                          // energy lost on this flight so far
    const Stretch* stretch = &model.stretches[static_cast<std::size_t>(s)];
    double sigmaPerNm = 0.0;  // macroscopic cross section (1/nm) where the flight ends
    for (;;) {
      double sum = 0.0;
      for (const ScatteringElement& e : stretch->elements) {
        sum += e.atomsPerNm3 * TotalCrossSectionNm2(*e.table, energy);
      }
      const double meanFreePath = 1 / sum;
      const double lossPerNm = stoppingPower(energy, stretch->losses) * stretch->densityGcm3 * 1e-7;
      double toBoundary = std::numeric_limits<double>::infinity();
      if (cz > 0.0) toBoundary = (stretch->bottomNm - z) / cz;
      if (cz < 0.0) toBoundary = (stretch->topNm - z) / cz;
      const double wanted = paths * meanFreePath;
      const bool crosses = toBoundary <= wanted;
      double length = crosses ? toBoundary : wanted;
      const bool stops = energy - (lost + lossPerNm * length) <= cutoff;
      if (stops) length = std::max(0.0, (energy - lost - cutoff) / lossPerNm);
      const double startZ = z;
      x += length * cx;
      y += length * cy;
      z = crosses && !stops ? (cz > 0.0 ? stretch->bottomNm : stretch->topNm) : z + length * cz;
      if (z > deepest) {
        deepest = z;
        deepestX = x;
        deepestY = y;
      }
      const double middle = 0.5 * (startZ + z);
      if (stops) {
        if constexpr (kWantsDeposits<Watch>) {
          watch.Deposit(LayerAt(model, *stretch, middle), middle, energy - lost - cutoff);
          watch.Deposit(LayerAt(model, *stretch, z), z, cutoff);
        }
        return finish(ResearchOutcome::Absorbed, cutoff, events);
      }
      const double loss = lossPerNm * length;
      if constexpr (kWantsDeposits<Watch>) watch.Deposit(LayerAt(model, *stretch, middle), middle, loss);
      lost += loss;
      if (!crosses) {
        sigmaPerNm = sum;
        break;
      }
      paths -= length / meanFreePath;
      s += cz > 0.0 ? 1 : -1;
      if (s < 0) return finish(ResearchOutcome::Backscattered, energy - lost, events);
      if (s > last) return finish(ResearchOutcome::Transmitted, energy - lost, events);
      stretch = &model.stretches[static_cast<std::size_t>(s)];
    }
    energy -= lost;
    if (events + 1 >= kMaxEvents) {
      if constexpr (kWantsDeposits<Watch>) watch.Deposit(LayerAt(model, *stretch, z), z, energy);
      return finish(ResearchOutcome::Absorbed, energy, events + 1);
    }
    watch.Point(x, y, z);
    // The atom: by its share of the cross section.
    const ScatteringElement* atom = stretch->elements.data();
    if (stretch->elements.size() > 1) {
      double pick = uniforms.Next() * sigmaPerNm;
      const ScatteringElement* end = atom + stretch->elements.size() - 1;
      for (; atom != end; ++atom) {
        pick -= atom->atomsPerNm3 * TotalCrossSectionNm2(*atom->table, energy);
        if (pick < 0.0) break;
      }
    }
    const double mu = SampleMu(*atom->table, energy, uniforms.Next());
    const double cosTheta = 1 - 2 * mu;
    const double sinTheta = 2 * std::sqrt(mu * (1 - mu));
    RotateUnitDirection(cx, cy, cz, cosTheta, sinTheta, 2 * std::numbers::pi * uniforms.Next());
  }
}

}  // namespace emc::models
