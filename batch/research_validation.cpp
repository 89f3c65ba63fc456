/*
 * Runs the sample model over grids of elements, energies, tilts and film thicknesses, sets the
 * results beside empirical fits, and returns the findings as markdown with plots.
 * ResearchValidation creates one Suite and calls its six sections in table order; each appends its
 * text to one stream and its figure to one list, and verdicts gather in a list that is written
 * last. Runs of bulk material go through a cache in the Suite, so later sections reuse points that
 * earlier ones computed. A missed goal changes the report's text and nothing else.
 */
#include "batch/research_validation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "batch/number_texts.h"
#include "batch/references.h"
#include "batch/sample.h"
#include "models/compound.h"
#include "models/element_data.h"
#include "models/energy_loss.h"

namespace emc::batch {
namespace {

// Runs from light to heavy. NormalIncidence treats C (Z = 6) apart from the rest, with a wider
// tolerance.
constexpr const char* kElements[] = {"C", "Al", "Si", "Ti", "Fe", "Cu", "Ge", "Mo", "Ag", "Sn", "W", "Au"};
// A value's index here is also its palette colour in the first plot. 5 keV has a tolerance of its
// own, and the sign test there asks for 10 and 30 keV by literal, which are cached because they
// stand in this list.
constexpr double kEnergies[] = {5, 10, 20, 30};
constexpr const char* kEnergyElements[] = {"C", "Cu", "Au"};
// Contains all of kEnergies, so those points come from the cache once NormalIncidence has run.
constexpr double kSweepEnergies[] = {1, 2, 3, 5, 7, 10, 15, 20, 30};
constexpr const char* kTiltElements[] = {"C", "Cu", "Au"};
constexpr double kTilts[] = {0, 15, 30, 45, 60, 75};
// The bare substrate must come first, since the trend is judged from the first value, and the
// dotted bulk line in the plot ends at a literal 500 that matches the last one.
constexpr double kFilmThicknesses[] = {0, 2, 5, 10, 20, 50, 100, 200, 500};  // nm; 0: the bare substrate
constexpr const char* kTransmissionElements[] = {"Al", "Cu", "Au"};
// Transmission picks out 0.5 and 1.0 by exact comparison for its summary, so both have to stay in
// the list as these literals.
constexpr double kRangeFractions[] = {0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.7, 1.0};  // t / R_KO
constexpr double kTiltEnergy = 20;
constexpr double kFilmEnergy = 20;

// Precondition: the symbol parses as a material, because the optional result is dereferenced
// without a test. The symbols passed in are the constants above.
models::Compound Element(const char* symbol) {
  return *models::ParseMaterial(symbol, std::nullopt).compound;
}

// The same precondition holds here: FindSymbol must find the symbol, as its result is dereferenced
// directly.
int AtomicNumber(const char* symbol) {
  return models::FindSymbol(symbol)->atomicNumber;
}

std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// Gives one markdown table line, so {"C", "6"} becomes "| C | 6 |" and a newline. A header and its
// alignment row need as many cells as the data rows.
std::string Row(const std::vector<std::string>& cells) {
  std::string row = "|";
  for (const std::string& c : cells) row += " " + c + " |";
  return row + "\n";
}

// Takes a ratio to a reference, not a fraction: 1.034 gives "+3.4%" and 0.97 gives "-3.0%". The
// plus is added by hand because the number format writes just the minus.
std::string Percent(double ratio) {
  return (ratio >= 1 ? "+" : "") + Fixed(100 * (ratio - 1), 1) + "%";
}

// The extremes of a set of ratios, and the one furthest from 1.
struct Spread {
  // The limits start crossed, which is how Empty recognises that nothing was added; the first Add
  // replaces both.
  double low = 1e300;
  double high = -1e300;
  void Add(double r) {
    low = std::min(low, r);
    high = std::max(high, r);
  }
  bool Empty() const { return low > high; }
  double Worst() const { return std::max(std::fabs(low - 1), std::fabs(high - 1)); }
  std::string Text() const { return Empty() ? "no data" : Percent(low) + " to " + Percent(high); }
};

// The cut-off of every run of the part: 0.5 keV (emcsim sample's default), and E0 / 20 below 10 keV, so
// that at low E0 the cut-off does not take away the backscattered electrons themselves (gold at 1 keV:
// a quarter of them leave with less than 0.5 keV).
double CutoffAt(double energyKev) {
  // The two limits meet at 10 keV, where both are 0.5 keV; 5 keV gives 0.25 and 1 keV gives 0.05.
  return std::min(models::kDefaultCutoffKev, energyKev / 20);
}

// Carries what the sections share: the request and the finished bulk runs. The sections can be
// called in a different order without changing a number, since a point missing from the cache is
// simply run.
class Suite {
 public:
  explicit Suite(const ValidationRequest& request) : request_(request) {}

