// The research walk per elastic event, single-thread: the walk of models/research_model.h against a plain
// scalar loop of the same formulas (one element, one substrate, written straight down, the same
// electrons), and the walk in lanes (models/research_fast_walk.h) at four and at eight lanes.
// bench/research_ratio.sh prints the ratios from one interleaved run.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "models/research_fast_walk.h"
#include "models/research_model.h"

namespace {

using emc::models::ElasticTable;
using emc::models::ResearchModel;
using emc::models::Uniforms;

ResearchModel Copper() {
  emc::models::ResearchConditions conditions;
  conditions.energyKev = 20;
  return emc::models::BuildResearchModel(
      {{*emc::models::ParseMaterial("Cu", std::nullopt).compound, emc::models::kSubstrate}}, conditions,
      emc::models::ElasticModel::Mott, emc::models::ElasticTableOf);
}

struct PlainEnd {
  double energy = 0.0;
  std::int64_t events = 0;
};

// One electron of a bulk of one element at normal incidence: the same draws and formulas in the same
// order as the walk.
PlainEnd PlainWalk(const ResearchModel& m, Uniforms& uniforms) {
  const emc::models::Stretch& s = m.stretches.front();
  const ElasticTable& table = *s.elements.front().table;
  const double atoms = s.elements.front().atomsPerNm3;
  double x = 0, y = 0, z = 0, cx = 0, cy = 0, cz = 1;
  double energy = m.conditions.energyKev;
  const double cutoff = m.conditions.cutoffKev;
  for (std::int64_t events = 0;; ++events) {
    const double paths = -std::log(uniforms.Next());
    const double sum = 0.0 + atoms * emc::models::TotalCrossSectionNm2(table, energy);
    const double meanFreePath = 1 / sum;
    const double lossPerNm = emc::models::stoppingPower(energy, s.losses) * s.densityGcm3 * 1e-7;
    const double toBoundary = cz < 0.0 ? (0.0 - z) / cz : std::numeric_limits<double>::infinity();
    const double wanted = paths * meanFreePath;
    const bool crosses = toBoundary <= wanted;
    double length = crosses ? toBoundary : wanted;
    if (energy - (0.0 + lossPerNm * length) <= cutoff) return {cutoff, events};
    x += length * cx;
    y += length * cy;
    z = crosses ? 0.0 : z + length * cz;
    energy -= 0.0 + lossPerNm * length;
    if (crosses) return {energy, events};
    const double mu = emc::models::SampleMu(table, energy, uniforms.Next());
    const double cosTheta = 1 - 2 * mu;
    const double sinTheta = 2 * std::sqrt(mu * (1 - mu));
    const double phi = 2 * std::numbers::pi * uniforms.Next();
    const double cosPhi = std::cos(phi);
    const double sinPhi = std::sin(phi);
    const double perpendicular2 = 1 - cz * cz;
    double nx, ny, nz;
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
    benchmark::DoNotOptimize(x + y);
  }
}

void BM_ResearchWalk(benchmark::State& state) {
  const ResearchModel model = Copper();
  Uniforms uniforms(1);
  emc::models::NoWatch watch;
  std::int64_t events = 0;
  for (auto _ : state) {
    const emc::models::ResearchElectron e = emc::models::FollowResearchElectron(model, uniforms, watch);
    events += e.events + 1;
    benchmark::DoNotOptimize(e.energyKev);
  }
  state.SetItemsProcessed(events);
}
BENCHMARK(BM_ResearchWalk);

void BM_ResearchWalkPlain(benchmark::State& state) {
  const ResearchModel model = Copper();
  // The same electrons as the walk, or the comparison is void.
  Uniforms a(7);
  Uniforms b(7);
  emc::models::NoWatch watch;
  for (int i = 0; i < 500; ++i) {
    const PlainEnd plain = PlainWalk(model, a);
    const emc::models::ResearchElectron e = emc::models::FollowResearchElectron(model, b, watch);
    if (plain.energy != e.energyKev || plain.events != e.events) {
      state.SkipWithError("the plain loop does not give the walk's electrons");
      return;
    }
  }
  Uniforms uniforms(1);
  std::int64_t events = 0;
  for (auto _ : state) {
    const PlainEnd e = PlainWalk(model, uniforms);
    events += e.events + 1;
    benchmark::DoNotOptimize(e.energy);
  }
  state.SetItemsProcessed(events);
}
BENCHMARK(BM_ResearchWalkPlain);

// The walk in lanes: one chunk of 64 electrons per lane, a new set of chunks per iteration, events
// counted as the exact walk counts them (every elastic event and every electron's end).
void BM_ResearchWalkFast(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  if (emc::models::FastLanesAvailable() < width) {
    state.SkipWithError("this processor has no lanes of this width");
    return;
  }
  const ResearchModel model = Copper();
  constexpr std::uint32_t kElectrons = 64;
  std::vector<std::vector<emc::models::ResearchElectron>> ends(
      static_cast<std::size_t>(width), std::vector<emc::models::ResearchElectron>(kElectrons));
  std::uint64_t seed = 1;
  std::int64_t events = 0;
  for (auto _ : state) {
    emc::models::LaneChunks chunks{};
    emc::models::LaneEnds<emc::models::ResearchElectron> spans;
    for (int lane = 0; lane < width; ++lane) {
      chunks[lane] = {seed++, kElectrons};
      spans[lane] = ends[static_cast<std::size_t>(lane)];
    }
    emc::models::ResearchWalkChunks(width, model, chunks, spans, emc::models::LaneDoses{});
    for (const auto& lane : ends) {
      for (const emc::models::ResearchElectron& e : lane) events += e.events + 1;
    }
  }
  state.SetItemsProcessed(events);
}
BENCHMARK(BM_ResearchWalkFast)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
