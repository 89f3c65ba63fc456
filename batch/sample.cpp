#include "batch/sample.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "batch/distribution.h"
#include "batch/electron_log.h"
#include "batch/runs.h"
#include "models/element_data.h"
#include "models/research_model.h"

namespace emc::batch {
namespace {

using Json = nlohmann::ordered_json;

struct SampleError {
  std::string message;
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, separator)) items.push_back(item);
  if (!text.empty() && text.back() == separator) items.emplace_back();
  if (text.empty()) items.emplace_back();
  return items;
}

double Number(const std::string& what, const std::string& text) {
  double value = 0.0;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  if (text.empty() || ec != std::errc() || end != last || !std::isfinite(value)) {
    throw SampleError{what + " must be a number (got \"" + text + "\")"};
  }
  return value;
}

// A layer as typed: its material text, its thicknesses (one, several for the sweep, none for a
// substrate) and its density if given.
struct LayerSpec {
  std::string text;
  models::Compound material;
  std::vector<double> thicknessesNm;
  std::optional<double> densityGcm3;
};

LayerSpec ParseLayer(const std::string& spec) {
  const std::vector<std::string> parts = Split(spec, ':');
  if (parts.size() > 3)
    throw SampleError{"--layer must be MATERIAL[:THICKNESS_NM][:DENSITY] (got \"" + spec + "\")"};
  LayerSpec layer;
  layer.text = parts[0];
  if (parts.size() > 1 && !parts[1].empty()) {
    for (const std::string& t : Split(parts[1], ',')) {
      const double nm = Number("a layer thickness", t);
      if (!(nm > 0.0)) throw SampleError{"a layer thickness must be above 0 nm (got " + t + ")"};
      if (std::find(layer.thicknessesNm.begin(), layer.thicknessesNm.end(), nm) !=
          layer.thicknessesNm.end()) {
        throw SampleError{"a layer's thickness list gives " + t + " twice"};
      }
      layer.thicknessesNm.push_back(nm);
    }
  }
  if (parts.size() > 2 && !parts[2].empty()) {
    layer.densityGcm3 = Number("a layer density", parts[2]);
    if (!(*layer.densityGcm3 > 0.0))
      throw SampleError{"a layer density must be above 0 g/cm^3 (got " + parts[2] + ")"};
  }
  models::MaterialParse parsed = models::ParseMaterial(layer.text, layer.densityGcm3);
  if (!parsed.compound) throw SampleError{"--layer " + spec + ": " + parsed.error};
  layer.material = std::move(*parsed.compound);
  return layer;
}

struct Detector {
  double fromDeg = 0.0;
  double toDeg = 90.0;
  double fromKev = 0.0;
  double toKev = std::numeric_limits<double>::infinity();
};

Detector ParseDetector(const std::string& option, const std::string& text, bool energies) {
  const std::vector<std::string> parts = Split(text, ':');
  const std::string form = energies ? "MIN:MAX[:EMIN:EMAX] (degrees, keV)" : "MIN:MAX (degrees)";
  if (parts.size() != 2 && !(energies && parts.size() == 4)) {
    throw SampleError{option + " must be " + form + " (got \"" + text + "\")"};
  }
  Detector d;
  d.fromDeg = Number(option, parts[0]);
  d.toDeg = Number(option, parts[1]);
  if (!(d.fromDeg >= 0.0 && d.fromDeg < d.toDeg && d.toDeg <= 90.0)) {
    throw SampleError{option + " angles must satisfy 0 <= MIN < MAX <= 90 (got " + text + ")"};
  }
  if (parts.size() == 4) {
    d.fromKev = Number(option, parts[2]);
    d.toKev = Number(option, parts[3]);
    if (!(d.fromKev >= 0.0 && d.fromKev < d.toKev)) {
      throw SampleError{option + " energies must satisfy 0 <= EMIN < EMAX (got " + text + ")"};
    }
  }
  return d;
}