  // Simulates on each call, with no cache, and is called directly for films. All points take the
  // same base seed, electron count and thread count from the request; the cut-off follows from the
  // energy. A research electron count, when given, overrides the general one.
  SamplePoint Run(std::vector<models::Layer> layers, double energy, double tilt = 0,
                  models::ElasticModel elastic = models::ElasticModel::Mott) {
    return RunSamplePoint(std::move(layers), energy, tilt, elastic, CutoffAt(energy),
                          request_.researchElectrons.value_or(request_.electrons), request_.seed,
                          request_.threads);
  }
  // Results for one thick layer of an element, run at the first request and copied from the cache
  // afterwards.
  SamplePoint Bulk(const char* symbol, double energy, double tilt = 0,
                   models::ElasticModel elastic = models::ElasticModel::Mott) {
    // The key has to name everything that distinguishes two bulk runs. Seed and electron count are
    // left out because they are fixed for the life of the Suite; a new parameter of this method
    // would have to be added here, or different runs would share one result.
    const std::string key = std::string(symbol) + "/" + Shortest(energy) + "/" + Shortest(tilt) + "/" +
                            models::ElasticModelName(elastic);
    const auto found = bulk_.find(key);
    if (found != bulk_.end()) return found->second;
    // The right side of the assignment is evaluated first, so a run that throws leaves no empty
    // entry behind to be taken for a result.
    return bulk_[key] = Run({{Element(symbol), models::kSubstrate}}, energy, tilt, elastic);
  }

  // The sections share one signature so that they can be called through a table of member
  // pointers. They append to the three arguments and must not clear them, as earlier sections'
  // output is already there.
  void NormalIncidence(std::ostringstream& md, std::vector<ReportPlot>& plots,
                       std::vector<std::string>& goals);
  void AgainstEnergy(std::ostringstream& md, std::vector<ReportPlot>& plots, std::vector<std::string>& goals);
  void Tilt(std::ostringstream& md, std::vector<ReportPlot>& plots, std::vector<std::string>& goals);
  void MeanEnergy(std::ostringstream& md, std::vector<ReportPlot>& plots, std::vector<std::string>& goals);
  void FilmOnSubstrate(std::ostringstream& md, std::vector<ReportPlot>& plots,
                       std::vector<std::string>& goals);
  void Transmission(std::ostringstream& md, std::vector<ReportPlot>& plots, std::vector<std::string>& goals);

