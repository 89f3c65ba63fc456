#include "batch/validation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <numbers>
#include <sstream>
#include <thread>
#include <vector>

#include "batch/distribution.h"
#include "batch/number_texts.h"
#include "batch/pictures.h"
#include "batch/plot.h"
#include "batch/references.h"
#include "batch/runs.h"
#include "batch/sweep_plot.h"
#include "models/element_table.h"
#include "models/film_model.h"
#include "models/random.h"
#include "platform/output_file.h"

#ifndef EMC_VERSION
#define EMC_VERSION "unknown"
#endif

namespace emc::batch {
namespace {

// ---- The suite --------------------------------------------------------------------------------------

constexpr const char* kBulkElements[] = {"C",  "AL", "SI", "TI", "FE", "CU",
                                         "GE", "MO", "AG", "SN", "W",  "AU"};
constexpr double kBulkEnergies[] = {10, 20, 30};
constexpr const char* kTiltElements[] = {"C", "CU", "AU"};
constexpr double kTiltEnergy = 20;
constexpr double kTilts[] = {0, 10, 20, 30, 40, 50, 60, 70, 80};
constexpr const char* kFilmElements[] = {"AL", "CU", "AU"};
constexpr double kTransmissionEnergy = 20;
constexpr double kRangeFractions[] = {0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.7, 1.0};  // t / R_KO
constexpr double kBroadeningEnergy = 100;
constexpr double kBroadeningThicknesses[] = {250, 500, 1000, 2000};  // Angstrom
// The element from which on the bulk model is judged as a whole (Ti, Z 22).
constexpr int kHeavyFrom = 22;

models::Material MaterialOf(const char* symbol) {
  const models::Element e = *models::FindElement(symbol);
  return {std::string(e.symbol), e.atomicNumber, e.atomicWeight, e.density};
}

RunPlan BulkPlan(const char* symbol, double e0, double tilt) {
  RunPlan plan;
  plan.program = models::Program::Bulk;
  plan.material = MaterialOf(symbol);
  plan.conditions.beamEnergy = e0;
  plan.conditions.tilt = tilt;
  return plan;
}

RunPlan FilmPlan(const char* symbol, double e0, double thickness) {
  RunPlan plan;
  plan.program = models::Program::Film;
  plan.material = MaterialOf(symbol);
  plan.conditions.beamEnergy = e0;
  plan.conditions.thickness = thickness;
  return plan;
}

double RangeAngstrom(const models::Material& m, double e0) {
  return 1e4 * KanayaOkayamaRange(m.atomicNumber, m.atomicWeight, m.density, e0);
}

// A thickness of `fraction` of the Kanaya-Okayama range, rounded to 10 Angstrom.
double ThicknessAt(const char* symbol, double fraction) {
  return 10 * std::round(fraction * RangeAngstrom(MaterialOf(symbol), kTransmissionEnergy) / 10);
}

// ---- Figures of one run ----------------------------------------------------------------------------

// Mean exit energy of the backscattered electrons over bins 1..topBin of the 1-keV histogram (as the
// results screen's averaged energy) and its standard error, both as fractions of E0.
struct MeanEnergy {
  double fraction = 0.0;
  double standardError = 0.0;
  bool any = false;
};

MeanEnergy MeanEnergyOf(const RunResult& r) {
  const BulkCounts& c = r.GetBulkCounts();
  const double e0 = r.plan.conditions.beamEnergy;
  const int top = models::TopBin(e0);
  MeanEnergy m;
  const std::optional<double> mean = models::AveragedEnergy(c.energyHistogram, top);
  if (!mean) return m;
  double n = 0.0;
  double squares = 0.0;
  for (int i = 1; i <= top && i < static_cast<int>(c.energyHistogram.size()); ++i) {
    const double count = static_cast<double>(c.energyHistogram[i]);
    n += count;
    squares += count * (i - *mean) * (i - *mean);
  }
  m.any = true;
  m.fraction = *mean / e0;
  m.standardError = n > 1 ? std::sqrt(squares / (n - 1) / n) / e0 : 0.0;
  return m;
}

// The exit radii (Angstrom) of the transmitted electrons of a film run: the run's own electrons, chunk
// k of 1024 seeded with ChunkSeed(seed, k), spread over `threads` workers.
std::vector<double> ExitRadii(const RunResult& run, unsigned threads) {
  const models::FilmModel& model = run.GetFilmModel();
  const models::RunConditions& conditions = run.plan.conditions;
  const std::uint64_t chunks = (run.electrons + kChunkSize - 1) / kChunkSize;
  std::atomic<std::uint64_t> next{0};
  std::mutex lock;
  std::vector<double> radii;
  auto worker = [&] {
    std::vector<double> mine;
    models::NoView view;
    models::Uniforms uniforms;
    for (std::uint64_t k = next.fetch_add(1); k < chunks; k = next.fetch_add(1)) {
      uniforms.Reseed(models::ChunkSeed(run.seed, k));
      const std::uint64_t count = std::min(kChunkSize, run.electrons - k * kChunkSize);
      for (std::uint64_t i = 0; i < count; ++i) {
        const models::ElectronResult r = models::FollowElectron(model, conditions, uniforms, view);
        if (r.outcome == models::FilmOutcome::Transmitted)
          mine.push_back(models::ExitRadius(r, conditions.thickness));
      }
    }
    const std::lock_guard<std::mutex> guard(lock);
    radii.insert(radii.end(), mine.begin(), mine.end());
  };
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < std::max(1u, threads); ++i) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  return radii;
}

// ---- Text --------------------------------------------------------------------------------------------

std::string Fixed(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

std::string Row(const std::vector<std::string>& cells) {
  std::string row = "|";
  for (const std::string& c : cells) row += " " + c + " |";
  return row + "\n";
}

std::string Header(const std::vector<std::string>& cells) {
  std::string rule = "|";
  for (std::size_t i = 0; i < cells.size(); ++i) rule += i == 0 ? " :-- |" : " --: |";
  return Row(cells) + rule + "\n";
}

// The smallest and largest of some values, for the summary.
struct Spread {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void Add(double v) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
  bool Empty() const { return low > high; }
};

// Departure of a ratio range from 1 in percent, e.g. "9.1-14.8% below" or "2.0% below to 3.1% above".
std::string Departure(const Spread& ratios) {
  if (ratios.Empty()) return "no data";
  const double low = 100 * (1 - ratios.high);
  const double high = 100 * (1 - ratios.low);
  if (ratios.high < 1) return Fixed(low, 1) + "\u2013" + Fixed(high, 1) + "% below";
  if (ratios.low > 1) return Fixed(-high, 1) + "\u2013" + Fixed(-low, 1) + "% above";
  return Fixed(high, 1) + "% below to " + Fixed(-low, 1) + "% above";
}

Figure NewFigure(const std::string& title, const char* xLabel, const char* yLabel,
                 const std::string& footnote) {
  Figure figure;
  figure.title = title;
  figure.xLabel = xLabel;
  figure.yLabel = yLabel;
  figure.footnote = footnote;
  return figure;
}

PlotSeries NewSeries(const std::string& label, std::size_t colour) {
  PlotSeries series;
  series.label = label;
  series.colour = static_cast<int>(colour);
  return series;
}

// A reference curve in a series' colour.
PlotLine LineFor(const PlotSeries& series, LineStyle style) {
  PlotLine line;
  line.colour = series.colour;
  line.style = style;
  return line;
}

// What the summary states, gathered by the sections as they go.
struct Findings {
  Spread reuterHeavy, kuechlerHeavy, reuterLight;
  int orderedWithEnergy = 0;            // elements with eta(10 keV) > eta(20 keV) > eta(30 keV)
  int fallingWithEnergy = 0;            // elements whose fall from 10 to 30 keV exceeds twice its error
  std::vector<std::string> rangeShort;  // runs whose path length is below the Kanaya-Okayama range
  std::map<std::string, Spread> tiltRatios;
  Spread meanEnergyRatios;
  Spread meanEnergyReuterRatios;
  std::map<std::string, std::vector<double>> broadeningSeries;  // ratios in order of thickness
  std::map<std::string, double> thinnestUnscattered;
  Spread rangeRatios;
  Spread depthRatios;                              // p90 of the deepest points / Kanaya-Okayama
  std::map<std::string, double> transmissionHalf;  // T at t = R_KO / 2
  std::map<std::string, double> transmissionFull;  // T at t = R_KO
  std::map<std::string, Spread> broadeningRatios;
};

// One section of the report: its Markdown text and the plot shown after it.
struct Section {
  std::string markdown;
  const char* plotName = "";
  const char* plotAlt = "";
  Figure figure;
};

// The suite: its runs (every bulk run made once and kept, as several sections read it) and its
// sections, each of which runs what it needs, writes its table and plot and adds to the findings.
class Suite {
 public:
  explicit Suite(const ValidationRequest& request) : request_(request) {}

  Section NormalIncidence(Findings& findings);
  Section Tilt(Findings& findings);
  Section MeanEnergies(Findings& findings);
  Section Ranges(Findings& findings);
  Section Transmission(Findings& findings);
  Section Broadening(Findings& findings);

 private:
  // The deepest points of the electrons of a bulk run (um).
  struct Depth {
    double p90 = 0.0;
    std::optional<double> p90Error;  // from the ranks, where the run kept its values
    double mean = 0.0;
  };

  static std::string Key(const char* symbol, double e0, double tilt) {
    return std::string(symbol) + "/" + SixDigits(e0) + "/" + SixDigits(tilt);
  }

  // A bulk run, made once. What the report reads of its depth distribution is taken at once and the
  // distributions' kept values are dropped, so that the suite's runs stay small in memory.
  const RunResult& Bulk(const char* symbol, double e0, double tilt) {
    const std::string key = Key(symbol, e0, tilt);
    auto it = bulk_.find(key);
    if (it == bulk_.end()) {
      RunResult r =
          RunElectrons(BulkPlan(symbol, e0, tilt), request_.electrons, request_.seed, request_.threads);
      BulkCounts& c = std::get<BulkCounts>(r.counts);
      Depth depth;
      const DistributionSummary summary = Summarise(c.penetrationDepth);
      depth.p90 = summary.p90.value_or(0.0);
      depth.mean = summary.mean.value_or(0.0);
      if (c.penetrationDepth.valuesKept)
        depth.p90Error = Percentile90(c.penetrationDepth.values).standardError;
      for (Distribution* d : {&c.penetrationDepth, &c.backscatterDepth, &c.backscatterRadius}) {
        d->values.clear();
        d->values.shrink_to_fit();
      }
      depths_[key] = depth;
      it = bulk_.emplace(key, std::move(r)).first;
    }
    return it->second;
  }
  const Depth& DepthOf(const char* symbol, double e0, double tilt) {
    Bulk(symbol, e0, tilt);
    return depths_[Key(symbol, e0, tilt)];
  }
  RunResult Film(const char* symbol, double e0, double thickness) const {
    return RunElectrons(FilmPlan(symbol, e0, thickness), request_.electrons, request_.seed, request_.threads);
  }
  std::string Footnote() const {
    return "emcsim validate, " + std::to_string(request_.electrons) + " electrons a run, seed " +
           std::to_string(request_.seed) + "; error bars: one standard error";
  }

  const ValidationRequest& request_;
  std::map<std::string, RunResult> bulk_;
  std::map<std::string, Depth> depths_;
};

Section Suite::NormalIncidence(Findings& findings) {
  std::ostringstream md;
  md << "## 1. Backscatter coefficient at normal incidence\n\n"
     << "η is the fraction of electrons that leave through the surface, with its binomial standard error "
        "σ. References: Reuter's fit η = −0.0254 + 0.016 Z − 1.86·10⁻⁴ Z² + 8.3·10⁻⁷ Z³ (no energy "
        "dependence) and the Hunger–Küchler fit η = E^m C, m = 0.1382 − 0.9211/√Z, C = 0.1904 − "
        "0.2236 ln Z + 0.1292 (ln Z)² − 0.01491 (ln Z)³ (E in keV). Ratio = model / reference.\n\n"
     << Header({"Element", "Z", "E0 (keV)", "η model", "σ", "Reuter", "ratio", "Hunger–Küchler", "ratio"});
  std::vector<SweepPoint> points;
  for (const char* symbol : kBulkElements) {
    std::vector<double> etas;
    std::vector<double> errors;
    for (const double e0 : kBulkEnergies) {
      const RunResult& r = Bulk(symbol, e0, 0);
      const SweepPoint p = SweepPointOf(r);
      points.push_back(p);
      const int z = r.plan.material.atomicNumber;
      const double reuter = ReuterBackscatter(z);
      const double kuechler = HungerKuechlerBackscatter(z, e0);
      md << Row({symbol, std::to_string(z), SixDigits(e0), Fixed(p.figure.value, 4),
                 Fixed(p.figure.standardError, 4), Fixed(reuter, 4), Fixed(p.figure.value / reuter, 3),
                 Fixed(kuechler, 4), Fixed(p.figure.value / kuechler, 3)});
      if (z >= kHeavyFrom) {
        findings.reuterHeavy.Add(p.figure.value / reuter);
        findings.kuechlerHeavy.Add(p.figure.value / kuechler);
      } else {
        findings.reuterLight.Add(p.figure.value / reuter);
      }
      etas.push_back(p.figure.value);
      errors.push_back(p.figure.standardError);
    }
    bool ordered = true;
    for (std::size_t i = 1; i < etas.size(); ++i) ordered = ordered && etas[i] < etas[i - 1];
    findings.orderedWithEnergy += ordered;
    const std::size_t last = etas.size() - 1;
    findings.fallingWithEnergy += etas[0] - etas[last] > 2 * std::hypot(errors[0], errors[last]);
  }
  Figure figure = SweepFigure(points, request_.seed);
  figure.title = "Backscatter coefficient at normal incidence";
  figure.footnote = Footnote();
  return {md.str(), "validation-eta-z.png", "η against Z", std::move(figure)};
}

Section Suite::Tilt(Findings& findings) {
  std::ostringstream md;
  md << "## 2. Backscatter coefficient against tilt, " << SixDigits(kTiltEnergy) << " keV\n\n"
     << "Reference: η(θ) = (1 + cos θ)^(−9/√Z). The model starts every electron along (sin(tilt/57.4), "
        "cos(tilt/57.4)), so the tilt it applies is tilt · 180/(57.4 π), 0.18% less than the tilt typed; "
        "the reference is evaluated there.\n\n"
     << Header({"Element", "tilt (°)", "applied (°)", "η model", "σ", "(1 + cos θ)^(−9/√Z)", "ratio"});
  std::vector<SweepPoint> points;
  for (const char* symbol : kTiltElements) {
    for (const double tilt : kTilts) {
      const RunResult& r = Bulk(symbol, kTiltEnergy, tilt);
      const SweepPoint p = SweepPointOf(r);
      points.push_back(p);
      const double applied = AppliedTiltRadians(tilt);
      const double reference = TiltedBackscatter(r.plan.material.atomicNumber, applied);
      md << Row({symbol, SixDigits(tilt), Fixed(applied * 180 / std::numbers::pi, 2),
                 Fixed(p.figure.value, 4), Fixed(p.figure.standardError, 4), Fixed(reference, 4),
                 Fixed(p.figure.value / reference, 3)});
      findings.tiltRatios[symbol].Add(p.figure.value / reference);
    }
  }
  Figure figure = SweepFigure(points, request_.seed);
  figure.title = "Backscatter coefficient against tilt, " + SixDigits(kTiltEnergy) + " keV";
  figure.footnote = Footnote();
  return {md.str(), "validation-eta-tilt.png", "η against tilt", std::move(figure)};
}

Section Suite::MeanEnergies(Findings& findings) {
  std::ostringstream md;
  md << "## 3. Mean energy of the backscattered electrons\n\n"
     << "W̄/E0 from the 1-keV bins of the energy histogram (bins 1 to E0, as the results screen's averaged "
        "energy), with the standard error of the mean. Reference: W̄/E0 = 0.595 + η/3.7 + η^4.55, an "
        "empirical relation between the two measured quantities. It is evaluated twice: with the model's "
        "own η, which judges the energies of the electrons that do come back, and with Reuter's η for "
        "the element, which judges the mean energy as a prediction for the material.\n\n"
     << Header({"Element", "Z", "E0 (keV)", "η model", "W̄/E0 model", "σ", "reference (model η)", "ratio",
                "reference (Reuter η)", "ratio"});
  Figure figure = NewFigure("Mean energy of the backscattered electrons", "atomic number Z",
                            "W\u0304 / E\u2080", Footnote());
  figure.yFromZero = false;
  for (std::size_t k = 0; k < std::size(kBulkEnergies); ++k) {
    const double e0 = kBulkEnergies[k];
    PlotSeries series = NewSeries(SixDigits(e0) + " keV", k);
    PlotLine reference = LineFor(series, LineStyle::Dashed);
    for (const char* symbol : kBulkElements) {
      const RunResult& r = Bulk(symbol, e0, 0);
      const double eta = SweepPointOf(r).figure.value;
      const MeanEnergy m = MeanEnergyOf(r);
      const double expected = MeanBackscatterEnergyFraction(eta);
      const int z = r.plan.material.atomicNumber;
      const double forElement = MeanBackscatterEnergyFraction(ReuterBackscatter(z));
      if (!m.any) {
        md << Row({symbol, std::to_string(z), SixDigits(e0), Fixed(eta, 4), "none back", "",
                   Fixed(expected, 4), "", Fixed(forElement, 4), ""});
        continue;
      }
      md << Row({symbol, std::to_string(z), SixDigits(e0), Fixed(eta, 4), Fixed(m.fraction, 4),
                 Fixed(m.standardError, 4), Fixed(expected, 4), Fixed(m.fraction / expected, 3),
                 Fixed(forElement, 4), Fixed(m.fraction / forElement, 3)});
      findings.meanEnergyReuterRatios.Add(m.fraction / forElement);
      findings.meanEnergyRatios.Add(m.fraction / expected);
      series.points.push_back({static_cast<double>(z), m.fraction, m.standardError});
      reference.points.emplace_back(z, expected);
    }
    figure.series.push_back(series);
    figure.lines.push_back(reference);
  }
  PlotLine reuter;
  reuter.style = LineStyle::Dotted;
  for (double z = 6; z <= 79; z += 0.5)
    reuter.points.emplace_back(z, MeanBackscatterEnergyFraction(ReuterBackscatter(z)));
  figure.lines.push_back(reuter);
  figure.styleNotes.push_back({"0.595 + \u03b7/3.7 + \u03b7^4.55", LineStyle::Dashed});
  figure.styleNotes.push_back({"the same with Reuter's \u03b7", LineStyle::Dotted});
  return {md.str(), "validation-mean-energy.png", "Mean energy of the backscattered electrons",
          std::move(figure)};
}

Section Suite::Ranges(Findings& findings) {
  std::ostringstream md;
  md << "## 4. Electron range\n\n"
     << "The model's range is the Bethe path length (the continuous-slowing-down range, Simpson's rule on "
        "the stopping power from E0 to 0): every electron walks it in 50 equal steps, so it is a total "
        "path length, not a depth. The Kanaya–Okayama range R = 0.0276 A E^1.67 / (Z^0.889 ρ) µm is a "
        "depth of penetration, so a path length is expected to exceed it; both are computed, with no "
        "statistical error. The depths the model's electrons do reach are the run's `penetrationDepth`, "
        "the deepest point of every electron: its mean and its 90th percentile (p90, with the standard "
        "error of a percentile) are compared with R as well.\n\n"
     << Header({"Element", "Z", "E0 (keV)", "model path length (µm)", "Kanaya–Okayama (µm)", "ratio",
                "mean depth (µm)", "p90 depth (µm)", "σ", "p90 / K–O"});
  Figure figure = NewFigure("Model range and depth / Kanaya\u2013Okayama range", "atomic number Z", "ratio",
                            "emcsim validate; path length computed; depth: 90th percentile of the deepest "
                            "points, one standard error");
  for (std::size_t k = 0; k < std::size(kBulkEnergies); ++k) {
    const double e0 = kBulkEnergies[k];
    PlotSeries series = NewSeries(SixDigits(e0) + " keV, path length", k);
    PlotSeries depthSeries = NewSeries(SixDigits(e0) + " keV, p90 depth", k + std::size(kBulkEnergies));
    for (const char* symbol : kBulkElements) {
      const RunResult& r = Bulk(symbol, e0, 0);
      const models::Material& m = r.plan.material;
      const double model = r.GetBulkModel().rangeMicrons;
      const double reference = KanayaOkayamaRange(m.atomicNumber, m.atomicWeight, m.density, e0);
      const Depth& depth = DepthOf(symbol, e0, 0);
      md << Row({symbol, std::to_string(m.atomicNumber), SixDigits(e0), Fixed(model, 4), Fixed(reference, 4),
                 Fixed(model / reference, 3), Fixed(depth.mean, 4), Fixed(depth.p90, 4),
                 depth.p90Error ? Fixed(*depth.p90Error, 4) : "from bins", Fixed(depth.p90 / reference, 3)});
      findings.rangeRatios.Add(model / reference);
      findings.depthRatios.Add(depth.p90 / reference);
      if (model < reference)
        findings.rangeShort.push_back(std::string(symbol) + " at " + SixDigits(e0) + " keV");
      const double z = m.atomicNumber;
      series.points.push_back({z, model / reference, 0.0});
      depthSeries.points.push_back({z, depth.p90 / reference, depth.p90Error.value_or(0.0) / reference});
    }
    figure.series.push_back(series);
    figure.series.push_back(depthSeries);
  }
  PlotLine one;
  one.label = "equal";
  one.style = LineStyle::Dashed;
  one.points = {{6, 1}, {79, 1}};  // C to Au
  figure.lines.push_back(one);
  return {md.str(), "validation-range.png", "Range and depth against Kanaya–Okayama", std::move(figure)};
}

Section Suite::Transmission(Findings& findings) {
  std::ostringstream md;
  md << "## 5. Film transmission against thickness, " << SixDigits(kTransmissionEnergy) << " keV\n\n"
     << "No fit is given here for the transmitted fraction itself; the thicknesses are fractions of the "
        "Kanaya–Okayama range R_KO, where transmission should have fallen to about nothing, so the "
        "elements can be compared on one scale. The backscattered fraction of the thick films can be read "
        "against section 1.\n\n"
     << Header({"Element", "t (Å)", "t / R_KO", "transmitted", "σ", "backscattered", "σ"});
  Figure figure = NewFigure("Film transmission, " + SixDigits(kTransmissionEnergy) + " keV",
                            "thickness / Kanaya\u2013Okayama range", "transmitted fraction", Footnote());
  for (std::size_t k = 0; k < std::size(kFilmElements); ++k) {
    const char* symbol = kFilmElements[k];
    PlotSeries series = NewSeries(symbol, k);
    for (const double fraction : kRangeFractions) {
      const double t = ThicknessAt(symbol, fraction);
      const RunResult r = Film(symbol, kTransmissionEnergy, t);
      const FilmCounts& c = r.GetFilmCounts();
      const Fraction transmitted = FractionOf(c.transmitted, c.total);
      const Fraction back = FractionOf(c.backscattered, c.total);
      const double x = t / RangeAngstrom(r.plan.material, kTransmissionEnergy);
      md << Row({symbol, SixDigits(t), Fixed(x, 3), Fixed(transmitted.value, 4),
                 Fixed(transmitted.standardError, 4), Fixed(back.value, 4), Fixed(back.standardError, 4)});
      series.points.push_back({x, transmitted.value, transmitted.standardError});
      if (fraction == 0.5) findings.transmissionHalf[symbol] = transmitted.value;
      if (fraction == 1.0) findings.transmissionFull[symbol] = transmitted.value;
    }
    figure.series.push_back(series);
  }
  return {md.str(), "validation-film-transmission.png", "Film transmission", std::move(figure)};
}

Section Suite::Broadening(Findings& findings) {
  std::ostringstream md;
  md << "## 6. Beam broadening in thin films, " << SixDigits(kBroadeningEnergy) << " keV\n\n"
     << "r90 is the exit radius that holds 90% of the transmitted electrons, from their unbinned exit "
        "radii (a point beam on the axis), with the standard error of a percentile from the ranks "
        "0.9 n ± (0.09 n)^½. Reference: the single-scattering estimate b = 7.21·10⁵ (Z/E0)(ρ/A)^½ t^1.5 "
        "(b and t in cm, E0 in eV), the diameter that holds 90% of the electrons, so r90 is compared with "
        "b/2. \"unscattered\" is the fraction of all electrons that crossed without a scattering event "
        "(exit radius 0). The last column is the 90% radius as the results screen states it, from its "
        "bars.\n\n"
     << Header({"Element", "t (Å)", "transmitted", "unscattered", "r90 model (Å)", "σ", "b/2 (Å)", "ratio",
                "screen's 90% radius (Å)"});
  Figure figure = NewFigure("Beam broadening, " + SixDigits(kBroadeningEnergy) + " keV", "thickness (\u00c5)",
                            "90% exit radius (\u00c5)", Footnote());
  for (std::size_t k = 0; k < std::size(kFilmElements); ++k) {
    const char* symbol = kFilmElements[k];
    PlotSeries series = NewSeries(symbol, k);
    PlotLine reference = LineFor(series, LineStyle::Dashed);
    const models::Material m = MaterialOf(symbol);
    const double last = kBroadeningThicknesses[std::size(kBroadeningThicknesses) - 1];
    for (int i = 0; i <= 50; ++i) {
      const double t = last * i / 50;
      reference.points.emplace_back(
          t, BeamBroadeningAngstrom(m.atomicNumber, m.atomicWeight, m.density, kBroadeningEnergy, t) / 2);
    }
    for (const double t : kBroadeningThicknesses) {
      const RunResult r = Film(symbol, kBroadeningEnergy, t);
      std::vector<double> radii = ExitRadii(r, request_.threads);
      const auto unscattered =
          static_cast<double>(std::count(radii.begin(), radii.end(), 0.0)) / static_cast<double>(r.electrons);
      const Percentile r90 = Percentile90(radii);
      const double half =
          BeamBroadeningAngstrom(m.atomicNumber, m.atomicWeight, m.density, kBroadeningEnergy, t) / 2;
      const FilmCounts& c = r.GetFilmCounts();
      const double screen =
          models::BeamRadius90(r.GetFilmModel().viewScale, models::Bar90(c.radiusHistogram));
      md << Row({symbol, SixDigits(t), Fixed(FractionOf(c.transmitted, c.total).value, 4),
                 Fixed(unscattered, 4), Fixed(r90.value, 1), Fixed(r90.standardError, 1), Fixed(half, 1),
                 radii.empty() ? "" : Fixed(r90.value / half, 3), SixDigits(screen)});
      if (!radii.empty()) {
        findings.broadeningRatios[symbol].Add(r90.value / half);
        findings.broadeningSeries[symbol].push_back(r90.value / half);
        if (t == kBroadeningThicknesses[0]) findings.thinnestUnscattered[symbol] = unscattered;
        series.points.push_back({t, r90.value, r90.standardError});
      }
    }
    figure.series.push_back(series);
    figure.lines.push_back(reference);
  }
  figure.styleNotes.push_back({"b/2 (single scattering)", LineStyle::Dashed});
  return {md.str(), "validation-film-broadening.png", "Beam broadening", std::move(figure)};
}

// Whether every value is above the one before it.
bool Rising(const std::vector<double>& values) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (!(values[i] > values[i - 1])) return false;
  }
  return values.size() > 1;
}

