/*
 * Turns the finished runs of a sweep into one figure: measured points with error bars, grouped
 * into curves, and lines from empirical formulas beside them. The distinct values of tilt or
 * thickness, energy and material are collected first and decide the x axis; of the other
 * variables, those with one value go into the title and those that vary separate and label the
 * curves. SweepFigure drives this and uses the index of a curve as its colour, so that a curve and
 * its own reference lines match. The style notes come last because they depend on which lines were
 * drawn.
 */
#include "batch/sweep_plot.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "batch/number_texts.h"
#include "batch/references.h"

namespace emc::batch {
namespace {

std::string MaterialText(const models::Material& m) {
  if (m.symbol != "User") return m.symbol;
  return "Z " + std::to_string(m.atomicNumber) + " A " + SixDigits(m.atomicWeight) + " \u03c1 " +
         SixDigits(m.density);
}

// A material as a key: every field that changes the model.
std::string MaterialKey(const models::Material& m) {
  // The slashes keep the fields apart: without them atomic number 1 with weight 23 would read like
  // 12 with weight 3.
  return m.symbol + "/" + std::to_string(m.atomicNumber) + "/" + SixDigits(m.atomicWeight) + "/" +
         SixDigits(m.density);
}

// Degrees for a bulk run, a length otherwise, so values from the two programs must not be compared
// with each other.
double TiltOrThicknessOf(const RunPlan& p) {
  return p.program == models::Program::Bulk ? p.conditions.tilt : p.conditions.thickness;
}

std::string TiltOrThicknessText(const RunPlan& p) {
  return p.program == models::Program::Bulk ? SixDigits(p.conditions.tilt) + "\u00b0"
                                            : SixDigits(p.conditions.thickness) + " \u00c5";
}

std::string EnergyText(const RunPlan& p) {
  return SixDigits(p.conditions.beamEnergy) + " keV";
}

// The distinct values of each variable among the runs.
struct Variation {
  std::set<double> tiltsOrThicknesses;
  std::set<double> energies;
  std::set<std::string> materials;
  // Kept beside the materials because two materials can share an atomic number; ChooseSweepAxis
  // compares the two sizes.
  std::set<int> atomicNumbers;
};

Variation VariationOf(const std::vector<RunPlan>& runs) {
  Variation v;
  for (const RunPlan& p : runs) {
    v.tiltsOrThicknesses.insert(TiltOrThicknessOf(p));
    v.energies.insert(p.conditions.beamEnergy);
    v.materials.insert(MaterialKey(p.material));
    v.atomicNumbers.insert(p.material.atomicNumber);
  }
  return v;
}

double XOf(const RunPlan& p, SweepAxis axis) {
  switch (axis) {
    case SweepAxis::TiltOrThickness:
      return TiltOrThicknessOf(p);
    case SweepAxis::Energy:
      return p.conditions.beamEnergy;
    case SweepAxis::Material:
      return p.material.atomicNumber;
  }
  return 0.0;
}

// `samples` + 1 evenly spaced values from low to high.
std::vector<double> Samples(double low, double high, int samples) {
  std::vector<double> xs;
  // Computed from i and not by adding up a step, so rounding errors do not pile up. The product is
  // a double before the division, so nothing is cut to whole numbers: 0 to 60 in 100 samples gives
  // 0, 0.6, 1.2 and so on. `samples` must be above 0.
  for (int i = 0; i <= samples; ++i) xs.push_back(low + (high - low) * i / samples);
  return xs;
}

// "100000", or "2048-100000" where the runs stopped at different counts.
std::string ElectronsText(const std::vector<SweepPoint>& points) {
  // Needs at least one point, as front() of an empty vector is undefined.
  std::uint64_t fewest = points.front().electrons;
  std::uint64_t most = fewest;
  for (const SweepPoint& p : points) {
    fewest = std::min(fewest, p.electrons);
    most = std::max(most, p.electrons);
  }
  return fewest == most ? std::to_string(most) : std::to_string(fewest) + "\u2013" + std::to_string(most);
}

// Which of the other variables tell the curves apart: those that vary and are not the x axis.
struct CurveKeys {
  bool materials = false;
  bool energies = false;
  bool tiltsOrThicknesses = false;
};

CurveKeys CurveKeysOf(const Variation& v, SweepAxis axis) {
  CurveKeys keys;
  // With one material, energies 10 and 20 and tilts 0, 30 and 60, the axis is the tilt, so only
  // `energies` is set and two curves result.
  keys.materials = v.materials.size() > 1 && axis != SweepAxis::Material;
  keys.energies = v.energies.size() > 1 && axis != SweepAxis::Energy;
  keys.tiltsOrThicknesses = v.tiltsOrThicknesses.size() > 1 && axis != SweepAxis::TiltOrThickness;
  return keys;
}

// The title (with what every run shares and the electrons a run), the axis labels and the footnote.
Figure FigureFrame(const std::vector<SweepPoint>& results, const Variation& v, SweepAxis axis, bool bulk,
                   std::uint64_t seed) {
  // The first run can speak for all, because a value is taken from it only where the set of that
  // variable holds a single entry.
  const RunPlan& first = results.front().plan;
  std::string shared;
  const auto share = [&](const std::string& text) { shared += (shared.empty() ? "" : ", ") + text; };
  if (v.materials.size() == 1) share(MaterialText(first.material));
  if (v.energies.size() == 1) share(EnergyText(first));
  if (v.tiltsOrThicknesses.size() == 1)
    share(bulk ? "tilt " + TiltOrThicknessText(first) : TiltOrThicknessText(first) + " film");

  Figure figure;
  figure.title = std::string(bulk ? "Backscatter coefficient" : "Transmitted fraction") +
                 (shared.empty() ? "" : ": " + shared) + " (" + ElectronsText(results) + " electrons a run)";
  figure.yLabel = bulk ? "backscatter coefficient \u03b7" : "transmitted fraction";
  switch (axis) {
    case SweepAxis::TiltOrThickness:
      figure.xLabel = bulk ? "tilt (degrees)" : "thickness (\u00c5)";
      break;
    case SweepAxis::Energy:
      figure.xLabel = "beam energy E\u2080 (keV)";
      break;
    case SweepAxis::Material:
      figure.xLabel = "atomic number Z";
      break;
  }
  figure.footnote = "emcsim " + std::string(bulk ? "bulk" : "film") + ", seed " + std::to_string(seed) +
                    "; error bars: one standard error";
  return figure;
}

using Curve = std::vector<const SweepPoint*>;

// One curve per combination of the other values, in the order of the runs; each curve's runs in the
// order of x.
std::vector<Curve> CurvesOf(const std::vector<SweepPoint>& results, const CurveKeys& keys, SweepAxis axis) {
  std::map<std::string, std::size_t> curveOf;
  std::vector<Curve> curves;
  for (const SweepPoint& r : results) {
    std::string key;
    // Only variables that tell curves apart enter the key, so runs that differ in x alone share a
    // curve. With no flag set the key stays empty and all runs form one curve.
    if (keys.materials) key += MaterialKey(r.plan.material) + ";";
    if (keys.energies) key += SixDigits(r.plan.conditions.beamEnergy) + ";";
    if (keys.tiltsOrThicknesses) key += SixDigits(TiltOrThicknessOf(r.plan)) + ";";
    // emplace leaves an existing entry alone, so `it` then gives the index of the curve already
    // there. A new key gets the number of curves so far, which is right only because the new curve
    // is appended directly afterwards: the third new key gets 2.
    const auto [it, added] = curveOf.emplace(key, curves.size());
    if (added) curves.emplace_back();
    // The curves hold addresses, so `results` must not be destroyed or resized while they are in
    // use.
    curves[it->second].push_back(&r);
  }
  for (Curve& runs : curves) {
    std::stable_sort(runs.begin(), runs.end(), [&](const SweepPoint* a, const SweepPoint* b) {
      return XOf(a->plan, axis) < XOf(b->plan, axis);
    });
  }
  return curves;
}

// A curve as a series in palette colour `colour`, labelled by what tells it apart ("model" when
// nothing does).
PlotSeries SeriesOf(const Curve& runs, int colour, const CurveKeys& keys, SweepAxis axis, bool bulk) {
  PlotSeries series;
  series.colour = colour;
  // The runs of a curve agree in the variables of its label, so the first one can supply it. It
  // exists because CurvesOf creates a curve together with its first run.
  const RunPlan& p = runs.front()->plan;
  std::string label;
  const auto add = [&](const std::string& text) { label += (label.empty() ? "" : ", ") + text; };
  if (keys.materials) add(MaterialText(p.material));
  if (keys.energies) add(EnergyText(p));
  if (keys.tiltsOrThicknesses) add(bulk ? "tilt " + TiltOrThicknessText(p) : TiltOrThicknessText(p));
  series.label = label.empty() ? "model" : label;
  for (const SweepPoint* r : runs) {
    series.points.push_back({XOf(r->plan, axis), r->figure.value, r->figure.standardError});
  }
  return series;
}

// The empirical references of the curves, as lines of the figure over the swept range [lowest,
// highest], and the style notes that say what each line style means.
class References {
 public:
  // Appends to the caller's figure through a reference, so the figure must outlive this object.
  References(Figure& figure, SweepAxis axis, bool bulk, double lowest, double highest)
      : figure_(figure), axis_(axis), bulk_(bulk), lowest_(lowest), highest_(highest) {}

