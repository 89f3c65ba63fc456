// The lockstep kernel of the research walk (research_fast_walk.h), written once for every vector width.
// Included only by the files built for an instruction set (research_fast_walk_avx2.cpp,
// research_fast_walk_avx512.cpp), each of which gives it a vector type `P` with the operations of
// models/fast_walk_kernel.h's vector types (Set, Zero, Make, Store, Add, Sub, Mul, Div, Sqrt, Neg, Equal,
// Less, LessEqual, And, Or, AndNot, Not, Select, Bits, FromBits, Log, Sin, Cos) and these besides:
//
//   Abs, Trunc (towards 0), RoundNearest (halves to even); Gather(base, index) (base[index] per lane,
//   for whole numbers index below 2^31); Exp (libmvec's four-lane function, as Log).
//
// One pass of the loop takes every busy lane one stretch of its flight: to the next boundary, to the
// end of the flight, or to the cut-off. Lanes whose flight ended inside then scatter (the atom, mu, the
// azimuth, the rotation), lanes that left or stopped hand in their electron and start the next one of
// their chunk. Each lane draws its uniforms in the exact walk's order, only when that walk would.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "models/fast_walk_kernel.h"
#include "models/mott_data/mott_data.h"
#include "models/research_fast_walk.h"

namespace emc::models {
namespace {  // NOLINT(google-build-namespaces,cert-dcl59-cpp): one copy per instruction set

// The constants of the stopping power (models/energy_loss.cpp, the same expressions).
constexpr double kLaneElectronRestKev = 510.99895;
constexpr double kLaneBetheConstant =
    2 * std::numbers::pi * 2.8179403262e-13 * 2.8179403262e-13 * kLaneElectronRestKev * 6.02214076e23;

// Doubles per energy of a curve: the knots (ln mu and slope at every level), then firstMu and tailA.
constexpr int kCurveDoubles = 2 * mott_data::kLevels + 2;
static_assert(sizeof(mott_data::LevelCurve) == kCurveDoubles * sizeof(double));

// The model laid out for gathers: the tables of its elements side by side (slot by slot), and per
// stretch and element slot k the constants the flight needs. A stretch of fewer elements than the most
// is filled up with its first element at no atoms and no mass (it adds exactly 0 to every sum).
struct LaneModel {
  int slots = 0;                                    // elements of the stretches
  int width = 0;                                    // most elements of one stretch
  std::vector<double> curves;                       // (slot kEnergies + e) kCurveDoubles + i
  std::vector<double> totals;                       // slot kEnergies + e: total cross section (nm^2)
  std::vector<double> lnTotals;                     // ... ln(total[e + 1] / total[e])
  std::vector<double> energies;                     // the grid (keV)
  std::vector<double> lnEnergy;                     // ln(E[e + 1] / E[e])
  std::vector<double> top, bottom, density, multi;  // per stretch
  // Per stretch s and slot k (at s width + k): the table, atoms per nm^3, mass fraction, and the loss
  // constants as the scalar law groups them: kBetheConstant Z / A, J and k J.
  std::vector<double> slot, atoms, massFraction, betheOverA, j, kj;
  std::vector<double> count;  // per stretch: its elements
  // The depth-dose bins: per stretch its first and last layer, per layer its top (one more: no bottom)
  // and its bins' width (DepthDose of the model), and the most layers of one stretch.
  std::vector<double> firstLayer, lastLayer, layerTop, binWidth;
  int mostLayers = 1;