// "every element" or "n of the m elements".
std::string Count(int n, int of) {
  return n == of ? std::string("every element")
                 : std::to_string(n) + " of the " + std::to_string(of) + " elements";
}

// Symbols joined with commas and a final "and".
std::string Listed(const std::vector<std::string>& symbols) {
  std::string text;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    text += (i == 0 ? "" : (i + 1 == symbols.size() ? " and " : ", ")) + symbols[i];
  }
  return text;
}

// The summary: the findings of every section in sentences.
std::string SummaryMarkdown(Findings findings) {
  std::ostringstream md;
  md << "## Summary: where the models hold and where they depart\n\n"
     << "Nothing in the models was tuned for this report; the numbers are what the exact walks give, and "
        "the sentences below are written from them.\n\n";
  const int elements = static_cast<int>(std::size(kBulkElements));
  md << "- **Bulk backscatter coefficient, normal incidence.** From Ti (Z 22) upward the model runs "
     << Departure(findings.reuterHeavy) << " Reuter's fit and " << Departure(findings.kuechlerHeavy)
     << " the Hunger–Küchler fit; for C, Al and Si it is " << Departure(findings.reuterLight)
     << " Reuter's fit. It falls from 10 to 20 to 30 keV for " << Count(findings.orderedWithEnergy, elements)
     << " (from 10 to 30 keV by more than twice its error for " << Count(findings.fallingWithEnergy, elements)
     << ")"
     << "; Reuter's fit has no energy dependence and the Hunger–Küchler fit falls with E0 below Z ≈ "
        "44 "
        "and rises above.\n";
  std::vector<std::string> below;
  std::vector<std::string> crossing;
  md << "- **Tilt, " << SixDigits(kTiltEnergy) << " keV.** Ratio to (1 + cos θ)^(−9/√Z) over 0–80°:";
  bool first = true;
  for (const char* symbol : kTiltElements) {
    const Spread& s = findings.tiltRatios[symbol];
    md << (first ? " " : "; ") << symbol << " " << Fixed(s.low, 3) << "–" << Fixed(s.high, 3);
    (s.high < 1 ? below : crossing).emplace_back(symbol);
    first = false;
  }
  md << ".";
  if (!below.empty()) {
    md << " " << Listed(below) << (below.size() == 1 ? " stays" : " stay") << " below the fit at every tilt.";
  }
  if (!crossing.empty()) {
    md << " " << Listed(crossing) << (crossing.size() == 1 ? " reaches" : " reach")
       << " the fit at some tilt.";
  }
  md << "\n";
  md << "- **Mean energy of the backscattered electrons.** " << Departure(findings.meanEnergyReuterRatios)
     << " the relation evaluated with Reuter's η for the element, and "
     << Departure(findings.meanEnergyRatios) << " it evaluated with the model's own η.\n";
  md << "- **Range.** The model's path length is " << Fixed(findings.rangeRatios.low, 2) << "–"
     << Fixed(findings.rangeRatios.high, 2) << " times the Kanaya–Okayama range. "
     << (findings.rangeShort.empty() ? "A path length should exceed a penetration depth, and it does."
                                     : "A path length should exceed a penetration depth; it does not for " +
                                           Listed(findings.rangeShort) + ".")
     << " The 90th percentile of the electrons' deepest points is " << Fixed(findings.depthRatios.low, 2)
     << "–" << Fixed(findings.depthRatios.high, 2) << " times the Kanaya–Okayama range"
     << (findings.depthRatios.high < 1 ? ": the model's electrons stop short of the depth the fit gives.\n"
                                       : ".\n");
  md << "- **Film transmission, " << SixDigits(kTransmissionEnergy)
     << " keV.** At half the Kanaya–Okayama thickness";
  first = true;
  double mostAtRange = 0.0;
  for (const char* symbol : kFilmElements) {
    md << (first ? " " : ", ") << symbol << " transmits " << Fixed(findings.transmissionHalf[symbol], 3);
    mostAtRange = std::max(mostAtRange, findings.transmissionFull[symbol]);
    first = false;
  }
  md << "; at the full thickness at most " << Fixed(mostAtRange, 4)
     << " of the electrons get through. The fraction at a given t / R_KO differs from element to element, "
        "so "
        "R_KO alone does not scale the film model's transmission.\n";
  std::vector<std::string> rising;
  md << "- **Beam broadening, " << SixDigits(kBroadeningEnergy) << " keV.** r90 / (b/2) over 250–2000 Å:";
  first = true;
  for (const char* symbol : kFilmElements) {
    const Spread& s = findings.broadeningRatios[symbol];
    md << (first ? " " : "; ") << symbol << " "
       << (s.Empty() ? "no data" : Fixed(s.low, 3) + "–" + Fixed(s.high, 3));
    if (Rising(findings.broadeningSeries[symbol])) rising.emplace_back(symbol);
    first = false;
  }
  md << ".";
  if (!rising.empty()) {
    md << " The ratio grows with thickness for " << Listed(rising)
       << ": the estimate assumes a single scattering event in mid-film, while the model's electrons "
          "scatter "
          "more and more often as the film gets thicker.";
  }
  std::vector<std::string> unscattered;
  for (const char* symbol : kFilmElements) {
    if (findings.thinnestUnscattered[symbol] > 0.5) {
      unscattered.push_back(symbol + std::string(" ") + Fixed(findings.thinnestUnscattered[symbol], 2));
    }
  }
  if (!unscattered.empty()) {
    md << " In the thinnest films most electrons cross without any scattering event (" << Listed(unscattered)
       << "), so their 90% radius measures how many scatter rather than how far.";
  }
  md << "\n";
  return md.str();
}