  // The references of the curve of `p` in palette colour `colour`, as functions of x, everything else
  // as the curve's runs have it: for a film against thickness its Kanaya-Okayama range; for a bulk
  // specimen at normal incidence Reuter's fit (one grey line for all, against Z) and the
  // Hunger-Kuechler fit, for a tilted one the tilt fit.
  void Add(const RunPlan& p, int colour) {
    const double z = p.material.atomicNumber;
    const double e0 = p.conditions.beamEnergy;
    // Against tilt the lines start at 0 even where the runs start higher; otherwise they begin at
    // the lowest swept value.
    const double lowX = axis_ == SweepAxis::TiltOrThickness && bulk_ ? 0.0 : lowest_;
    const std::vector<double> xs = Samples(lowX, highest_, axis_ == SweepAxis::Material ? 4 * 80 : 100);
    // Also records the style, which AddStyleNotes relies on. `eta` is called at once and not kept,
    // so the lambdas passed in may capture locals by reference.
    const auto curve = [&](LineStyle style, int lineColour, auto eta) {
      PlotLine line;
      line.colour = lineColour;
      line.style = style;
      for (const double x : xs) line.points.emplace_back(x, eta(x));
      figure_.lines.push_back(line);
      stylesUsed_.insert(style);
    };
    if (!bulk_) {
      if (axis_ == SweepAxis::TiltOrThickness) {
        const double range = 1e4 * KanayaOkayamaRange(z, p.material.atomicWeight, p.material.density, e0);
        // The factor 1e4 above brings the range into the ångströms of the x axis. It is drawn as a
        // vertical line, but only up to one and a half times the greatest thickness: with films up
        // to 1000 Å a range of 1400 appears and one of 1600 does not.
        if (range <= highest_ * 1.5) {
          PlotLine line;
          line.colour = colour;
          line.style = LineStyle::Dashed;
          line.points = {{range, 0.0}, {range, 1.0}};
          figure_.lines.push_back(line);
          stylesUsed_.insert(LineStyle::Dashed);
        }
      }
      return;
    }
    // False on a tilt axis even if this run is at 0, as the line must then be a function of the
    // tilt.
    const bool normal = axis_ != SweepAxis::TiltOrThickness && p.conditions.tilt == 0.0;
    if (normal) {
      if (axis_ == SweepAxis::Material) {
        // This fit takes Z alone, so on a Z axis it is the same for all curves; the flag stops
        // later curves from drawing it again. The colour -1 belongs to no curve, since their
        // indexes start at 0.
        if (!reuterShared_) curve(LineStyle::Dashed, -1, [](double x) { return ReuterBackscatter(x); });
        reuterShared_ = true;
        curve(LineStyle::Dotted, colour, [&](double x) { return HungerKuechlerBackscatter(x, e0); });
      } else {
        // The fit does not depend on the energy, so it becomes a horizontal line at the value for
        // this Z.
        curve(LineStyle::Dashed, colour, [&](double) { return ReuterBackscatter(z); });
        curve(LineStyle::Dotted, colour, [&](double x) { return HungerKuechlerBackscatter(z, x); });
      }
    } else {
      const double tilt = p.conditions.tilt;
      const SweepAxis axis = axis_;
      // x replaces the quantity on the axis and the rest stays as in `p`. The final return must be
      // a double like the others, because the return type is deduced from them.
      curve(LineStyle::DashDot, colour, [&](double x) {
        switch (axis) {
          case SweepAxis::TiltOrThickness:
            return TiltedBackscatter(z, AppliedTiltRadians(x));
          case SweepAxis::Energy:
            return TiltedBackscatter(z, AppliedTiltRadians(tilt));
          case SweepAxis::Material:
            return TiltedBackscatter(x, AppliedTiltRadians(tilt));
        }
        return 0.0;
      });
    }
  }