struct SampleRequest {
  std::vector<LayerSpec> layers;
  int sweptLayer = -1;
  std::vector<double> energies;
  std::vector<double> tilts{0.0};
  double beamFwhmNm = 0.0;
  double cutoffKev = models::kDefaultCutoffKev;
  models::ElasticModel elastic = models::ElasticModel::Browning;
  Detector bse;
  Detector transmitted;
  std::uint64_t electrons = 100000;
  std::uint64_t seed = 0;
  unsigned threads = 1;
  std::string format = "text";
  bool timing = true;
  std::string electronLog;
  std::uint64_t electronLogCount = 10000;
};

std::vector<double> NumberList(const std::string& option, const std::string& text, double low, double high,
                               bool highOpen, const std::string& range) {
  std::vector<double> values;
  for (const std::string& item : Split(text, ',')) {
    const double v = Number(option, item);
    if (!(v >= low && (highOpen ? v < high : v <= high)))
      throw SampleError{option + " must be " + range + " (got " + item + ")"};
    if (std::find(values.begin(), values.end(), v) != values.end())
      throw SampleError{option + " gives " + item + " twice"};
    values.push_back(v);
  }
  return values;
}

// The tallies of one run: counts and the distributions beside them, all adding up the same in any order.
struct SampleCounts {
  std::int64_t total = 0;
  std::int64_t backscattered = 0;
  std::int64_t transmitted = 0;
  std::int64_t bseDetected = 0;
  std::int64_t transmittedDetected = 0;
  Distribution penetrationDepth;    // nm, the deepest point of every electron
  Distribution backscatterRadius;   // nm from the beam axis
  Distribution transmittedRadius;   // nm from the beam axis
  Distribution backscatterEnergy;   // keV: the backscatter energy spectrum
  Distribution transmittedEnergy;   // keV
  Distribution backscatterPolar;    // degrees from the outward normal
  Distribution backscatterAzimuth;  // degrees, 0 along +x
  Distribution transmittedPolar;    // degrees from the inward normal
  Distribution transmittedAzimuth;  // degrees
  models::DepthDose dose;

  void Merge(const SampleCounts& o) {
    total += o.total;
    backscattered += o.backscattered;
    transmitted += o.transmitted;
    bseDetected += o.bseDetected;
    transmittedDetected += o.transmittedDetected;
    for (std::size_t i = 0; i < kDistributions; ++i) (this->*kMembers[i]).Merge(o.*kMembers[i]);
    dose.Merge(o.dose);
  }

  static constexpr std::size_t kDistributions = 9;
  static constexpr Distribution SampleCounts::*kMembers[kDistributions] = {
      &SampleCounts::penetrationDepth,   &SampleCounts::backscatterRadius, &SampleCounts::transmittedRadius,
      &SampleCounts::backscatterEnergy,  &SampleCounts::transmittedEnergy, &SampleCounts::backscatterPolar,
      &SampleCounts::backscatterAzimuth, &SampleCounts::transmittedPolar,  &SampleCounts::transmittedAzimuth};
};

struct DistributionName {
  const char* name;
  const char* unit;
};
constexpr DistributionName kDistributionNames[SampleCounts::kDistributions] = {
    {"penetrationDepth", "nm"},    {"backscatterRadius", "nm"},      {"transmittedRadius", "nm"},
    {"backscatterEnergy", "keV"},  {"transmittedEnergy", "keV"},     {"backscatterPolarAngle", "deg"},
    {"backscatterAzimuth", "deg"}, {"transmittedPolarAngle", "deg"}, {"transmittedAzimuth", "deg"}};

double PowerOfTwoAbove(double v) {
  return std::exp2(std::ceil(std::log2(std::max(v, 1e-30))));
}

SampleCounts EmptyCounts(const models::ResearchModel& model) {
  SampleCounts c;
  const double e0 = model.conditions.energyKev;
  double depth = 0.0;
  for (const models::Layer& l : model.layers) {
    depth +=
        l.thicknessNm == models::kSubstrate ? models::kanayaOkayamaRangeNm(e0, l.material) : l.thicknessNm;
  }
  const double length = std::max(depth, 1e-3);
  c.penetrationDepth = Distribution::Of(0, length / kMaxBins, kMaxBins, PowerOfTwoAbove(length));
  c.backscatterRadius = Distribution::Of(0, length / kMaxBins, kMaxBins, PowerOfTwoAbove(length));
  c.transmittedRadius = Distribution::Of(0, length / kMaxBins, kMaxBins, PowerOfTwoAbove(length));
  c.backscatterEnergy = Distribution::Of(0, e0 / kMaxBins, kMaxBins, PowerOfTwoAbove(e0));
  c.transmittedEnergy = Distribution::Of(0, e0 / kMaxBins, kMaxBins, PowerOfTwoAbove(e0));
  c.backscatterPolar = Distribution::Of(0, 1, 90, 128);
  c.backscatterAzimuth = Distribution::Of(0, 5, 72, 512);
  c.transmittedPolar = Distribution::Of(0, 1, 90, 128);
  c.transmittedAzimuth = Distribution::Of(0, 5, 72, 512);
  c.dose = model.EmptyDose();
  return c;
}

