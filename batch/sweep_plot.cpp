#include "batch/sweep_plot.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "batch/references.h"

namespace emc::batch {
namespace {

std::string Short(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", v);
  return buffer;
}

std::string MaterialText(const models::Material& m) {
  if (m.symbol != "User") return m.symbol;
  return "Z " + std::to_string(m.atomicNumber) + " A " + Short(m.atomicWeight) + " \u03c1 " +
         Short(m.density);
}

// A material as a key: every field that changes the model.
std::string MaterialKey(const models::Material& m) {
  return m.symbol + "/" + std::to_string(m.atomicNumber) + "/" + Short(m.atomicWeight) + "/" +
         Short(m.density);
}

double SecondOf(const RunPlan& p) {
  return p.program == Program::bulk ? p.conditions.tilt : p.conditions.thickness;
}

std::string SecondText(const RunPlan& p) {
  return p.program == Program::bulk ? Short(p.conditions.tilt) + "\u00b0"
                                    : Short(p.conditions.thickness) + " \u00c5";
}

std::string EnergyText(const RunPlan& p) {
  return Short(p.conditions.beamEnergy) + " keV";
}

// The distinct values of each variable among the runs.
struct Variation {
  std::set<double> seconds;
  std::set<double> energies;
  std::set<std::string> materials;
  std::set<int> atomicNumbers;
};

Variation VariationOf(const std::vector<RunPlan>& runs) {
  Variation v;
  for (const RunPlan& p : runs) {
    v.seconds.insert(SecondOf(p));
    v.energies.insert(p.conditions.beamEnergy);
    v.materials.insert(MaterialKey(p.material));
    v.atomicNumbers.insert(p.material.atomicNumber);
  }
  return v;
}

double XOf(const RunPlan& p, SweepAxis axis) {
  switch (axis) {
    case SweepAxis::second:
      return SecondOf(p);
    case SweepAxis::energy:
      return p.conditions.beamEnergy;
    case SweepAxis::material:
      return p.material.atomicNumber;
  }
  return 0.0;
}

// `samples` + 1 evenly spaced values from low to high.
std::vector<double> Samples(double low, double high, int samples) {
  std::vector<double> xs;
  for (int i = 0; i <= samples; ++i) xs.push_back(low + (high - low) * i / samples);
  return xs;
}

// "100000", or "2048-100000" where the runs stopped at different counts.
std::string ElectronsText(const std::vector<SweepPoint>& points) {
  std::uint64_t fewest = points.front().electrons;
  std::uint64_t most = fewest;
  for (const SweepPoint& p : points) {
    fewest = std::min(fewest, p.electrons);
    most = std::max(most, p.electrons);
  }
  return fewest == most ? std::to_string(most) : std::to_string(fewest) + "\u2013" + std::to_string(most);
}

}  // namespace

std::optional<SweepAxis> ChooseSweepAxis(const std::vector<RunPlan>& runs) {
  const Variation v = VariationOf(runs);
  const std::size_t materials = v.atomicNumbers.size() == v.materials.size() ? v.materials.size() : 1;
  std::optional<SweepAxis> axis;
  std::size_t most = 1;
  const std::pair<SweepAxis, std::size_t> candidates[] = {{SweepAxis::second, v.seconds.size()},
                                                          {SweepAxis::energy, v.energies.size()},
                                                          {SweepAxis::material, materials}};
  for (const auto& [candidate, count] : candidates) {
    if (count > most) {
      most = count;
      axis = candidate;
    }
  }
  return axis;
}

std::optional<SweepAxis> ChooseSweepAxis(const Sweep& sweep) {
  std::vector<RunPlan> plans;
  plans.reserve(sweep.Count());
  for (std::uint64_t i = 0; i < sweep.Count(); ++i) plans.push_back(sweep.Plan(i));
  return ChooseSweepAxis(plans);
}

SweepPoint SweepPointOf(const RunResult& result) {
  SweepPoint point;
  point.plan = result.plan;
  point.electrons = result.electrons;
  point.figure = result.plan.program == Program::bulk
                     ? FractionOf(result.bulkCounts().backscattered, result.bulkCounts().total)
                     : FractionOf(result.filmCounts().transmitted, result.filmCounts().total);
  return point;
}

Figure SweepFigure(const std::vector<SweepPoint>& results, std::uint64_t seed) {
  std::vector<RunPlan> plans;
  plans.reserve(results.size());
  for (const SweepPoint& r : results) plans.push_back(r.plan);
  const SweepAxis axis = ChooseSweepAxis(plans).value_or(SweepAxis::energy);
  const Variation v = VariationOf(plans);
  const bool bulk = plans.front().program == Program::bulk;

  // What the curves differ in, and what every run shares (for the title).
  const bool materialsVary = v.materials.size() > 1 && axis != SweepAxis::material;
  const bool energiesVary = v.energies.size() > 1 && axis != SweepAxis::energy;
  const bool secondsVary = v.seconds.size() > 1 && axis != SweepAxis::second;
  const RunPlan& first = plans.front();
  std::string shared;
  const auto share = [&](const std::string& text) { shared += (shared.empty() ? "" : ", ") + text; };
  if (v.materials.size() == 1) share(MaterialText(first.material));
  if (v.energies.size() == 1) share(EnergyText(first));
  if (v.seconds.size() == 1) share(bulk ? "tilt " + SecondText(first) : SecondText(first) + " film");

  Figure figure;
  figure.title = std::string(bulk ? "Backscatter coefficient" : "Transmitted fraction") +
                 (shared.empty() ? "" : ": " + shared) + " (" + ElectronsText(results) + " electrons a run)";
  figure.yLabel = bulk ? "backscatter coefficient \u03b7" : "transmitted fraction";
  switch (axis) {
    case SweepAxis::second:
      figure.xLabel = bulk ? "tilt (degrees)" : "thickness (\u00c5)";
      break;
    case SweepAxis::energy:
      figure.xLabel = "beam energy E\u2080 (keV)";
      break;
    case SweepAxis::material:
      figure.xLabel = "atomic number Z";
      break;
  }
  figure.footnote = "emcsim " + std::string(bulk ? "bulk" : "film") + ", seed " + std::to_string(seed) +
                    "; error bars: one standard error";

  // One curve per combination of the other values, in the order of the runs.
  std::map<std::string, std::size_t> curveOf;
  std::vector<std::vector<const SweepPoint*>> curves;
  for (const SweepPoint& r : results) {
    std::string key;
    if (materialsVary) key += MaterialKey(r.plan.material) + ";";
    if (energiesVary) key += Short(r.plan.conditions.beamEnergy) + ";";
    if (secondsVary) key += Short(SecondOf(r.plan)) + ";";
    const auto [it, added] = curveOf.emplace(key, curves.size());
    if (added) curves.emplace_back();
    curves[it->second].push_back(&r);
  }

  double lowest = XOf(plans.front(), axis);
  double highest = lowest;
  for (const RunPlan& p : plans) {
    lowest = std::min(lowest, XOf(p, axis));
    highest = std::max(highest, XOf(p, axis));
  }
  bool reuterShared = false;
  std::set<LineStyle> stylesUsed;
  for (std::size_t c = 0; c < curves.size(); ++c) {
    std::vector<const SweepPoint*>& runs = curves[c];
    std::stable_sort(runs.begin(), runs.end(), [&](const SweepPoint* a, const SweepPoint* b) {
      return XOf(a->plan, axis) < XOf(b->plan, axis);
    });
    PlotSeries series;
    series.colour = static_cast<int>(c);
    const RunPlan& p = runs.front()->plan;
    std::string label;
    const auto add = [&](const std::string& text) { label += (label.empty() ? "" : ", ") + text; };
    if (materialsVary) add(MaterialText(p.material));
    if (energiesVary) add(EnergyText(p));
    if (secondsVary) add(bulk ? "tilt " + SecondText(p) : SecondText(p));
    series.label = label.empty() ? "model" : label;
    for (const SweepPoint* r : runs) {
      series.points.push_back({XOf(r->plan, axis), r->figure.value, r->figure.standardError});
    }
    figure.series.push_back(series);

    // The references of this curve as functions of x, everything else as the curve's runs have it.
    const double z = p.material.atomicNumber;
    const double e0 = p.conditions.beamEnergy;
    const double lowX = axis == SweepAxis::second && bulk ? 0.0 : lowest;
    const std::vector<double> xs = Samples(lowX, highest, axis == SweepAxis::material ? 4 * 80 : 100);
    const auto curve = [&](LineStyle style, int colour, auto eta) {
      PlotLine line;
      line.colour = colour;
      line.style = style;
      for (const double x : xs) line.points.emplace_back(x, eta(x));
      figure.lines.push_back(line);
      stylesUsed.insert(style);
    };
    const int colour = series.colour;
    if (!bulk) {
      if (axis == SweepAxis::second) {
        const double range = 1e4 * KanayaOkayamaRange(z, p.material.atomicWeight, p.material.density, e0);
        if (range <= highest * 1.5) {
          PlotLine line;
          line.colour = colour;
          line.style = LineStyle::dashed;
          line.points = {{range, 0.0}, {range, 1.0}};
          figure.lines.push_back(line);
          stylesUsed.insert(LineStyle::dashed);
        }
      }
      continue;
    }
    const bool normal = axis != SweepAxis::second && p.conditions.tilt == 0.0;
    if (normal) {
      if (axis == SweepAxis::material) {
        if (!reuterShared) curve(LineStyle::dashed, -1, [](double x) { return ReuterBackscatter(x); });
        reuterShared = true;
        curve(LineStyle::dotted, colour, [&](double x) { return HungerKuechlerBackscatter(x, e0); });
      } else {
        curve(LineStyle::dashed, colour, [&](double) { return ReuterBackscatter(z); });
        curve(LineStyle::dotted, colour, [&](double x) { return HungerKuechlerBackscatter(z, x); });
      }
    } else {
      const double tilt = p.conditions.tilt;
      curve(LineStyle::dashDot, colour, [&](double x) {
        switch (axis) {
          case SweepAxis::second:
            return TiltedBackscatter(z, AppliedTiltRadians(x));
          case SweepAxis::energy:
            return TiltedBackscatter(z, AppliedTiltRadians(tilt));
          case SweepAxis::material:
            return TiltedBackscatter(x, AppliedTiltRadians(tilt));
        }
        return 0.0;
      });
    }
  }
  if (stylesUsed.count(LineStyle::dashed) > 0) {
    figure.styleNotes.push_back({bulk ? "Reuter fit" : "Kanaya\u2013Okayama range", LineStyle::dashed});
  }
  if (stylesUsed.count(LineStyle::dotted) > 0)
    figure.styleNotes.push_back({"Hunger\u2013K\u00fcchler fit", LineStyle::dotted});
  if (stylesUsed.count(LineStyle::dashDot) > 0) {
    figure.styleNotes.push_back({"(1 + cos \u03b8)^(\u22129/\u221aZ)", LineStyle::dashDot});
  }
  return figure;
}

}  // namespace emc::batch