  // One note for each line style drawn.
  void AddStyleNotes() {
    // Dashed stands for two references but never for both in one figure, as `bulk_` is fixed for
    // the whole object.
    if (stylesUsed_.count(LineStyle::Dashed) > 0) {
      figure_.styleNotes.push_back({bulk_ ? "Reuter fit" : "Kanaya\u2013Okayama range", LineStyle::Dashed});
    }
    if (stylesUsed_.count(LineStyle::Dotted) > 0)
      figure_.styleNotes.push_back({"Hunger\u2013K\u00fcchler fit", LineStyle::Dotted});
    if (stylesUsed_.count(LineStyle::DashDot) > 0) {
      figure_.styleNotes.push_back({"(1 + cos \u03b8)^(\u22129/\u221aZ)", LineStyle::DashDot});
    }
  }

 private:
  Figure& figure_;
  SweepAxis axis_;
  bool bulk_;
  double lowest_;
  double highest_;
  bool reuterShared_ = false;
  std::set<LineStyle> stylesUsed_;
};

}  // namespace

std::optional<SweepAxis> ChooseSweepAxis(const std::vector<RunPlan>& runs) {
  const Variation v = VariationOf(runs);
  // Two materials of one Z would fall on the same x, so materials then count as a single value and
  // cannot win. Two with Z 79 but different densities and one with Z 29 make three materials but
  // two numbers, so the count is 1.
  const std::size_t materials = v.atomicNumbers.size() == v.materials.size() ? v.materials.size() : 1;
  std::optional<SweepAxis> axis;
  // Starting at 1 rules out a variable with a single value, and an empty list gives none as well.
  // The strict comparison below keeps the earlier candidate on a tie.
  std::size_t most = 1;
  const std::pair<SweepAxis, std::size_t> candidates[] = {
      {SweepAxis::TiltOrThickness, v.tiltsOrThicknesses.size()},
      {SweepAxis::Energy, v.energies.size()},
      {SweepAxis::Material, materials}};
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
  // The same ratio as MainFigure gives, with the tallies chosen by the run's program.
  point.figure = result.plan.program == models::Program::Bulk
                     ? FractionOf(result.GetBulkCounts().backscattered, result.GetBulkCounts().total)
                     : FractionOf(result.GetFilmCounts().transmitted, result.GetFilmCounts().total);
  return point;
}

Figure SweepFigure(const std::vector<SweepPoint>& results, std::uint64_t seed) {
  std::vector<RunPlan> plans;
  plans.reserve(results.size());
  for (const SweepPoint& r : results) plans.push_back(r.plan);
  // Without a swept variable the energy serves as x, and all points then share one x.
  const SweepAxis axis = ChooseSweepAxis(plans).value_or(SweepAxis::Energy);
  const Variation v = VariationOf(plans);
  // The first run settles this for the whole figure, so the results must not be empty and must all
  // come from one program.
  const bool bulk = plans.front().program == models::Program::Bulk;

  Figure figure = FigureFrame(results, v, axis, bulk, seed);
  double lowest = XOf(plans.front(), axis);
  double highest = lowest;
  for (const RunPlan& p : plans) {
    lowest = std::min(lowest, XOf(p, axis));
    highest = std::max(highest, XOf(p, axis));
  }
  const CurveKeys keys = CurveKeysOf(v, axis);
  const std::vector<Curve> curves = CurvesOf(results, keys, axis);
  References references(figure, axis, bulk, lowest, highest);
  for (std::size_t c = 0; c < curves.size(); ++c) {
    const int colour = static_cast<int>(c);
    figure.series.push_back(SeriesOf(curves[c], colour, keys, axis, bulk));
    references.Add(curves[c].front()->plan, colour);
  }
  references.AddStyleNotes();
  return figure;
}

}  // namespace emc::batch