// The report: VALIDATION.md with the heading, the sections and the summary, and each section's plot
// as a PNG beside it. Every step gives the one line to report for what could not be written.
class ReportWriter {
 public:
  explicit ReportWriter(const ValidationRequest& request) : request_(request) {}

  // Makes the folder and starts the text with its heading.
  std::optional<std::string> Start() {
    std::error_code error;
    std::filesystem::create_directories(request_.outDir, error);
    if (error) return "emcsim: could not make the folder " + request_.outDir;
    md_ << "# Validation of the models\n\n"
        << "Generated by `emcsim validate --electrons " << request_.electrons << " --seed " << request_.seed
        << "` (emcsim " << EMC_VERSION << "); do not edit by hand. Every point is one run of "
        << request_.electrons
        << " electrons with the exact walks (the same as `emcsim bulk` and `emcsim film`, never a fast "
           "approximation), chunk k of 1024 electrons seeded with ChunkSeed(seed, k) (a SplitMix64 mix "
           "of both), so the report is the same for any number of threads. Statistical errors are one "
           "standard error. Sections 1–4 are the bulk model (`bulksim`), 5 and 6 the film model "
           "(`filmsim`).\n\n";
    return std::nullopt;
  }

  // A section's text, then its plot, shown in the text and written beside it.
  std::optional<std::string> Add(const Section& section) {
    md_ << section.markdown << "\n![" << section.plotAlt << "](" << section.plotName << ")\n\n";
    const std::string path = (std::filesystem::path(request_.outDir) / section.plotName).string();
    const std::string bytes = RenderFigure(section.figure, PlotFormat::Png);
    if (bytes.empty() || !platform::WriteOutputFile(path, bytes))
      return "emcsim: could not write the plot " + path;
    return std::nullopt;
  }