  explicit LaneModel(const ResearchModel& model) {
    std::vector<const ElasticTable*> tables;
    for (const Stretch& s : model.stretches) {
      width = std::max(width, static_cast<int>(s.elements.size()));
      for (const ScatteringElement& e : s.elements) {
        if (std::find(tables.begin(), tables.end(), e.table) == tables.end()) tables.push_back(e.table);
      }
    }
    slots = static_cast<int>(tables.size());
    const ElasticTable& first = *tables.front();
    energies = first.energyKev;
    lnEnergy = first.lnEnergyStep;
    for (const ElasticTable* t : tables) {
      for (const mott_data::LevelCurve& c : t->curves) {
        const auto* d = reinterpret_cast<const double*>(&c);
        curves.insert(curves.end(), d, d + kCurveDoubles);
      }
      totals.insert(totals.end(), t->totalNm2.begin(), t->totalNm2.end());
      lnTotals.insert(lnTotals.end(), t->lnTotalStep.begin(), t->lnTotalStep.end());
      lnTotals.push_back(0.0);  // one per energy, so that slot kEnergies + e indexes both
    }
    for (const Stretch& s : model.stretches) {
      top.push_back(s.topNm);
      bottom.push_back(s.bottomNm);
      density.push_back(s.densityGcm3);
      multi.push_back(s.elements.size() > 1 ? 1.0 : 0.0);
      count.push_back(static_cast<double>(s.elements.size()));
      firstLayer.push_back(s.firstLayer);
      lastLayer.push_back(s.lastLayer);
      mostLayers = std::max(mostLayers, s.lastLayer - s.firstLayer + 1);
      for (int i = 0; i < width; ++i) {
        const bool real = i < static_cast<int>(s.elements.size());
        const auto n = static_cast<std::size_t>(real ? i : 0);
        const ScatteringElement& e = s.elements[n];
        const ElementLoss& loss = s.losses[n];
        slot.push_back(
            static_cast<double>(std::find(tables.begin(), tables.end(), e.table) - tables.begin()));
        atoms.push_back(real ? e.atomsPerNm3 : 0.0);
        massFraction.push_back(real ? loss.massFraction : 0.0);
        betheOverA.push_back(kLaneBetheConstant * loss.atomicNumber / loss.atomicWeight);
        j.push_back(loss.j);
        kj.push_back(loss.k * loss.j);
      }
    }
    const DepthDose dose = model.EmptyDose();
    layerTop = dose.layerTopNm;
    layerTop.push_back(std::numeric_limits<double>::infinity());
    binWidth = dose.binWidthNm;
  }
};

// Where an energy lies on the grid: the interval e and the weight w of e + 1 in ln E (Locate of
// models/elastic_table.cpp: e = 0, w = 0 at or below the first energy, the last interval and w = 1 at or
// above the last).
template <class P>
struct GridPlace {
  typename P::V e;
  typename P::V w;
};

template <class P>
EMC_FAST_INLINE GridPlace<P> Locate(const LaneModel& m, typename P::V energy, typename P::V hint) {
  using V = typename P::V;
  const double firstEnergy = m.energies.front();
  const double lastEnergy = m.energies.back();
  const V zero = P::Zero();
  const V one = P::Set(1.0);
  const V last = P::Set(static_cast<double>(m.energies.size() - 2));
  // The last grid energy at or below E, searched from the interval of the lane's last energy (an event
  // takes a walking electron down by less than an interval, mostly none): a step either way at once,
  // more only where still needed. Clamped so that a NaN, in a lane left idle, becomes 0: every index
  // stays inside its table.
  V e = P::Select(P::LessEqual(zero, hint), P::Select(P::Less(last, hint), last, hint), zero);
  V below = P::Gather(m.energies.data(), e);
  V above = P::Gather(m.energies.data(), P::Add(e, one));
  for (;;) {
    const auto down = P::And(P::Less(energy, below), P::Less(zero, e));
    const auto up = P::And(P::LessEqual(above, energy), P::Less(e, last));
    if ((P::Bits(down) | P::Bits(up)) == 0) break;
    e = P::Select(down, P::Sub(e, one), P::Select(up, P::Add(e, one), e));
    below = P::Gather(m.energies.data(), e);
    above = P::Gather(m.energies.data(), P::Add(e, one));
  }
  const V w = P::Div(P::Log(P::Div(energy, below)), P::Gather(m.lnEnergy.data(), e));
  const auto under = P::LessEqual(energy, P::Set(firstEnergy));
  const auto over = P::LessEqual(P::Set(lastEnergy), energy);
  return {P::Select(under, zero, P::Select(over, last, e)), P::Select(under, zero, P::Select(over, one, w))};
}

// table[index] per lane; `uniform` (at least 0) when every lane's index is that one: a broadcast then.
template <class P>
EMC_FAST_INLINE typename P::V Fetch(const std::vector<double>& table, typename P::V index, int uniform) {
  return uniform >= 0 ? P::Set(table[static_cast<std::size_t>(uniform)]) : P::Gather(table.data(), index);
}

// TotalCrossSectionNm2 of the table in `slot` at the place `g`.
template <class P>
EMC_FAST_INLINE typename P::V TotalCrossSection(const LaneModel& m, typename P::V slot,
                                                const GridPlace<P>& g) {
  const auto index = P::Add(P::Mul(slot, P::Set(static_cast<double>(mott_data::kEnergies))), g.e);
  return P::Mul(P::Gather(m.totals.data(), index), P::Exp(P::Mul(g.w, P::Gather(m.lnTotals.data(), index))));
}

// ElementStoppingPower (keV cm^2/g) at `energy` of the elements with the constants kBetheConstant Z / A,
// J and k J (the scalar law's operations in its order; x / 8 as x 0.125, the same number).
template <class P>
EMC_FAST_INLINE typename P::V ElementStopping(typename P::V energy, typename P::V betheOverA, typename P::V j,
                                              typename P::V kj) {
  using V = typename P::V;
  const V one = P::Set(1.0);
  const V rest = P::Set(kLaneElectronRestKev);
  const V modifiedJ = P::Div(j, P::Add(one, P::Div(kj, energy)));
  const V tau = P::Div(energy, rest);
  const V gamma = P::Add(tau, one);
  const V gamma2 = P::Mul(gamma, gamma);
  const V beta2 = P::Sub(one, P::Div(one, gamma2));
  const V jRatio = P::Div(modifiedJ, rest);
  const V f = P::Add(P::Sub(one, beta2),
                     P::Div(P::Sub(P::Mul(P::Mul(tau, tau), P::Set(0.125)),
                                   P::Mul(P::Add(P::Mul(P::Set(2.0), tau), one), P::Set(std::numbers::ln2))),
                            gamma2));
  const V argument =
      P::Div(P::Mul(P::Mul(tau, tau), P::Add(tau, P::Set(2.0))), P::Mul(P::Mul(P::Set(2.0), jRatio), jRatio));
  return P::Mul(P::Div(betheOverA, beta2), P::Add(P::Log(argument), f));
}

// What a flight needs of the lane's stretch at the lane's energy: the macroscopic cross section (1/nm)
// and the stopping power (keV cm^2/g, Bragg's sum); the share N_i sigma_i of each element slot into
// `shares` where it is not null (LaneModel::width of them).
template <class P>
struct Material {
  typename P::V sum;
  typename P::V loss;
};

template <class P>
EMC_FAST_INLINE Material<P> MaterialAt(const LaneModel& m, typename P::V stretch, int uniform,
                                       typename P::V energy, const GridPlace<P>& place,
                                       typename P::V* shares) {
  using V = typename P::V;
  Material<P> out{P::Zero(), P::Zero()};
  const V first = P::Mul(stretch, P::Set(static_cast<double>(m.width)));
  for (int i = 0; i < m.width; ++i) {
    const V at = P::Add(first, P::Set(static_cast<double>(i)));
    const int one = uniform < 0 ? -1 : uniform * m.width + i;  // the slot of every lane, if one
    const V share =
        P::Mul(Fetch<P>(m.atoms, at, one), TotalCrossSection<P>(m, Fetch<P>(m.slot, at, one), place));
    if (shares != nullptr) shares[i] = share;
    out.sum = P::Add(out.sum, share);
    out.loss = P::Add(out.loss, P::Mul(Fetch<P>(m.massFraction, at, one),
                                       ElementStopping<P>(energy, Fetch<P>(m.betheOverA, at, one),
                                                          Fetch<P>(m.j, at, one), Fetch<P>(m.kj, at, one))));
  }
  return out;
}

// Where DepthDose::Deposit puts `kev` deposited at `depth` in `stretch` (LayerAt for the layer, then its
// bin), the same operations lane by lane: the index of the bin among the dose's units and the units.
template <class P>
struct DoseBin {
  typename P::V index;
  typename P::V units;
};

template <class P>
EMC_FAST_INLINE DoseBin<P> DoseBinOf(const LaneModel& m, typename P::V stretch, int uniform,
                                     typename P::V depth, typename P::V kev) {
  using V = typename P::V;
  const V one = P::Set(1.0);
  V layer = Fetch<P>(m.firstLayer, stretch, uniform);
  if (m.mostLayers > 1) {
    const V last = Fetch<P>(m.lastLayer, stretch, uniform);
    for (int step = 1; step < m.mostLayers; ++step) {
      const auto deeper =
          P::And(P::Less(layer, last), P::LessEqual(P::Gather(m.layerTop.data(), P::Add(layer, one)), depth));
      if (P::Bits(deeper) == 0) break;
      layer = P::Select(deeper, P::Add(layer, one), layer);
    }
  }
  const V at =
      P::Div(P::Sub(depth, P::Gather(m.layerTop.data(), layer)), P::Gather(m.binWidth.data(), layer));
  const V top = P::Set(static_cast<double>(kDoseBins - 1));
  const V bin = P::Trunc(P::Select(P::Less(at, P::Zero()), P::Zero(), P::Select(P::Less(top, at), top, at)));
  return {P::Add(P::Mul(layer, P::Set(static_cast<double>(kDoseBins))), bin),
          P::RoundNearest(P::Mul(kev, P::Set(DepthDose::kUnitsPerKev)))};
}

// SampleMu of the curves in `slot` at the place `g`, u in (0, 1).
template <class P>
EMC_FAST_INLINE typename P::V SampleMu(const LaneModel& m, typename P::V slot, const GridPlace<P>& g,
                                       typename P::V u) {
  using V = typename P::V;
  const V one = P::Set(1.0);
  const V two = P::Set(2.0);
  const V three = P::Set(3.0);
  // PlaceOf: the logit, the level coordinate (LevelAt), the Hermite weights.
  const V t = P::Log(P::Div(u, P::Sub(one, u)));
  const auto below = P::LessEqual(t, P::Set(mott_data::kFirstLogit));
  const auto above = P::LessEqual(P::Set(mott_data::kLastLogit), t);
  const V y = P::Div(P::Mul(t, P::Set(std::sinh(mott_data::kLevelStretch))), P::Set(mott_data::kLogitRange));
  const V ay = P::Abs(y);
  const V asinh = P::Log(P::Add(ay, P::Sqrt(P::Add(P::Mul(ay, ay), one))));
  const V s =
      P::Div(P::Select(P::Less(y, P::Zero()), P::Neg(asinh), asinh), P::Set(mott_data::kLevelStretch));
  const V x =
      P::Mul(P::Mul(P::Add(s, one), P::Set(static_cast<double>(mott_data::kLevels - 1))), P::Set(0.5));
  V level = P::Trunc(x);
  const V lastLevel = P::Set(static_cast<double>(mott_data::kLevels - 2));
  level = P::Select(P::LessEqual(P::Zero(), level), P::Select(P::Less(lastLevel, level), lastLevel, level),
                    P::Zero());
  const V f = P::Sub(x, level);
  const V f2 = P::Mul(f, f);
  const V f3 = P::Mul(f2, f);
  const V h00 = P::Add(P::Sub(P::Mul(two, f3), P::Mul(three, f2)), one);
  const V h10 = P::Add(P::Sub(f3, P::Mul(two, f2)), f);
  const V h01 = P::Add(P::Mul(P::Set(-2.0), f3), P::Mul(three, f2));
  const V h11 = P::Sub(f3, f2);
  const V row = P::Mul(P::Add(P::Mul(slot, P::Set(static_cast<double>(mott_data::kEnergies))), g.e),
                       P::Set(static_cast<double>(kCurveDoubles)));
  const V rowUp = P::Add(row, P::Set(static_cast<double>(kCurveDoubles)));
  const V knot = P::Add(row, P::Mul(two, level));
  const V knotUp = P::Add(rowUp, P::Mul(two, level));
  const auto curveMu = [&](V r, V kn) {
    const double* c = m.curves.data();
    const V inner = P::Exp(
        P::Add(P::Add(P::Add(P::Mul(h00, P::Gather(c, kn)), P::Mul(h10, P::Gather(c, P::Add(kn, one)))),
                      P::Mul(h01, P::Gather(c, P::Add(kn, two)))),
               P::Mul(h11, P::Gather(c, P::Add(kn, three)))));
    const V firstMu = P::Gather(c, P::Add(r, P::Set(static_cast<double>(2 * mott_data::kLevels))));
    const V tailA = P::Gather(c, P::Add(r, P::Set(static_cast<double>(2 * mott_data::kLevels + 1))));
    const V low = P::Mul(firstMu, P::Div(u, P::Set(mott_data::kFirstProbability)));
    const V high = P::Div(tailA, P::Add(tailA, P::Sub(one, u)));
    return P::Select(below, low, P::Select(above, high, inner));
  };
  const V lower = curveMu(row, knot);
  const V upper = curveMu(rowUp, knotUp);
  const V mu = P::Add(lower, P::Mul(g.w, P::Sub(upper, lower)));
  return P::Select(P::Less(mu, P::Zero()), P::Zero(), P::Select(P::Less(one, mu), one, mu));
}

// The next uniform of each lane in `want`, 0.5 for the others.
template <class P, int Width>
EMC_FAST_INLINE typename P::V DrawWhere(Lanes<Width>& lanes, unsigned want) {
  return P::Make([&](int lane) { return (want >> lane & 1U) != 0 ? lanes.engines[lane].Next() : 0.5; });
}

template <class P>
LaneZeros ResearchLanes(const ResearchModel& model, const LaneChunks& chunks,
                        const LaneEnds<ResearchElectron>& electrons, const LaneDoses& doses) {
  using V = typename P::V;
  constexpr int kLanes = P::kLanes;
  const LaneModel m(model);
  auto lanes = std::make_unique<Lanes<kLanes>>(chunks);
  const double e0 = model.conditions.energyKev;
  const double cutoff = model.conditions.cutoffKev;
  const auto lastStretch = static_cast<double>(model.stretches.size() - 1);

  // Per lane: its electron's entry point, events, and where it stands (the rest is in vectors).
  alignas(64) std::array<double, kLanes> startX{}, startY{};
  std::array<std::int64_t, kLanes> events{};

  // A lane's next electron: the point of the beam spot it enters at (scalar, as the exact walk draws it).
  const auto begin = [&](int lane) {
    double bx = 0.0;
    double by = 0.0;
    if (model.beamSigmaNm > 0.0) {
      const double radius = model.beamSigmaNm * std::sqrt(-2 * std::log(lanes->engines[lane].Next()));
      const double angle = 2 * std::numbers::pi * lanes->engines[lane].Next();
      bx = radius * std::cos(angle);
      by = radius * std::sin(angle);
    }
    startX[lane] = bx / model.cosTilt;
    startY[lane] = by;
    events[lane] = 0;
  };
  for (int lane = 0; lane < kLanes; ++lane) {
    if (lanes->Busy(lane)) begin(lane);
  }

  const V zero = P::Zero();
  const V one = P::Set(1.0);
  const V half = P::Set(0.5);
  const V infinity = P::Set(std::numeric_limits<double>::infinity());
  const V energyStart = P::Set(e0);
  const V cutoffV = P::Set(cutoff);
  const V sinTilt = P::Set(model.sinTilt);
  const V cosTilt = P::Set(model.cosTilt);
  const GridPlace<P> startPlace =
      Locate<P>(m, energyStart, P::Set(static_cast<double>(m.energies.size() - 2)));

  V x = P::Make([&](int lane) { return startX[lane]; });
  V y = P::Make([&](int lane) { return startY[lane]; });
  V z = zero;
  V cx = sinTilt, cy = zero, cz = cosTilt;
  V energy = energyStart;
  GridPlace<P> place = startPlace;
  V stretch = zero;
  V deepest = zero, deepestX = x, deepestY = y;
  V paths = zero, lost = zero;
  unsigned flightStarts = lanes->busy;
  const bool depositing =
      std::any_of(doses.begin(), doses.end(), [](const DepthDose* d) { return d != nullptr; });
  unsigned stale = lanes->busy;  // lanes whose `material` is not that of their stretch and energy
  Material<P> material{zero, zero};

  while (lanes->busy != 0) {
    const unsigned busy = lanes->busy;
    // The stretch every busy lane is in, where they are all in one (always, in a model of one): its
    // figures are then broadcast instead of gathered. (A lane that crosses into another stretch below
    // takes nothing of what is worked out from `uniform` after that: its event figures are not kept.)
    int uniform = 0;
    if (lastStretch > 0) {
      alignas(64) double at[kLanes];
      P::Store(at, stretch);
      const int lowest = std::countr_zero(busy);
      uniform = static_cast<int>(at[lowest]);
      if ((P::Bits(P::Equal(stretch, P::Set(at[lowest]))) & busy) != busy) uniform = -1;
    }
    // A new flight: the mean free paths it flies.
    const auto starting = P::FromBits(flightStarts);
    paths = P::Select(starting, P::Neg(P::Log(DrawWhere<P>(*lanes, flightStarts))), paths);
    lost = P::Select(starting, zero, lost);

    // The stretch of the flight the lane is in, at the energy of the flight's start: worked out at the
    // last event for the lanes that scattered, again here for those that crossed into another stretch
    // or started an electron.
    if (stale != 0) {
      const Material<P> now = MaterialAt<P>(m, stretch, uniform, energy, place, nullptr);
      const auto update = P::FromBits(stale);
      material.sum = P::Select(update, now.sum, material.sum);
      material.loss = P::Select(update, now.loss, material.loss);
    }
    const V sum = material.sum;
    const V loss = material.loss;
    const V meanFreePath = P::Div(one, sum);
    const V lossPerNm = P::Mul(P::Mul(loss, Fetch<P>(m.density, stretch, uniform)), P::Set(1e-7));
    const V top = Fetch<P>(m.top, stretch, uniform);
    const V bottom = Fetch<P>(m.bottom, stretch, uniform);
    const auto down = P::Less(zero, cz);
    const auto up = P::Less(cz, zero);
    const V toBoundary =
        P::Select(down, P::Div(P::Sub(bottom, z), cz), P::Select(up, P::Div(P::Sub(top, z), cz), infinity));
    const V wanted = P::Mul(paths, meanFreePath);
    const auto crosses = P::LessEqual(toBoundary, wanted);
    V length = P::Select(crosses, toBoundary, wanted);
    const auto stops = P::LessEqual(P::Sub(energy, P::Add(lost, P::Mul(lossPerNm, length))), cutoffV);
    const V rest = P::Div(P::Sub(P::Sub(energy, lost), cutoffV), lossPerNm);
    length = P::Select(stops, P::Select(P::Less(zero, rest), rest, zero), length);
    const V startZ = z;
    x = P::Add(x, P::Mul(length, cx));
    y = P::Add(y, P::Mul(length, cy));
    z = P::Select(P::AndNot(crosses, stops), P::Select(down, bottom, top), P::Add(z, P::Mul(length, cz)));
    const auto deeper = P::Less(deepest, z);
    deepest = P::Select(deeper, z, deepest);
    deepestX = P::Select(deeper, x, deepestX);
    deepestY = P::Select(deeper, y, deepestY);
    const V middle = P::Mul(half, P::Add(startZ, z));
    const V flightLoss = P::Mul(lossPerNm, length);
    const V left = P::Sub(P::Sub(energy, lost), cutoffV);  // what a stopping electron deposits on the way
    lost = P::Add(lost, flightLoss);
    const V nextStretch = P::Select(down, P::Add(stretch, one), P::Sub(stretch, one));
    paths = P::Select(crosses, P::Sub(paths, P::Div(length, meanFreePath)), paths);

    const unsigned stopBits = P::Bits(stops) & busy;
    const unsigned crossBits = P::Bits(crosses) & busy & ~stopBits;
    const unsigned backBits = crossBits & P::Bits(P::Less(nextStretch, zero));
    const unsigned throughBits = crossBits & P::Bits(P::Less(P::Set(lastStretch), nextStretch));
    unsigned eventBits = busy & ~stopBits & ~crossBits;
    const V flightStretch = stretch;
    stretch = P::Select(P::FromBits(crossBits & ~backBits & ~throughBits), nextStretch, stretch);

    // The deposits of this stretch of the flight, into each lane's own curve: the bins worked out in the
    // lanes, then added lane by lane. A stopping electron deposits what it had above the cut-off on the
    // way and the cut-off where it stops.
    if (depositing) {
      const auto stopped = P::FromBits(stopBits);
      const DoseBin<P> way =
          DoseBinOf<P>(m, flightStretch, uniform, middle, P::Select(stopped, left, flightLoss));
      alignas(64) double index[kLanes], units[kLanes];
      P::Store(index, way.index);
      P::Store(units, way.units);
      for (int lane = 0; lane < kLanes; ++lane) {
        if ((busy >> lane & 1U) == 0 || doses[lane] == nullptr) continue;
        doses[lane]->units[static_cast<std::size_t>(index[lane])] += static_cast<std::int64_t>(units[lane]);
      }
      if (stopBits != 0) {
        const DoseBin<P> end = DoseBinOf<P>(m, flightStretch, uniform, z, cutoffV);
        P::Store(index, end.index);
        P::Store(units, end.units);
        for (int lane = 0; lane < kLanes; ++lane) {
          if ((stopBits >> lane & 1U) == 0 || doses[lane] == nullptr) continue;
          doses[lane]->units[static_cast<std::size_t>(index[lane])] += static_cast<std::int64_t>(units[lane]);
        }
      }
    }

    // The events: the energy at the end of the flight, then the atom, mu and the azimuth.
    const V scattered = P::Sub(energy, lost);
    unsigned maxedBits = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
      if ((eventBits >> lane & 1U) != 0 && events[lane] + 1 >= kMaxEvents) maxedBits |= 1U << lane;
    }
    eventBits &= ~maxedBits;
    if (eventBits != 0) {
      const auto scatters = P::FromBits(eventBits);
      const GridPlace<P> at = Locate<P>(m, scattered, place.e);
      // The material at the new energy: the atoms' shares now, and the next flight's figures.
      V shares[kMostLaneElements];
      const Material<P> next =
          MaterialAt<P>(m, stretch, uniform, scattered, at, m.width > 1 ? shares : nullptr);
      const V first = P::Mul(stretch, P::Set(static_cast<double>(m.width)));
      const unsigned multiBits = eventBits & P::Bits(P::Less(zero, Fetch<P>(m.multi, stretch, uniform)));
      V slot = zero;
      if (m.width == 1) {
        slot = Fetch<P>(m.slot, stretch, uniform);
      } else {
        // The atom by its share of the cross section: the first whose share the pick runs past, else
        // the last of the stretch.
        V pick = P::Mul(DrawWhere<P>(*lanes, multiBits), sum);
        const V count = P::Gather(m.count.data(), stretch);
        slot = P::Gather(m.slot.data(), P::Add(first, P::Sub(count, one)));
        unsigned decided = ~multiBits;
        for (int i = 0; i + 1 < m.width; ++i) {
          const V index = P::Add(first, P::Set(static_cast<double>(i)));
          const V slotI = P::Gather(m.slot.data(), index);
          const unsigned active = ~decided & P::Bits(P::Less(P::Set(static_cast<double>(i + 1)), count));
          if (active == 0) break;
          const V share = shares[i];
          pick = P::Select(P::FromBits(active), P::Sub(pick, share), pick);
          const unsigned now = active & P::Bits(P::Less(pick, zero));
          slot = P::Select(P::FromBits(now), slotI, slot);
          decided |= now;
        }
      }
      const V mu = SampleMu<P>(m, slot, at, DrawWhere<P>(*lanes, eventBits));
      const V phi = P::Mul(P::Set(2 * std::numbers::pi), DrawWhere<P>(*lanes, eventBits));
      const V cosTheta = P::Sub(one, P::Mul(P::Set(2.0), mu));
      const V sinTheta = P::Mul(P::Set(2.0), P::Sqrt(P::Mul(mu, P::Sub(one, mu))));
      // RotateUnitDirection.
      const V cosPhi = P::Cos(phi);
      const V sinPhi = P::Sin(phi);
      const V perpendicular2 = P::Sub(one, P::Mul(cz, cz));
      const auto tilted = P::Less(P::Set(1e-20), perpendicular2);
      const V perpendicular = P::Sqrt(perpendicular2);
      const V ratio = P::Div(sinTheta, perpendicular);
      const V nx =
          P::Select(tilted,
                    P::Add(P::Mul(cx, cosTheta),
                           P::Mul(ratio, P::Sub(P::Mul(P::Mul(cx, cz), cosPhi), P::Mul(cy, sinPhi)))),
                    P::Mul(sinTheta, cosPhi));
      const V ny =
          P::Select(tilted,
                    P::Add(P::Mul(cy, cosTheta),
                           P::Mul(ratio, P::Add(P::Mul(P::Mul(cy, cz), cosPhi), P::Mul(cx, sinPhi)))),
                    P::Mul(sinTheta, sinPhi));
      const V nz =
          P::Select(tilted, P::Sub(P::Mul(cz, cosTheta), P::Mul(P::Mul(perpendicular, sinTheta), cosPhi)),
                    P::Select(P::LessEqual(zero, cz), cosTheta, P::Neg(cosTheta)));
      const V norm = P::Div(one, P::Sqrt(P::Add(P::Add(P::Mul(nx, nx), P::Mul(ny, ny)), P::Mul(nz, nz))));
      cx = P::Select(scatters, P::Mul(nx, norm), cx);
      cy = P::Select(scatters, P::Mul(ny, norm), cy);
      cz = P::Select(scatters, P::Mul(nz, norm), cz);
      energy = P::Select(scatters, scattered, energy);
      material.sum = P::Select(scatters, next.sum, material.sum);
      material.loss = P::Select(scatters, next.loss, material.loss);
      place = {P::Select(scatters, at.e, place.e), P::Select(scatters, at.w, place.w)};
      for (int lane = 0; lane < kLanes; ++lane) {
        if ((eventBits >> lane & 1U) != 0) ++events[lane];
      }
    }

    // The electrons that ended, and the lanes' next ones.
    const unsigned ended = stopBits | backBits | throughBits | maxedBits;
    unsigned restart = 0;
    if (ended != 0) {
      alignas(64) double ox[kLanes], oy[kLanes], oz[kLanes], ocx[kLanes], ocy[kLanes], ocz[kLanes],
          od[kLanes], odx[kLanes], ody[kLanes], oe[kLanes];
      P::Store(ox, x);
      P::Store(oy, y);
      P::Store(oz, z);
      P::Store(ocx, cx);
      P::Store(ocy, cy);
      P::Store(ocz, cz);
      P::Store(od, deepest);
      P::Store(odx, deepestX);
      P::Store(ody, deepestY);
      P::Store(oe, scattered);
      alignas(64) double os[kLanes];
      P::Store(os, stretch);
      for (int lane = 0; lane < kLanes; ++lane) {
        const unsigned bit = 1U << lane;
        if ((ended & bit) == 0) continue;
        ResearchElectron& r = electrons[lane][lanes->electron[lane]];
        r.outcome = (backBits & bit) != 0      ? ResearchOutcome::Backscattered
                    : (throughBits & bit) != 0 ? ResearchOutcome::Transmitted
                                               : ResearchOutcome::Absorbed;
        r.energyKev = (stopBits & bit) != 0 ? cutoff : oe[lane];
        r.x = ox[lane];
        r.y = oy[lane];
        r.z = oz[lane];
        r.cx = ocx[lane];
        r.cy = ocy[lane];
        r.cz = ocz[lane];
        r.entryX = startX[lane];
        r.entryY = startY[lane];
        r.deepestNm = od[lane];
        r.deepestX = odx[lane];
        r.deepestY = ody[lane];
        r.events = events[lane];
        if ((maxedBits & bit) != 0) {
          r.events = events[lane] + 1;
          if (doses[lane] != nullptr) {
            const Stretch& s = model.stretches[static_cast<std::size_t>(os[lane])];
            doses[lane]->Deposit(LayerAt(model, s, oz[lane]), oz[lane], oe[lane]);
          }
        }
        if (lanes->Advance(lane)) {
          begin(lane);
          restart |= bit;
        }
      }
    }
    if (restart != 0) {
      const auto fresh = P::FromBits(restart);
      x = P::Select(fresh, P::Make([&](int lane) { return startX[lane]; }), x);
      y = P::Select(fresh, P::Make([&](int lane) { return startY[lane]; }), y);
      z = P::Select(fresh, zero, z);
      cx = P::Select(fresh, sinTilt, cx);
      cy = P::Select(fresh, zero, cy);
      cz = P::Select(fresh, cosTilt, cz);
      energy = P::Select(fresh, energyStart, energy);
      place = {P::Select(fresh, startPlace.e, place.e), P::Select(fresh, startPlace.w, place.w)};
      stretch = P::Select(fresh, zero, stretch);
      deepest = P::Select(fresh, zero, deepest);
      deepestX = P::Select(fresh, x, deepestX);
      deepestY = P::Select(fresh, y, deepestY);
    }
    flightStarts = (eventBits | restart) & lanes->busy;
    stale = (crossBits | restart) & lanes->busy;
  }
  return lanes->Zeros();
}

}  // namespace
}  // namespace emc::models