constexpr double kDegrees = 180 / std::numbers::pi;

bool Inside(const Detector& d, double angleDeg, double energyKev) {
  return angleDeg >= d.fromDeg && angleDeg <= d.toDeg && energyKev >= d.fromKev && energyKev <= d.toKev;
}

struct DoseWatch {
  models::DepthDose* dose;
  void Point(double, double, double) {}
  void Deposit(int layer, double depth, double kev) { dose->Deposit(layer, depth, kev); }
};

void Count(const SampleRequest& request, const models::ResearchElectron& e, SampleCounts& c) {
  ++c.total;
  c.penetrationDepth.Add(e.deepestNm);
  const double radius = std::sqrt(e.x * e.x + e.y * e.y);
  double azimuth = std::atan2(e.cy, e.cx) * kDegrees;
  if (azimuth < 0) azimuth += 360;
  if (e.outcome == models::ResearchOutcome::Backscattered) {
    ++c.backscattered;
    const double polar = std::acos(std::clamp(-e.cz, -1.0, 1.0)) * kDegrees;
    c.backscatterRadius.Add(radius);
    c.backscatterEnergy.Add(e.energyKev);
    c.backscatterPolar.Add(polar);
    c.backscatterAzimuth.Add(azimuth);
    if (Inside(request.bse, polar, e.energyKev)) ++c.bseDetected;
  } else if (e.outcome == models::ResearchOutcome::Transmitted) {
    ++c.transmitted;
    const double polar = std::acos(std::clamp(e.cz, -1.0, 1.0)) * kDegrees;
    c.transmittedRadius.Add(radius);
    c.transmittedEnergy.Add(e.energyKev);
    c.transmittedPolar.Add(polar);
    c.transmittedAzimuth.Add(azimuth);
    if (Inside(request.transmitted, polar, e.energyKev)) ++c.transmittedDetected;
  }
}

const char* OutcomeName(models::ResearchOutcome o) {
  switch (o) {
    case models::ResearchOutcome::Backscattered:
      return "backscattered";
    case models::ResearchOutcome::Transmitted:
      return "transmitted";
    case models::ResearchOutcome::Absorbed:
      return "absorbed";
  }
  return "";
}

struct SampleRun {
  std::vector<models::Layer> layers;
  models::ResearchModel model;
  SampleCounts counts;
  std::vector<ElectronRecord> records;
  double seconds = 0.0;
};