 private:
  // A reference, not a copy: the request has to outlive the Suite.
  const ValidationRequest& request_;
  std::map<std::string, SamplePoint> bulk_;
};

// Computes each element at each energy twice, once per elastic model, and fills the cache the
// later sections draw on. Only the Mott results are judged; the Browning ones appear in the table
// and as a spread in the goal's text.
void Suite::NormalIncidence(std::ostringstream& md, std::vector<ReportPlot>& plots,
                            std::vector<std::string>& goals) {
  md << "### R1. Backscatter coefficient at normal incidence\n\n"
     << "The same elements and references as section 1, and 5 keV as well, with the Mott tables (the "
        "default) and, beside them, Browning's fit to Mott cross sections. Ratio = model / reference. The "
        "goal (Mott): within ±5% of the Hunger–Küchler fit from Al to Au at 10, 20 and 30 keV, C within "
        "±10%, and within ±8% at 5 keV.\n\n"
     << Row({"Element", "Z", "E0 (keV)", "η Mott", "σ", "Hunger–Küchler", "ratio", "Reuter", "ratio",
             "η Browning", "σ", "ratio to H–K"})
     << Row({":--", "--:", "--:", "--:", "--:", "--:", "--:", "--:", "--:", "--:", "--:", "--:"});
  Figure figure;
  figure.title = "Research model: backscatter coefficient at normal incidence";
  figure.xLabel = "atomic number Z";
  figure.yLabel = "backscatter coefficient";
  figure.footnote = "error bars: one standard error; dashed: Hunger-Kuechler fit";
  // The Mott ratios are split into three spreads, one per tolerance, while `browning` collects its
  // ratios over the whole grid.
  Spread heavy;
  Spread browning;
  Spread carbon;
  Spread low;
  std::vector<std::string> misses;
  for (std::size_t e = 0; e < std::size(kEnergies); ++e) {
    const double e0 = kEnergies[e];
    PlotSeries series{Shortest(e0) + " keV", static_cast<int>(e), {}};
    // The fit shares its series' colour and has no label, which keeps it out of the legend; the
    // style note added after the loop explains the dashes once for all energies.
    PlotLine fit{"", static_cast<int>(e), LineStyle::Dashed, {}};
    for (const char* symbol : kElements) {
      const int z = AtomicNumber(symbol);
      const SamplePoint p = Bulk(symbol, e0);
      const double hk = HungerKuechlerBackscatter(z, e0);
      const double reuter = ReuterBackscatter(z);
      const double ratio = p.backscatter.value / hk;
      const SamplePoint b = Bulk(symbol, e0, 0, models::ElasticModel::Browning);
      md << Row({symbol, std::to_string(z), Shortest(e0), Fixed(p.backscatter.value, 4),
                 Fixed(p.backscatter.standardError, 4), Fixed(hk, 4), Fixed(ratio, 3), Fixed(reuter, 4),
                 Fixed(p.backscatter.value / reuter, 3), Fixed(b.backscatter.value, 4),
                 Fixed(b.backscatter.standardError, 4), Fixed(b.backscatter.value / hk, 3)});
      browning.Add(b.backscatter.value / hk);
      series.points.push_back({static_cast<double>(z), p.backscatter.value, p.backscatter.standardError});
      fit.points.emplace_back(z, hk);
      // Each miss with the model's ratio to Reuter's fit beside it: where the two fits disagree by
      // more than the goal, the goal says as much about the fits as about the model.
      const std::string miss = std::string(symbol) + " at " + Shortest(e0) + " keV " + Percent(ratio) +
                               " (Reuter " + Percent(p.backscatter.value / reuter) + ")";
      // Energy is tested before element, so C at 5 keV is held to 8% and counted in `low`, not to
      // carbon's 10%. The choice of spread in the next statement repeats these conditions and must
      // change with them, or a ratio would be reported under the wrong goal.
      const double tolerance = e0 == 5 ? 0.08 : (z == 6 ? 0.10 : 0.05);
      (e0 == 5 ? low : (z == 6 ? carbon : heavy)).Add(ratio);
      // A ratio exactly at the tolerance passes. Cu at 20 keV with 1.06 is off by 0.06 > 0.05 and
      // is listed as "+6.0%".
      if (std::fabs(ratio - 1) > tolerance) misses.push_back(miss);
    }
    figure.series.push_back(series);
    figure.lines.push_back(fit);
  }
  figure.styleNotes.push_back({"Hunger-Kuechler fit", LineStyle::Dashed});
  // The file name here and in the image link below must agree, since the link finds the picture by
  // that name.
  plots.push_back(
      {"validation-research-eta-z.png", "Research model: backscatter coefficient against Z", figure});
  md << "\n![Research model: backscatter coefficient against Z](validation-research-eta-z.png)\n\n";
  const bool met = misses.empty();
  // The spreads show the extremes even when the goal is met; the single offenders are added only
  // after a miss.
  std::string goal = std::string(met ? "**Met**" : "**Missed**") +
                     " — η (Mott) against the Hunger–Küchler fit: Al to Au at 10–30 keV " + heavy.Text() +
                     " (goal ±5%), C " + carbon.Text() + " (goal ±10%), 5 keV " + low.Text() + " (goal ±8%).";
  goal += " (Browning's fit, C to Au at 5–30 keV: " + browning.Text() + ".)";
  if (!met) {
    goal += " Outside the goal: ";
    for (std::size_t i = 0; i < misses.size(); ++i) goal += (i ? ", " : "") + misses[i];
    goal += ".";
  }
  goals.push_back(goal);
  // The sign of d eta / d E0 from 10 to 30 keV against the fit's, for every element.
  std::vector<std::string> wrong;
  // Both energies were run above with the same arguments, so this loop takes its points from the
  // cache and simulates nothing.
  for (const char* symbol : kElements) {
    const int z = AtomicNumber(symbol);
    const SamplePoint a = Bulk(symbol, 10);
    const SamplePoint b = Bulk(symbol, 30);
    const double model = b.backscatter.value - a.backscatter.value;
    const double fit = HungerKuechlerBackscatter(z, 30) - HungerKuechlerBackscatter(z, 10);
    // Standard error of the difference: 0.003 and 0.004 combine to 0.005.
    const double error = std::hypot(a.backscatter.standardError, b.backscatter.standardError);
    // Compares directions, not sizes. No change at all counts as "not rising", so it agrees with a
    // falling fit.
    if ((model > 0) != (fit > 0)) {
      // A change smaller than twice its error gets a remark but still counts as a miss: with a
      // model change of -0.004 ± 0.003 and a rising fit, the element is listed and 0.004 < 0.006
      // adds the remark.
      wrong.push_back(std::string(symbol) + " (model " + Fixed(model, 4) + " ± " + Fixed(error, 4) +
                      ", fit " + Fixed(fit, 4) +
                      (std::fabs(model) < 2 * error ? "; the model's change is within 2σ of none" : "") +
                      ")");
    }
  }
  std::string sign = std::string(wrong.empty() ? "**Met**" : "**Missed**") +
                     " — the sign of dη/dE0 from 10 to 30 keV is the fit's for " +
                     std::to_string(std::size(kElements) - wrong.size()) + " of " +
                     std::to_string(std::size(kElements)) + " elements";
  if (!wrong.empty()) {
    sign += "; not for ";
    for (std::size_t i = 0; i < wrong.size(); ++i) sign += (i ? ", " : "") + wrong[i];
  }
  goals.push_back(sign + ".");
}

// Reports a trend without judging it, hence the unnamed goals parameter. Of its 27 points, the 12
// at 5, 10, 20 and 30 keV are already cached when NormalIncidence has run before.
void Suite::AgainstEnergy(std::ostringstream& md, std::vector<ReportPlot>& plots, std::vector<std::string>&) {
  md << "### R2. Backscatter coefficient against beam energy, 1–30 keV\n\n"
     << "Below 5 keV the Hunger–Küchler fit is extrapolated beyond the energies it was made from (it is "
        "shown for the trend only).\n\n"
     << Row({"Element", "E0 (keV)", "η model", "σ", "Hunger–Küchler", "ratio"})
     << Row({":--", "--:", "--:", "--:", "--:", "--:"});
  Figure figure;
  figure.title = "Research model: backscatter coefficient against beam energy";
  figure.xLabel = "beam energy E0 (keV)";
  figure.yLabel = "backscatter coefficient";
  figure.footnote = "error bars: one standard error; dashed: Hunger-Kuechler fit";
  // Counts elements, so a series and its fit get the same palette colour.
  int colour = 0;
  for (const char* symbol : kEnergyElements) {
    const int z = AtomicNumber(symbol);
    PlotSeries series{symbol, colour, {}};
    PlotLine fit{"", colour, LineStyle::Dashed, {}};
    for (const double e0 : kSweepEnergies) {
      const SamplePoint p = Bulk(symbol, e0);
      const double hk = HungerKuechlerBackscatter(z, e0);
      md << Row({symbol, Shortest(e0), Fixed(p.backscatter.value, 4), Fixed(p.backscatter.standardError, 4),
                 Fixed(hk, 4), Fixed(p.backscatter.value / hk, 3)});
      series.points.push_back({e0, p.backscatter.value, p.backscatter.standardError});
      fit.points.emplace_back(e0, hk);
    }
    figure.series.push_back(series);
    figure.lines.push_back(fit);
    ++colour;
  }
  figure.styleNotes.push_back({"Hunger-Kuechler fit", LineStyle::Dashed});
  plots.push_back(
      {"validation-research-eta-energy.png", "Research model: backscatter coefficient against E0", figure});
  md << "\n![Research model: backscatter coefficient against E0](validation-research-eta-energy.png)\n\n";
}

// Judges the shape of the tilt curve: model and law are each divided by their own value at 0
// degrees before they are compared, so a constant factor between them drops out.
void Suite::Tilt(std::ostringstream& md, std::vector<ReportPlot>& plots, std::vector<std::string>& goals) {
  md << "### R3. Backscatter coefficient against tilt, 20 keV\n\n"
     << "η(θ)/η(0) against the tilt law (1 + cos θ)^(−9/√Z) / 2^(−9/√Z) (Arnal et al.), normalised at 0° "
        "as the law's shape is what it gives reliably. The goal: within ±5% from 0 to 75°.\n\n"
     << Row({"Element", "tilt (°)", "η model", "σ", "η(θ)/η(0)", "law", "ratio", "law η(θ)", "ratio"})
     << Row({":--", "--:", "--:", "--:", "--:", "--:", "--:", "--:", "--:"});
  Figure figure;
  figure.title = "Research model: backscatter against tilt, normalised at 0 degrees, 20 keV";
  figure.xLabel = "tilt (degrees)";
  figure.yLabel = "eta(tilt) / eta(0)";
  figure.footnote = "error bars: one standard error; dashed: (1 + cos t)^(-9/sqrt Z) / 2^(-9/sqrt Z)";
  // The normalised curves start at 1, so the axis need not reach down to 0.
  figure.yFromZero = false;
  Spread all;
  std::vector<std::string> misses;
  std::vector<std::string> notes;
  int colour = 0;
  for (const char* symbol : kTiltElements) {
    const int z = AtomicNumber(symbol);
    // The divisor for all tilts of this element; its coefficient must not be zero.
    const SamplePoint zero = Bulk(symbol, kTiltEnergy, 0);
    PlotSeries series{symbol, colour, {}};
    PlotLine law{"", colour, LineStyle::Dashed, {}};
    for (const double tilt : kTilts) {
      const SamplePoint p = Bulk(symbol, kTiltEnergy, tilt);
      const double relative = p.backscatter.value / zero.backscatter.value;
      // Relative errors of numerator and divisor add in quadrature: 1% each on a ratio of 1.5
      // gives 1.5 x 0.0141 = 0.021. At tilt 0 the point is divided by itself, so its error is
      // taken once.
      const double error =
          relative * std::hypot(p.backscatter.standardError / p.backscatter.value,
                                tilt == 0 ? 0.0 : zero.backscatter.standardError / zero.backscatter.value);
      // Converts with pi, as this model is given true degrees, and not with AppliedTiltRadians,
      // whose 57.4 belongs to the other bulk model. For gold at 60 degrees the law gives (2 /
      // 1.5)^(9 / sqrt(79)), about 1.34.
      const double expected = TiltedBackscatter(z, tilt * std::numbers::pi / 180) / TiltedBackscatter(z, 0);
      const double ratio = relative / expected;
      // The law without normalisation, for the last two columns; it has no part in the verdict.
      const double absolute = TiltedBackscatter(z, tilt * std::numbers::pi / 180);
      md << Row({symbol, Shortest(tilt), Fixed(p.backscatter.value, 4), Fixed(p.backscatter.standardError, 4),
                 Fixed(relative, 3), Fixed(expected, 3), Fixed(ratio, 3), Fixed(absolute, 4),
                 Fixed(p.backscatter.value / absolute, 3)});
      series.points.push_back({tilt, relative, error});
      law.points.emplace_back(tilt, expected);
      all.Add(ratio);
      if (std::fabs(ratio - 1) > 0.05)
        misses.push_back(std::string(symbol) + " at " + Shortest(tilt) + "° " + Percent(ratio));
    }
    // Where the law's own value at normal incidence is far from the model's, normalising at 0 degrees
    // carries that difference into every tilt.
    const double lawAtZero = TiltedBackscatter(z, 0);
    // More than 10% apart adds an explanatory note. Notes leave `misses` alone, so they cannot
    // turn a met goal into a missed one.
    if (std::fabs(lawAtZero / zero.backscatter.value - 1) > 0.1) {
      notes.push_back(std::string(symbol) + ": the law's own η(0) is " + Fixed(lawAtZero, 3) +
                      ", the model's " + Fixed(zero.backscatter.value, 3) + " and the Hunger–Küchler fit's " +
                      Fixed(HungerKuechlerBackscatter(z, kTiltEnergy), 3));
    }
    figure.series.push_back(series);
    figure.lines.push_back(law);
    ++colour;
  }
  figure.styleNotes.push_back({"tilt law", LineStyle::Dashed});
  plots.push_back({"validation-research-tilt.png", "Research model: backscatter against tilt", figure});
  md << "\n![Research model: backscatter against tilt](validation-research-tilt.png)\n\n";
  // The verdict depends on `misses` alone; the list of offenders and the notes follow as separate
  // clauses, each left out when empty.
  std::string goal = std::string(misses.empty() ? "**Met**" : "**Missed**") +
                     " — tilt law, η(θ)/η(0) over 0–75° at 20 keV: " + all.Text() + " (goal ±5%)";
  if (!misses.empty()) {
    goal += "; outside: ";
    for (std::size_t i = 0; i < misses.size(); ++i) goal += (i ? ", " : "") + misses[i];
  }
  if (!notes.empty()) {
    goal += ". Normalised at 0° the law is only as good as its own value there: ";
    for (std::size_t i = 0; i < notes.size(); ++i) goal += (i ? "; " : "") + notes[i];
    goal += " (the table's last columns compare the model with the law's own values)";
  }
  goals.push_back(goal + ".");
}

// Needs no run of its own after NormalIncidence, which has already computed all these elements at
// 20 keV.
void Suite::MeanEnergy(std::ostringstream& md, std::vector<ReportPlot>& plots,
                       std::vector<std::string>& goals) {
  md << "### R4. Mean energy of the backscattered electrons, 20 keV\n\n"
     << "The mean exit energy W of the backscattered electrons (their exact energies, not bins) as a "
        "fraction "
        "of E0, against the relation of section 3, W/E0 = 0.595 + η/3.7 + η^4.55, evaluated with the model's "
        "own η and with Reuter's. The goal: within ±3%.\n\n"
     << Row({"Element", "Z", "W/E0 model", "σ", "relation (model η)", "ratio", "relation (Reuter η)",
             "ratio"})
     << Row({":--", "--:", "--:", "--:", "--:", "--:", "--:", "--:"});
  Figure figure;
  figure.title = "Research model: mean energy of the backscattered electrons, 20 keV";
  figure.xLabel = "atomic number Z";
  figure.yLabel = "W / E0";
  figure.footnote = "error bars: one standard error; dashed: 0.595 + eta/3.7 + eta^4.55 with the model's eta";
  figure.yFromZero = false;
  PlotSeries series{"model", 0, {}};
  PlotLine relation{"", 0, LineStyle::Dashed, {}};
  Spread all;
  Spread reuter;
  std::vector<std::string> misses;
  for (const char* symbol : kElements) {
    const int z = AtomicNumber(symbol);
    const SamplePoint p = Bulk(symbol, 20);
    // The divisor is the beam energy asked for in the line before. The literal 20 recurs for the
    // errors below, so a change of energy has to reach all of them.
    const double w = p.meanBackscatterEnergyKev / 20;
    // With the model's own coefficient, the comparison tests the energies apart from any error in
    // the coefficient itself. A coefficient of 0.5 gives 0.595 + 0.135 + 0.043 = 0.773.
    const double expected = MeanBackscatterEnergyFraction(p.backscatter.value);
    const double withReuter = MeanBackscatterEnergyFraction(ReuterBackscatter(z));
    md << Row({symbol, std::to_string(z), Fixed(w, 4), Fixed(p.meanBackscatterEnergyError / 20, 4),
               Fixed(expected, 4), Fixed(w / expected, 3), Fixed(withReuter, 4), Fixed(w / withReuter, 3)});
    // Reported in brackets beside the goal; ratios to Reuter's version never enter `misses`.
    reuter.Add(w / withReuter);
    series.points.push_back({static_cast<double>(z), w, p.meanBackscatterEnergyError / 20});
    relation.points.emplace_back(z, expected);
    all.Add(w / expected);
    // The tolerance is 3% of the relation's value, not of E0: with 0.773 expected, 0.75 gives a
    // ratio of 0.970 and just fails to stay inside.
    if (std::fabs(w / expected - 1) > 0.03)
      misses.push_back(std::string(symbol) + " " + Percent(w / expected));
  }
  figure.series.push_back(series);
  figure.lines.push_back(relation);
  figure.styleNotes.push_back({"relation", LineStyle::Dashed});
  plots.push_back(
      {"validation-research-mean-energy.png", "Research model: mean backscattered energy", figure});
  md << "\n![Research model: mean backscattered energy](validation-research-mean-energy.png)\n\n";
  std::string goal = std::string(misses.empty() ? "**Met**" : "**Missed**") +
                     " — mean backscattered energy against the relation with the model's η: " + all.Text() +
                     " (goal ±3%; with Reuter's η " + reuter.Text() + ")";
  if (!misses.empty()) {
    goal += "; outside: ";
    for (std::size_t i = 0; i < misses.size(); ++i) goal += (i ? ", " : "") + misses[i];
  }
  goals.push_back(goal + ".");
}

// Tests the direction of change with film thickness rather than agreement with a reference. Both
// pairs use the same two materials, so the end points of one are those of the other in reverse.
void Suite::FilmOnSubstrate(std::ostringstream& md, std::vector<ReportPlot>& plots,
                            std::vector<std::string>& goals) {
  md << "### R5. A film on a substrate, 20 keV\n\n"
     << "Gold on carbon and carbon on gold: as the film thickens, η goes from the substrate's value to the "
        "film's bulk value (thickness 0 is the bare substrate).\n\n"
     << Row({"Film / substrate", "film (nm)", "η model", "σ"}) << Row({":--", "--:", "--:", "--:"});
  Figure figure;
  figure.title = "Research model: a film on a substrate, 20 keV";
  figure.xLabel = "film thickness (nm)";
  figure.yLabel = "backscatter coefficient";
  figure.footnote = "error bars: one standard error; dotted: the bulk values of the two materials";
  struct Pair {
    const char* film;
    const char* substrate;
  };
  // One pair has a coefficient that rises with thickness and the other one that falls, so both
  // branches of the trend test are used.
  constexpr Pair kPairs[] = {{"Au", "C"}, {"C", "Au"}};
  int colour = 0;
  std::vector<std::string> findings;
  bool monotone = true;
  for (const Pair& pair : kPairs) {
    PlotSeries series{std::string(pair.film) + " on " + pair.substrate, colour, {}};
    std::vector<double> etas;
    std::vector<double> errors;
    for (const double t : kFilmThicknesses) {
      // Zero thickness is replaced by a plain bulk run, which is cached; real films are simulated
      // here each time. The film is listed first and the substrate last.
      const SamplePoint p =
          t == 0 ? Bulk(pair.substrate, kFilmEnergy)
                 : Run({{Element(pair.film), t}, {Element(pair.substrate), models::kSubstrate}}, kFilmEnergy);
      md << Row({std::string(pair.film) + " / " + pair.substrate, Shortest(t), Fixed(p.backscatter.value, 4),
                 Fixed(p.backscatter.standardError, 4)});
      series.points.push_back({t, p.backscatter.value, p.backscatter.standardError});
      etas.push_back(p.backscatter.value);
      errors.push_back(p.backscatter.standardError);
    }
    // The bulk value sets the expected direction by comparison with the bare substrate, and is the
    // level drawn as the dotted line.
    const SamplePoint film = Bulk(pair.film, kFilmEnergy);
    // A step against the trend counts when it exceeds three combined standard errors of its two points.
    const bool rising = film.backscatter.value > etas.front();
    for (std::size_t i = 1; i < etas.size(); ++i) {
      // Each step is compared with its neighbour alone. With errors of 0.001 at both points the
      // allowance is 3 x 0.00141 = 0.0042, so a dip of 0.003 in a rising series passes and one of
      // 0.005 does not.
      const double error = 3 * std::hypot(errors[i], errors[i - 1]);
      // The flag is shared by both pairs and never set back to true, so one step against the trend
      // decides the verdict for the section.
      if (rising ? etas[i] < etas[i - 1] - error : etas[i] > etas[i - 1] + error) monotone = false;
    }
    findings.push_back(std::string(pair.film) + " on " + pair.substrate + ": " + Fixed(etas.front(), 3) +
                       " → " + Fixed(etas.back(), 3) + " at " +
                       Shortest(kFilmThicknesses[std::size(kFilmThicknesses) - 1]) + " nm (bulk " +
                       pair.film + " " + Fixed(film.backscatter.value, 3) + ")");
    figure.series.push_back(series);
    // Two points make a level line across the whole thickness range, in the colour of the series
    // that should approach it.
    figure.lines.push_back(
        {"", colour, LineStyle::Dotted, {{0, film.backscatter.value}, {500, film.backscatter.value}}});
    ++colour;
  }
  figure.styleNotes.push_back({"bulk film material", LineStyle::Dotted});
  plots.push_back({"validation-research-film-on-substrate.png", "Research model: film on substrate", figure});
  md << "\n![Research model: film on substrate](validation-research-film-on-substrate.png)\n\n";
  std::string goal = std::string(monotone ? "**Met**" : "**Missed**") +
                     " — film on substrate: η moves from the substrate's value to the film's, " +
                     (monotone ? "monotonically within three combined standard errors of neighbouring points"
                               : "but not monotonically") +
                     ": ";
  for (std::size_t i = 0; i < findings.size(); ++i) goal += (i ? "; " : "") + findings[i];
  goals.push_back(goal + ".");
}

// Measures how much gets through unsupported films whose thickness is scaled to each element's own
// range, which puts light and heavy elements on one axis.
void Suite::Transmission(std::ostringstream& md, std::vector<ReportPlot>& plots,
                         std::vector<std::string>& goals) {
  md << "### R6. Transmission of free-standing films, 20 keV\n\n"
     << "The fraction of electrons transmitted through films of t / R_KO = 0.05 to 1 of the Kanaya–Okayama "
        "range (a penetration depth: by t = R_KO next to nothing should get through).\n\n"
     << Row({"Element", "t (nm)", "t / R_KO", "transmitted", "σ", "backscattered"})
     << Row({":--", "--:", "--:", "--:", "--:", "--:"});
  Figure figure;
  figure.title = "Research model: transmission of free-standing films, 20 keV";
  figure.xLabel = "thickness / Kanaya-Okayama range";
  figure.yLabel = "transmitted fraction";
  figure.footnote = "error bars: one standard error";
  int colour = 0;
  // These two strings gather one value per element across the loop for the closing sentence.
  std::string atRange;
  std::string atHalf;
  for (const char* symbol : kTransmissionElements) {
    const models::Compound m = Element(symbol);
    // This range comes from the models in nanometres and takes a compound; the function in
    // batch/references.h gives micrometres.
    const double range = models::KanayaOkayamaRangeNm(kFilmEnergy, m);
    PlotSeries series{symbol, colour, {}};
    for (const double f : kRangeFractions) {
      // Rounded to whole nanometres, so the thickness printed is the one simulated. The plot still
      // uses the nominal fraction: a range of 1230 nm at 0.05 is 61.5, run as 62 nm and drawn at
      // 0.05.
      const double t = std::round(f * range);
      // A single layer with no substrate beneath it, so electrons can leave on the far side and be
      // counted as transmitted.
      const SamplePoint p = Run({{m, t}}, kFilmEnergy);
      md << Row({symbol, Shortest(t), Shortest(f), Fixed(p.transmitted.value, 4),
                 Fixed(p.transmitted.standardError, 4), Fixed(p.backscatter.value, 4)});
      series.points.push_back({f, p.transmitted.value, p.transmitted.standardError});
      // Exact comparison works because the fraction is taken unchanged from the table of
      // constants. Four decimals are kept here, against three at half range, since the values are
      // expected to be near zero.
      if (f == 1.0)
        atRange += std::string(atRange.empty() ? "" : ", ") + symbol + " " + Fixed(p.transmitted.value, 4);
      if (f == 0.5)
        atHalf += std::string(atHalf.empty() ? "" : ", ") + symbol + " " + Fixed(p.transmitted.value, 3);
    }
    figure.series.push_back(series);
    ++colour;
  }
  plots.push_back({"validation-research-transmission.png", "Research model: film transmission", figure});
  md << "\n![Research model: film transmission](validation-research-transmission.png)\n\n";
  // Carries no "Met" or "Missed", as there is no tolerance to test.
  goals.push_back("Transmission (no numeric goal): at half the Kanaya–Okayama range " + atHalf +
                  "; at the full range " + atRange + ".");
}

}  // namespace

// Writes the introduction, runs the sections, then lists their goals. Progress goes to `log`,
// apart from the report, which is returned with its plots.
ReportPart ResearchValidation(const ValidationRequest& request, std::ostream& log) {
  struct Part {
    const char* progress;
    void (Suite::*section)(std::ostringstream&, std::vector<ReportPlot>&, std::vector<std::string>&);
  };
  // Table order is report order and has to match the R1 to R6 headings, which the sections write
  // themselves. A new section needs an entry here and a method with the common signature.
  static constexpr Part kParts[] = {
      {"research model: backscatter coefficient at normal incidence", &Suite::NormalIncidence},
      {"research model: backscatter coefficient against beam energy", &Suite::AgainstEnergy},
      {"research model: backscatter coefficient against tilt", &Suite::Tilt},
      {"research model: mean energy of the backscattered electrons", &Suite::MeanEnergy},
      {"research model: film on substrate", &Suite::FilmOnSubstrate},
      {"research model: film transmission", &Suite::Transmission},
  };
  // One instance for all sections, since the cache lives in it; a fresh one for each would repeat
  // the shared bulk runs.
  Suite suite(request);
  std::ostringstream md;
  ReportPart part;
  std::vector<std::string> goals;
  md << "## Research model (`emcsim sample`)\n\n"
     << "Every point is one run of `emcsim sample` with "
     << request.researchElectrons.value_or(request.electrons) << " electrons, base seed " << request.seed
     << " (chunk k of 1024 electrons seeded with ChunkSeed(seed, k), as every emcsim run): the Mott elastic "
        "tables (partial waves, "
        "docs/MOTT.md) unless a table says otherwise, the Joy–Luo / "
        "relativistic Bethe loss, cut-off 0.5 keV (E0/20 below 10 keV, so that at low E0 the cut-off does "
        "not "
        "take away the backscattered electrons themselves), a point beam. Sections R1–R4 use the references "
        "of "
        "sections "
        "1–3; docs/RESEARCH.md gives the physics and its sources.\n\n";
  for (const Part& p : kParts) {
    // Logged before the call, so the last line names the section still running.
    log << "emcsim validate: " << p.progress << "\n";
    (suite.*p.section)(md, part.plots, goals);
  }
  // The goals can be written only now, after the last section has added its own; they keep the
  // order of the sections.
  md << "### The research model's goals\n\nMeasured above, nothing tuned for them:\n\n";
  for (const std::string& g : goals) md << "- " << g << "\n";
  part.markdown = md.str();
  return part;
}

}  // namespace emc::batch