  // The summary, then the report file.
  std::optional<std::string> Finish(const Findings& findings, std::ostream& log) {
    md_ << SummaryMarkdown(findings);
    const std::string path = (std::filesystem::path(request_.outDir) / "VALIDATION.md").string();
    if (!platform::WriteOutputFile(path, md_.str())) return "emcsim: could not write the report " + path;
    log << "emcsim validate: wrote " << path << "\n";
    return std::nullopt;
  }

 private:
  const ValidationRequest& request_;
  std::ostringstream md_;
};

}  // namespace

Percentile Percentile90(std::vector<double>& values) {
  Percentile p;
  if (values.empty()) return p;
  std::sort(values.begin(), values.end());
  const double n = static_cast<double>(values.size());
  const auto at = [&](double rank) {
    const double index = std::clamp(std::ceil(rank) - 1, 0.0, n - 1);
    return values[static_cast<std::size_t>(index)];
  };
  const double spread = std::sqrt(0.09 * n);
  p.value = at(0.9 * n);
  p.standardError = (at(0.9 * n + spread) - at(0.9 * n - spread)) / 2;
  return p;
}

std::optional<std::string> RunValidation(const ValidationRequest& request, std::ostream& log) {
  struct Part {
    const char* progress;
    Section (Suite::*section)(Findings&);
  };
  static constexpr Part kParts[] = {
      {"backscatter coefficient at normal incidence", &Suite::NormalIncidence},
      {"backscatter coefficient against tilt", &Suite::Tilt},
      {"mean energy of the backscattered electrons", &Suite::MeanEnergies},
      {"electron range", &Suite::Ranges},
      {"film transmission", &Suite::Transmission},
      {"beam broadening in thin films", &Suite::Broadening},
  };
  Suite suite(request);
  Findings findings;
  ReportWriter report(request);
  if (std::optional<std::string> failure = report.Start()) return failure;
  for (const Part& part : kParts) {
    log << "emcsim validate: " << part.progress << "\n";
    if (std::optional<std::string> failure = report.Add((suite.*part.section)(findings))) return failure;
  }
  return report.Finish(findings, log);
}

}  // namespace emc::batch