SampleRun RunSample(const SampleRequest& request, std::vector<models::Layer> layers, double energy,
                    double tilt) {
  models::ResearchConditions conditions;
  conditions.energyKev = energy;
  conditions.tiltDeg = tilt;
  conditions.beamFwhmNm = request.beamFwhmNm;
  conditions.cutoffKev = request.cutoffKev;
  SampleRun run;
  run.layers = layers;
  run.model =
      models::BuildResearchModel(std::move(layers), conditions, request.elastic, models::AnalyticTable);
  const auto start = std::chrono::steady_clock::now();
  const SampleCounts empty = EmptyCounts(run.model);
  run.counts = empty;
  const std::uint64_t chunks = ChunkCount(request.electrons);
  std::atomic<std::uint64_t> next{0};
  std::mutex lock;
  auto worker = [&] {
    SampleCounts mine = empty;
    std::vector<ElectronRecord> records;
    DoseWatch watch{&mine.dose};
    for (;;) {
      const std::uint64_t k = next.fetch_add(1);
      if (k >= chunks) break;
      models::Uniforms uniforms(request.seed + k);
      const std::uint64_t first = k * kChunkSize;
      const std::uint64_t count = std::min<std::uint64_t>(kChunkSize, request.electrons - first);
      for (std::uint64_t i = 0; i < count; ++i) {
        const models::ResearchElectron e = models::FollowResearchElectron(run.model, uniforms, watch);
        Count(request, e, mine);
        if (!request.electronLog.empty() && first + i < request.electronLogCount) {
          ElectronRecord r;
          r.index = first + i;
          r.outcome = OutcomeName(e.outcome);
          r.exitEnergy = e.energyKev;
          r.exitX = e.x;
          r.exitY = e.y;
          r.exitZ = e.z;
          r.exitCx = e.cx;
          r.exitCy = e.cy;
          r.exitCz = e.cz;
          r.deepestX = e.deepestX;
          r.deepestY = e.deepestY;
          r.deepestZ = e.deepestNm;
          r.steps = static_cast<int>(std::min<std::int64_t>(e.events, INT32_MAX));
          records.push_back(r);
        }
      }
    }
    const std::lock_guard<std::mutex> guard(lock);
    run.counts.Merge(mine);
    run.records.insert(run.records.end(), records.begin(), records.end());
  };
  std::vector<std::thread> pool;
  const unsigned threads = std::max(
      1u, std::min<unsigned>(request.threads, static_cast<unsigned>(std::max<std::uint64_t>(chunks, 1))));
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  std::sort(run.records.begin(), run.records.end(),
            [](const ElectronRecord& a, const ElectronRecord& b) { return a.index < b.index; });
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

Json OptionalNumber(const std::optional<double>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json LayerJson(const models::Layer& layer) {
  Json j;
  j["formula"] = layer.material.formula;
  Json fractions = Json::object();
  for (const models::Constituent& c : layer.material.constituents) {
    fractions[std::string(models::ElementOf(c.atomicNumber).symbol)] = c.massFraction;
  }
  j["massFractions"] = fractions;
  j["density"] = layer.material.densityGcm3;
  j["thicknessNm"] = layer.thicknessNm == models::kSubstrate ? Json(nullptr) : Json(layer.thicknessNm);
  return j;
}

void AddFraction(Json& j, const std::string& name, std::int64_t count, std::int64_t total) {
  const Fraction f = FractionOf(count, total);
  j[name] = f.value;
  j[name + "Error"] = f.standardError;
}

Json DetectorJson(const Detector& d, std::int64_t count, std::int64_t total) {
  Json j;
  j["polarDeg"] = {d.fromDeg, d.toDeg};
  j["energyKev"] = {d.fromKev, std::isfinite(d.toKev) ? Json(d.toKev) : Json(nullptr)};
  AddFraction(j, "fraction", count, total);
  return j;
}

Json RunJson(const SampleRequest& request, const SampleRun& run) {
  const SampleCounts& c = run.counts;
  const models::ResearchConditions& k = run.model.conditions;
  Json j;
  j["program"] = "sample";
  Json layers = Json::array();
  for (const models::Layer& l : run.layers) layers.push_back(LayerJson(l));
  j["layers"] = layers;
  j["energy"] = k.energyKev;
  j["tilt"] = k.tiltDeg;
  j["beamFwhmNm"] = k.beamFwhmNm;
  j["electrons"] = c.total;
  j["seed"] = request.seed;
  j["physics"] = {{"elastic", models::ElasticModelName(request.elastic)},
                  {"energyLoss", "joy-luo-relativistic-bethe"},
                  {"cutoff", k.cutoffKev}};
  AddFraction(j, "backscatterCoefficient", c.backscattered, c.total);
  AddFraction(j, "transmittedFraction", c.transmitted, c.total);
  AddFraction(j, "absorbedFraction", c.total - c.backscattered - c.transmitted, c.total);
  j["backscatterDetector"] = DetectorJson(request.bse, c.bseDetected, c.total);
  j["transmittedDetector"] = DetectorJson(request.transmitted, c.transmittedDetected, c.total);
  Json distributions;
  for (std::size_t i = 0; i < SampleCounts::kDistributions; ++i) {
    const Distribution& d = c.*SampleCounts::kMembers[i];
    const DistributionSummary s = Summarise(d);
    Json one;
    one["unit"] = kDistributionNames[i].unit;
    one["count"] = d.Count();
    one["mean"] = OptionalNumber(s.mean);
    one["p50"] = OptionalNumber(s.p50);
    one["p90"] = OptionalNumber(s.p90);
    one["binsFrom"] = d.binsFrom;
    one["binWidth"] = d.binWidth;
    one["counts"] = std::vector<std::int64_t>(d.counts.begin(), d.counts.begin() + d.bins);
    distributions[kDistributionNames[i].name] = one;
  }
  j["distributions"] = distributions;
  Json dose = Json::array();
  const double perElectron = c.total > 0 ? 1.0 / static_cast<double>(c.total) : 0.0;
  for (std::size_t l = 0; l < run.layers.size(); ++l) {
    Json layer;
    layer["layer"] = l;
    layer["topNm"] = c.dose.layerTopNm[l];
    layer["binWidthNm"] = c.dose.binWidthNm[l];
    std::vector<double> values;
    for (int b = 0; b < models::kDoseBins; ++b) {
      values.push_back(c.dose.Kev(l * models::kDoseBins + static_cast<std::size_t>(b)) * perElectron /
                       c.dose.binWidthNm[l]);
    }
    layer["kevPerNmPerElectron"] = values;
    dose.push_back(layer);
  }
  j["depthDose"] = dose;
  if (request.timing) {
    j["timing"] = {
        {"threads", request.threads},
        {"seconds", run.seconds},
        {"electronsPerSecond", run.seconds > 0 ? static_cast<double>(c.total) / run.seconds : 0.0}};
  }
  return j;
}

std::string Stack(const std::vector<models::Layer>& layers) {
  std::string text;
  for (const models::Layer& l : layers) {
    if (!text.empty()) text += " / ";
    text += l.material.formula;
    if (l.thicknessNm != models::kSubstrate) text += " " + Shortest(l.thicknessNm) + " nm";
  }
  return text;
}

void WriteText(std::ostream& out, const SampleRequest& request, const SampleRun& run) {
  const SampleCounts& c = run.counts;
  const models::ResearchConditions& k = run.model.conditions;
  char line[256];
  out << "sample " << Stack(run.layers) << "  " << Shortest(k.energyKev) << " keV  tilt "
      << Shortest(k.tiltDeg) << " deg  beam FWHM " << Shortest(k.beamFwhmNm) << " nm  cut-off "
      << Shortest(k.cutoffKev) << " keV  " << models::ElasticModelName(request.elastic) << "\n";
  out << "  electrons " << c.total << "  seed " << request.seed << "\n";
  const auto fraction = [&](const char* name, std::int64_t n) {
    const Fraction f = FractionOf(n, c.total);
    std::snprintf(line, sizeof line, "  %-28s %.5f +- %.5f\n", name, f.value, f.standardError);
    out << line;
  };
  fraction("backscatter coefficient", c.backscattered);
  fraction("transmitted fraction", c.transmitted);
  fraction("absorbed fraction", c.total - c.backscattered - c.transmitted);
  fraction("backscatter detector", c.bseDetected);
  fraction("transmitted detector", c.transmittedDetected);
  for (std::size_t i = 0; i < SampleCounts::kDistributions; ++i) {
    const DistributionSummary s = Summarise(c.*SampleCounts::kMembers[i]);
    if (!s.mean) continue;
    std::snprintf(line, sizeof line, "  %-28s mean %.6g  p50 %.6g  p90 %.6g %s\n", kDistributionNames[i].name,
                  *s.mean, s.p50.value_or(0), s.p90.value_or(0), kDistributionNames[i].unit);
    out << line;
  }
  if (request.timing) {
    std::snprintf(line, sizeof line, "  %u threads, %.3f s\n", request.threads, run.seconds);
    out << line;
  }
}

const char* kCsvHeader =
    "stack,energy,tilt,beamFwhmNm,cutoff,elastic,electrons,seed,backscatterCoefficient,"
    "backscatterCoefficientError,transmittedFraction,transmittedFractionError,absorbedFraction,"
    "absorbedFractionError,backscatterDetector,backscatterDetectorError,transmittedDetector,"
    "transmittedDetectorError";

void WriteCsv(std::ostream& out, const SampleRequest& request, const SampleRun& run) {
  const SampleCounts& c = run.counts;
  const models::ResearchConditions& k = run.model.conditions;
  out << '"' << Stack(run.layers) << "\"," << Shortest(k.energyKev) << "," << Shortest(k.tiltDeg) << ","
      << Shortest(k.beamFwhmNm) << "," << Shortest(k.cutoffKev) << ","
      << models::ElasticModelName(request.elastic) << "," << c.total << "," << request.seed;
  for (const std::int64_t n : {c.backscattered, c.transmitted, c.total - c.backscattered - c.transmitted,
                               c.bseDetected, c.transmittedDetected}) {
    const Fraction f = FractionOf(n, c.total);
    out << "," << Shortest(f.value) << "," << Shortest(f.standardError);
  }
  if (request.timing) out << "," << request.threads << "," << Shortest(run.seconds);
  out << "\n";
}

SampleRequest Parse(const std::vector<std::string>& arguments, unsigned cores, std::uint64_t clockSeed,
                    std::string& help) {
  CLI::App app("emcsim sample: the research model over a stack of planar layers", "emcsim sample");
  std::vector<std::string> layers;
  std::string energies;
  std::string tilts = "0";
  std::string elastic = "browning";
  std::string bse;
  std::string transmitted;
  std::optional<std::uint64_t> seed;
  std::optional<unsigned> threads;
  bool noTiming = false;
  SampleRequest request;
  app.add_option("--layer", layers,
                 "MATERIAL[:THICKNESS_NM][:DENSITY], from the beam side down; the last without a thickness "
                 "is a substrate")
      ->required();
  app.add_option("--energy", energies, "beam energy in keV, 0.1 to 300 (a comma list)")->required();
  app.add_option("--tilt", tilts, "tilt of the stack in degrees, 0 to 89 (a comma list)");
  app.add_option("--beam-fwhm", request.beamFwhmNm, "FWHM of the Gaussian beam spot in nm (0: a point)");
  app.add_option("--cutoff", request.cutoffKev, "cut-off energy in keV (default 0.5)");
  app.add_option("--elastic", elastic, "elastic cross sections: browning (default) or screened-rutherford");
  app.add_option("--bse-detector", bse, "annular backscatter detector MIN:MAX[:EMIN:EMAX] (deg, keV)");
  app.add_option("--transmitted-detector", transmitted, "transmitted-electron detector MIN:MAX (deg)");
  app.add_option("--electrons", request.electrons, "electrons per run (default 100000)");
  app.add_option("--seed", seed, "base seed (default: from the clock)");
  app.add_option("--threads", threads, "worker threads (default: all cores)");
  app.add_option("--format", request.format, "text (default), json or csv");
  app.add_flag("--no-timing", noTiming, "leave out the timing");
  app.add_option("--electron-log", request.electronLog, "one row per electron, FILE.csv or FILE.jsonl");
  app.add_option("--electron-log-count", request.electronLogCount, "electrons in the log (default 10000)");
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::Success&) {
    help = app.help();
    return request;
  } catch (const CLI::ParseError& e) {
    throw SampleError{e.what()};
  }
  request.timing = !noTiming;
  request.seed = seed.value_or(clockSeed);
  request.threads = threads.value_or(std::max(1u, cores));
  if (request.threads == 0 || request.threads > 1024) throw SampleError{"--threads must be 1 to 1024"};
  if (request.electrons == 0 || request.electrons > (std::uint64_t{1} << 40)) {
    throw SampleError{"--electrons must be 1 to 2^40"};
  }
  if (request.format != "text" && request.format != "json" && request.format != "csv") {
    throw SampleError{"--format must be text, json or csv (got " + request.format + ")"};
  }
  if (elastic == "browning") {
    request.elastic = models::ElasticModel::Browning;
  } else if (elastic == "screened-rutherford") {
    request.elastic = models::ElasticModel::ScreenedRutherford;
  } else {
    throw SampleError{"--elastic must be browning or screened-rutherford (got " + elastic + ")"};
  }
  for (std::size_t i = 0; i < layers.size(); ++i) {
    LayerSpec layer = ParseLayer(layers[i]);
    if (layer.thicknessesNm.empty() && i + 1 != layers.size()) {
      throw SampleError{"--layer " + layers[i] +
                        ": only the last layer may be a substrate (give a thickness)"};
    }
    if (layer.thicknessesNm.size() > 1) {
      if (request.sweptLayer >= 0) throw SampleError{"only one layer may give a list of thicknesses"};
      request.sweptLayer = static_cast<int>(i);
    }
    request.layers.push_back(std::move(layer));
  }
  request.energies = NumberList("--energy", energies, 0.1, 300, false, "0.1 to 300 keV");
  request.tilts = NumberList("--tilt", tilts, 0, 89, false, "0 to 89 degrees");
  if (!(std::isfinite(request.beamFwhmNm) && request.beamFwhmNm >= 0))
    throw SampleError{"--beam-fwhm must be at least 0 nm"};
  const double lowest = *std::min_element(request.energies.begin(), request.energies.end());
  if (!(request.cutoffKev >= models::kLowestCutoffKev && request.cutoffKev < lowest)) {
    throw SampleError{"--cutoff must be at least 0.05 keV and below the beam energy (got " +
                      Shortest(request.cutoffKev) + ")"};
  }
  if (!bse.empty()) request.bse = ParseDetector("--bse-detector", bse, true);
  if (!transmitted.empty()) request.transmitted = ParseDetector("--transmitted-detector", transmitted, false);
  return request;
}

}  // namespace

int SampleMain(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
               unsigned cores) {
  SampleRequest request;
  std::string help;
  try {
    const auto clock =
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    request = Parse(arguments, cores, clock, help);
  } catch (const SampleError& e) {
    std::string line = e.message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    err << "emcsim sample: " << line << "\n";
    return 2;
  }
  if (!help.empty()) {
    out << help;
    return 0;
  }
  const std::size_t sweep =
      request.sweptLayer >= 0 ? request.layers[request.sweptLayer].thicknessesNm.size() : 1;
  Json runs = Json::array();
  bool first = true;
  for (std::size_t s = 0; s < sweep; ++s) {
    std::vector<models::Layer> layers;
    for (std::size_t i = 0; i < request.layers.size(); ++i) {
      const LayerSpec& spec = request.layers[i];
      const double thickness = spec.thicknessesNm.empty()
                                   ? models::kSubstrate
                                   : spec.thicknessesNm[static_cast<int>(i) == request.sweptLayer ? s : 0];
      layers.push_back({spec.material, thickness});
    }
    for (const double energy : request.energies) {
      for (const double tilt : request.tilts) {
        SampleRun run = RunSample(request, layers, energy, tilt);
        if (!request.electronLog.empty()) {
          const bool many = sweep * request.energies.size() * request.tilts.size() > 1;
          std::string name = request.electronLog;
          if (many) {
            const std::size_t dot = name.rfind('.');
            const std::string tag =
                "-" + Shortest(energy) + "kev-" + Shortest(tilt) + "deg" +
                (request.sweptLayer >= 0 ? "-" + Shortest(layers[request.sweptLayer].thicknessNm) + "nm"
                                         : "");
            name = dot == std::string::npos ? name + tag : name.substr(0, dot) + tag + name.substr(dot);
          }
          ElectronLog log(name, Program::film);
          if (log.Good()) log.Write(run.records);
          if (!log.Good() || !log.Close()) {
            err << "emcsim: could not write the electron log " << name << "\n";
            return 1;
          }
        }
        if (request.format == "json") {
          runs.push_back(RunJson(request, run));
        } else if (request.format == "csv") {
          if (first) out << kCsvHeader << (request.timing ? ",threads,seconds" : "") << "\n";
          WriteCsv(out, request, run);
        } else {
          WriteText(out, request, run);
        }
        first = false;
        out.flush();
      }
    }
  }
  if (request.format == "json") out << Json{{"runs", runs}}.dump(2) << "\n";
  out.flush();
  if (!out) {
    err << "emcsim: could not write the results to standard output\n";
    return 1;
  }
  return 0;
}

}  // namespace emc::batch
