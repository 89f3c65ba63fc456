/*
 * Runs electrons through stacks of material layers for one command line or one sweep point, and
 * adds saved shards of such runs together again. A command line becomes a checked request, whose
 * thicknesses, energies and tilts are crossed into runs; each run builds a model, walks its
 * electrons chunk by chunk into tallies, and is written out as it ends, with its log and pictures.
 * Merging goes the other way: a run's JSON is read back into the same result type, its model built
 * again from its inputs, and the tallies of the shards added. The JSON writer and the shard reader
 * therefore have to agree key by key. One table of distributions drives adding, writing and
 * reading, and chunk seeds that depend on the base seed and chunk number alone tie the walks,
 * shards and track pictures to the same electrons.
 */
#include "batch/sample.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>

#include "batch/distribution.h"
#include "batch/electron_log.h"
#include "batch/emcsim.h"
#include "batch/number_texts.h"
#include "batch/ordered_chunks.h"
#include "batch/output.h"
#include "batch/plot.h"
#include "batch/runs.h"
#include "batch/sample_pictures.h"
#include "batch/shard_merge.h"
#include "batch/tallies.h"
#include "models/element_data.h"
#include "models/mott_tables.h"
#include "models/research_fast_walk.h"
#include "models/research_model.h"
#include "platform/output_file.h"

namespace emc::batch {
namespace {

using Json = nlohmann::ordered_json;

// Thrown while a command line is parsed and while a shard is read. SampleMain prints it as one
// line on the error stream; MergeSampleRuns wraps it in a MergeError that names the file and the
// run.
struct SampleError {
  std::string message;
  int exitCode = 2;
};

// Cuts at every separator and keeps empty items, so a field may be left out in the middle:
// "SI::2.33" gives "SI", "" and "2.33". The result has at least one item even for an empty text,
// which is why callers may read parts[0] without a check.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, separator)) items.push_back(item);
  // getline yields nothing for an empty text and nothing after a final separator, so that last
  // empty item is added by hand: "AU:" becomes "AU" and "". Without it a trailing comma in a list
  // of numbers would go unnoticed instead of being refused by Number.
  if (text.empty() || text.back() == separator) items.emplace_back();
  return items;
}

// Takes the text only if from_chars uses it up to its last character, so "10nm" and "1 0" are
// refused, as are a leading space or plus sign. from_chars reads "inf" and "nan" as values, hence
// the separate test for a finite result. The decimal sign is a point whatever the locale.
double Number(const std::string& what, const std::string& text) {
  double value = 0.0;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  if (text.empty() || ec != std::errc() || end != last || !std::isfinite(value)) {
    throw SampleError{what + " must be a number (got \"" + text + "\")"};
  }
  return value;
}

// As Number, for unsigned 64-bit values: a minus sign is refused rather than wrapped round, and a
// value of 2^64 or more comes back as a range error instead of being cut off.
std::uint64_t WholeNumber(const std::string& what, const std::string& text) {
  std::uint64_t value = 0;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  if (text.empty() || ec != std::errc() || end != last) {
    throw SampleError{what + " must be a whole number (got \"" + text + "\")"};
  }
  return value;
}

// A layer as typed: the material, its thicknesses (one; several for the sweep; none for a substrate).
struct LayerEntry {
  models::Compound material;
  std::vector<double> thicknessesNm;
};

// Reads one --layer: "AU:10,20:19.3" is a layer with two thicknesses and its own density,
// "SI::2.33" one with a density and no thickness. An empty thickness field leaves the list empty,
// which stands for a substrate; that this is allowed for the last layer alone is checked by Parse,
// which knows the layer's place.
LayerEntry ParseLayer(const std::string& text) {
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() > 3) {
    throw SampleError{"--layer must be MATERIAL[:THICKNESS_NM][:DENSITY] (got \"" + text + "\")"};
  }
  LayerEntry layer;
  if (parts.size() > 1 && !parts[1].empty()) {
    for (const std::string& t : Split(parts[1], ',')) {
      const double nm = Number("a layer thickness", t);
      if (!(nm > 0.0)) throw SampleError{"a layer thickness must be above 0 nm (got " + t + ")"};
      // Compared as numbers, so "10" and "10.0" count as the same. Two equal thicknesses would
      // give two runs with the same conditions and, through RunFileName, the same file names.
      if (std::find(layer.thicknessesNm.begin(), layer.thicknessesNm.end(), nm) !=
          layer.thicknessesNm.end()) {
        throw SampleError{"--layer " + text + " gives the thickness " + t + " twice"};
      }
      layer.thicknessesNm.push_back(nm);
    }
  }
  std::optional<double> density;
  if (parts.size() > 2 && !parts[2].empty()) {
    density = Number("a layer density", parts[2]);
    if (!(*density > 0.0)) throw SampleError{"a layer density must be above 0 g/cm^3 (got " + parts[2] + ")"};
  }
  models::MaterialParse parsed = models::ParseMaterial(parts[0], density);
  if (!parsed.compound) throw SampleError{"--layer " + text + ": " + parsed.error};
  layer.material = std::move(*parsed.compound);
  return layer;
}

// A detector: the polar angles it sees (degrees from the surface normal, on the side it sits) and
// the energies it counts (keV).
struct Detector {
  double fromDeg = 0.0;
  double toDeg = 90.0;
  double fromKev = 0.0;
  double toKev = std::numeric_limits<double>::infinity();
};

// The two-part form sets the angles and leaves the energy window at 0 to infinity; the four-part
// form is accepted only where `energies` is true. Both ranges must have a width above zero, so
// "20:20" is refused.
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

// What every run of a sample command shares.
struct Settings {
  models::ElasticModel elastic = models::ElasticModel::Mott;
  double beamFwhmNm = 0.0;
  double cutoffKev = models::kDefaultCutoffKev;
  Detector bse;
  Detector transmitted;
};

// Finds the model by the very name that ElasticModelName gives it, which is also what RunJson
// writes. The command line and ReadShard thus accept the same spellings, case included.
std::optional<models::ElasticModel> ElasticModelNamed(const std::string& name) {
  for (const models::ElasticModel m : {models::ElasticModel::Mott, models::ElasticModel::Browning,
                                       models::ElasticModel::ScreenedRutherford}) {
    if (name == models::ElasticModelName(m)) return m;
  }
  return std::nullopt;
}

enum class OutputFormat : std::uint8_t { Text, JsonRuns, Csv };

struct SampleRequest {
  Settings settings;
  std::vector<LayerEntry> layers;
  // Index of the layer that lists several thicknesses, or -1 when none does. Parse lets at most
  // one layer do so, so a command's runs are this layer's thicknesses times the energies times the
  // tilts.
  int sweptLayer = -1;
  std::vector<double> energies;
  std::vector<double> tilts{0.0};
  RunOptions run;  // electrons, seed, threads, precision, chunks
  OutputFormat format = OutputFormat::Text;
  bool timing = true;
  std::string electronLog;
  std::uint64_t electronLogCount = 10000;
  std::string tracksFile;
  std::uint64_t trackCount = 100;
  std::string chartFile;
  std::string plotFile;
};

// The tallies of one run: counts and the distributions beside them, all adding up the same in any
// order (whole numbers, exact sums).
struct SampleCounts {
  std::int64_t total = 0;
  std::int64_t backscattered = 0;
  std::int64_t transmitted = 0;
  std::int64_t bseDetected = 0;
  std::int64_t transmittedDetected = 0;
  Distribution penetrationDepth;    // nm, the deepest point of every electron
  Distribution backscatterRadius;   // nm from the beam axis, where it left the top surface
  Distribution transmittedRadius;   // nm from the beam axis, where it left the bottom surface
  Distribution backscatterEnergy;   // keV: the backscatter energy spectrum
  Distribution transmittedEnergy;   // keV
  Distribution backscatterPolar;    // degrees from the outward normal
  Distribution backscatterAzimuth;  // degrees, 0 towards +x (the direction the tilted beam heads)
  Distribution transmittedPolar;    // degrees from the inward normal
  Distribution transmittedAzimuth;  // degrees
  models::DepthDose dose;
};

// Ties a member of SampleCounts to its name and unit in the output. AddCounts, RunJson, WriteText,
// ReadShard and the trimming at the end of RunSample all loop over these entries.
struct DistributionName {
  const char* name;
  const char* unit;
  Distribution SampleCounts::*member;
};
// A distribution missing from this table would be tallied but not merged, written or read back.
// The names are also the JSON keys that ReadShard looks up, so changing one makes shards written
// earlier unreadable.
constexpr DistributionName kDistributions[] = {
    {"penetrationDepth", "nm", &SampleCounts::penetrationDepth},
    {"backscatterRadius", "nm", &SampleCounts::backscatterRadius},
    {"transmittedRadius", "nm", &SampleCounts::transmittedRadius},
    {"backscatterEnergy", "keV", &SampleCounts::backscatterEnergy},
    {"transmittedEnergy", "keV", &SampleCounts::transmittedEnergy},
    {"backscatterPolarAngle", "deg", &SampleCounts::backscatterPolar},
    {"backscatterAzimuth", "deg", &SampleCounts::backscatterAzimuth},
    {"transmittedPolarAngle", "deg", &SampleCounts::transmittedPolar},
    {"transmittedAzimuth", "deg", &SampleCounts::transmittedAzimuth},
};

// A distribution is picked up here through kDistributions, but a new plain count has to be added
// by hand, or merged results would hold the count of the first shard alone.
void AddCounts(SampleCounts& into, const SampleCounts& from) {
  into.total += from.total;
  into.backscattered += from.backscattered;
  into.transmitted += from.transmitted;
  into.bseDetected += from.bseDetected;
  into.transmittedDetected += from.transmittedDetected;
  for (const DistributionName& d : kDistributions) (into.*d.member).Merge(from.*d.member);
  into.dose.Merge(from.dose);
}

// A stack whose last layer is a substrate has kSubstrate as its bottom, so there is no lower
// surface to leave by. The answer picks the main figure, and with it what a precision target is
// measured on.
bool FreeStanding(const models::ResearchModel& model) {
  return model.bottomNm != models::kSubstrate;
}

// The main figure: the transmitted fraction of a free-standing stack, else the backscatter coefficient.
Fraction MainFigureOf(const models::ResearchModel& model, const SampleCounts& c) {
  return FractionOf(FreeStanding(model) ? c.transmitted : c.backscattered, c.total);
}

// Empty tallies with the bins of `model`: lengths over the stack's depth (a substrate counted to its
// Kanaya-Okayama range), energies from 0 to E0, angles in 1- and 5-degree bins.
SampleCounts EmptyCounts(const models::ResearchModel& model) {
  SampleCounts c;
  const double e0 = model.conditions.energyKev;
  double depth = 0.0;
  // A 10 nm film on a substrate with a range of 900 nm gives a depth of 910 nm. This sum sets the
  // bins of the penetration depth and, by copying, those of both exit radii.
  for (const models::Layer& l : model.layers) {
    depth +=
        l.thicknessNm == models::kSubstrate ? models::KanayaOkayamaRangeNm(e0, l.material) : l.thicknessNm;
  }
  c.penetrationDepth = Distribution::Of(0, depth / kMaxBins, kMaxBins, depth);
  c.backscatterRadius = c.penetrationDepth;
  c.transmittedRadius = c.penetrationDepth;
  c.backscatterEnergy = Distribution::Of(0, e0 / kMaxBins, kMaxBins, e0);
  c.transmittedEnergy = c.backscatterEnergy;
  c.backscatterPolar = Distribution::Of(0, 1, 90, 90);
  c.transmittedPolar = c.backscatterPolar;
  c.backscatterAzimuth = Distribution::Of(0, 5, 72, 360);
  c.transmittedAzimuth = c.backscatterAzimuth;
  // The dose bins belong to the model's layers, so these tallies fit only the model they were made
  // for. Every chunk's dose and every shard's dose must come from an equal model before they are
  // added.
  c.dose = model.EmptyDose();
  return c;
}

constexpr double kDegrees = 180 / std::numbers::pi;

// Both ends of both ranges count as seen: an electron at exactly 40 degrees is counted by a
// detector of 20:40 and by one of 40:60. The default upper energy is infinite and lets every
// energy through.
bool Sees(const Detector& d, double polarDeg, double energyKev) {
  return polarDeg >= d.fromDeg && polarDeg <= d.toDeg && energyKev >= d.fromKev && energyKev <= d.toKev;
}

// Adds one finished electron to a chunk's tallies, the same way after the exact walk and the walk
// in lanes. Every electron enters the total and the penetration depth; one that left the stack
// also enters the four distributions of its side. ReadShard relies on this when it checks each
// distribution against its count.
void Tally(const Settings& settings, const models::ResearchElectron& e, SampleCounts& c) {
  ++c.total;
  c.penetrationDepth.Add(e.deepestNm);
  // Absorbed electrons have no counter of their own: the outputs take them as the total less the
  // two other counts. They must not reach the code below, whose else branch would count them as
  // transmitted.
  if (e.outcome == models::ResearchOutcome::Absorbed) return;
  const double radius = std::sqrt(e.x * e.x + e.y * e.y);
  double azimuth = std::atan2(e.cy, e.cx) * kDegrees;
  // atan2 answers from -180 to 180 degrees, but the azimuth bins run from 0 to 360, so -90 becomes
  // 270.
  if (azimuth < 0) azimuth += 360;
  if (e.outcome == models::ResearchOutcome::Backscattered) {
    ++c.backscattered;
    // z grows downwards, so an electron leaving the top has a negative cz and the sign is turned
    // to measure from the outward normal: cz = -1 gives 0 degrees, cz = -0.5 gives 60. The clamp
    // is needed because a cosine rounded to just beyond 1 would make acos return NaN.
    const double polar = std::acos(std::clamp(-e.cz, -1.0, 1.0)) * kDegrees;
    c.backscatterRadius.Add(radius);
    c.backscatterEnergy.Add(e.energyKev);
    c.backscatterPolar.Add(polar);
    c.backscatterAzimuth.Add(azimuth);
    if (Sees(settings.bse, polar, e.energyKev)) ++c.bseDetected;
  } else {
    ++c.transmitted;
    const double polar = std::acos(std::clamp(e.cz, -1.0, 1.0)) * kDegrees;
    c.transmittedRadius.Add(radius);
    c.transmittedEnergy.Add(e.energyKev);
    c.transmittedPolar.Add(polar);
    c.transmittedAzimuth.Add(azimuth);
    if (Sees(settings.transmitted, polar, e.energyKev)) ++c.transmittedDetected;
  }
}

// Returns string literals, which live as long as the program, so an ElectronRecord can keep the
// bare pointer without owning it. The track pictures use the same names.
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

// `index` is the electron's place in the whole run, not in its chunk, so the records of a shard
// carry on where the run's numbering stands. The deepest z is the electron's deepestNm, the same
// value that Tally adds to the penetration depth.
ElectronRecord RecordOf(std::uint64_t index, const models::ResearchElectron& e) {
  ElectronRecord r;
  r.index = index;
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
  // The event count is held at the largest int before the cast, so a very long path shows that
  // limit instead of a wrapped, possibly negative number.
  r.steps = static_cast<int>(std::min<std::int64_t>(e.events, std::numeric_limits<int>::max()));
  return r;
}

// The observer handed to FollowResearchElectron during a run: energy deposits go straight into a
// chunk's dose, path points are dropped. It does not own the dose, which has to outlive the walk.
// PathWatch below is its counterpart, keeping points and dropping deposits.
struct DoseWatch {
  models::DepthDose* dose = nullptr;
  void Point(double, double, double) {}
  void Deposit(int layer, double depthNm, double kev) { dose->Deposit(layer, depthNm, kev); }
};

// One run: its stack and model, what it counted, and how it was run.
struct SampleResult {
  models::ResearchModel model;
  Settings settings;
  SampleCounts counts;
  std::uint64_t electrons = 0;  // electrons run
  std::uint64_t seed = 0;
  unsigned threads = 1;
  WalkMode mode = WalkMode::Exact;  // how its electrons were walked
  int lanes = 0;                    // of the walk in lanes: 4 or 8 (the same electrons at either)
  double seconds = 0.0;
  std::optional<PrecisionOutcome> precision;
  std::optional<ChunkRange> shard;
};

// The one place where conditions and layers become a model, shared by the command, ReadShard and
// RunSamplePoint. A shard's model is thus built as the run's was, which the comparison of the JSON
// in MergeSampleRuns needs. It throws when an elastic table cannot be made.
models::ResearchModel ModelOf(const Settings& settings, std::vector<models::Layer> layers, double energyKev,
                              double tiltDeg) {
  models::ResearchConditions conditions;
  conditions.energyKev = energyKev;
  conditions.tiltDeg = tiltDeg;
  conditions.beamFwhmNm = settings.beamFwhmNm;
  conditions.cutoffKev = settings.cutoffKev;
  return models::BuildResearchModel(std::move(layers), conditions, settings.elastic, models::ElasticTableOf);
}

// Runs the chunks of `options` (all of them, a shard, or up to a precision target) through the ordered
// chunk runner, so the result is the same for every thread count.
SampleResult RunSample(const Settings& settings, models::ResearchModel model, const RunOptions& options) {
  SampleResult result;
  result.settings = settings;
  result.seed = options.seed;
  result.threads = std::max(1u, options.threads);
  // The model was built by the caller, so the seconds reported cover the walk and the tallies but
  // not the making of the model or its cross sections.
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t electrons = options.electrons;
  // 100000 electrons make 98 chunks: 97 full ones and a last one of 672. Chunks 10 to 29 of them
  // would be first = 10, last = 30; both ends are held within the run.
  const std::uint64_t chunks = ChunkCount(electrons);
  const std::uint64_t first = std::min(options.firstChunk, chunks);
  const std::uint64_t last = options.chunkCount ? std::min(chunks, first + *options.chunkCount) : chunks;
  // One past the last electron to be recorded, counted in the whole run: with first = 10 and 10000
  // records it is 10240 + 10000 = 20240. Without the shard's offset a later shard would record
  // nothing.
  const std::uint64_t recordUpTo = first * kChunkSize + options.recordCount;
  const bool recording = static_cast<bool>(options.records);
  const OwnLines<models::ResearchModel> shared{std::move(model)};
  // All workers read this one model at the same time through a const reference, so nothing may
  // change it until the chunks are done. What a worker writes goes into its own chunk's output.
  const models::ResearchModel& m = shared.value;
  SampleCounts counts = EmptyCounts(m);
  // The walk in lanes where it was asked for, the processor runs it and the model is one it walks (the
  // Mott tables); else the exact walk.
  result.mode = options.mode == WalkMode::Fast && models::FastWalkAvailable() && models::ResearchLanesWalk(m)
                    ? WalkMode::Fast
                    : WalkMode::Exact;
  result.lanes = result.mode == WalkMode::Fast ? UsableLanes(options.lanes) : 0;
  // Walks chunk k from the start of its own engine. The electrons share that engine one after
  // another, so they must be walked in index order and none may be skipped, even when only some
  // are recorded. For chunk 97 of 100000 electrons, begin is 99328 and end is cut from 100352 to
  // 100000. It expects `output` with empty tallies.
  const auto exact = [&](std::uint64_t k, ChunkOutput<SampleCounts>& output) {
    models::Uniforms uniforms(models::ChunkSeed(options.seed, k));
    DoseWatch watch{&output.counts.dose};
    const std::uint64_t begin = k * kChunkSize;
    const std::uint64_t end = std::min(electrons, begin + kChunkSize);
    for (std::uint64_t i = begin; i < end; ++i) {
      const models::ResearchElectron e = models::FollowResearchElectron(m, uniforms, watch);
      Tally(settings, e, output.counts);
      if (recording && i < recordUpTo) output.records.push_back(RecordOf(i, e));
    }
  };
  // Up to one chunk per lane at once; a chunk whose engine drew a 0 is walked again by the exact walk.
  const auto lanes = [&](std::uint64_t from, std::uint64_t to,
                         std::vector<ChunkOutput<SampleCounts>>& outputs) {
    // Each worker thread keeps its buffer from one call to the next, so room for up to 8 x 1024
    // electrons is not allocated anew for every unit of chunks. The resize adapts it when a later
    // run on the same thread takes another number of lanes.
    thread_local std::vector<models::ResearchElectron> ends;
    ends.resize(static_cast<std::size_t>(result.lanes) * kChunkSize);
    models::LaneEnds<models::ResearchElectron> spans;
    models::LaneChunks laneChunks{};
    models::LaneDoses doses{};
    // The last unit of a run may hold fewer chunks than there are lanes. The lanes left over keep
    // their value-initialised entries, and the loop after the walk stops at the same bound, so
    // `outputs` is not read past its chunks.
    for (int lane = 0; lane < result.lanes && from + static_cast<std::uint64_t>(lane) < to; ++lane) {
      const std::uint64_t k = from + static_cast<std::uint64_t>(lane);
      spans[lane] = std::span<models::ResearchElectron>(ends).subspan(
          static_cast<std::size_t>(lane) * kChunkSize, kChunkSize);
      // 1024 for a full chunk; for chunk 97 of 100000 electrons it is 100000 - 99328 = 672. Only
      // that many entries of the lane's span are read after the walk.
      const std::uint64_t count = std::min(electrons, (k + 1) * kChunkSize) - k * kChunkSize;
      laneChunks[lane] = {models::ChunkSeed(options.seed, k), static_cast<std::uint32_t>(count)};
      // The dose is written into the chunk's output while the lanes are walking, unlike the
      // counts, which are tallied from the ends afterwards. This is why a lane that has to be
      // walked again needs its dose cleared.
      doses[lane] = &outputs[static_cast<std::size_t>(lane)].counts.dose;
    }
    const models::LaneZeros zeros = models::ResearchWalkChunks(result.lanes, m, laneChunks, spans, doses);
    for (int lane = 0; lane < result.lanes && from + static_cast<std::uint64_t>(lane) < to; ++lane) {
      const std::uint64_t k = from + static_cast<std::uint64_t>(lane);
      ChunkOutput<SampleCounts>& output = outputs[static_cast<std::size_t>(lane)];
      if (zeros[lane]) {
        // The lane has already put deposits into this dose, and the exact walk repeats the chunk
        // from its first electron. Left as it is, the dose would hold energy from both walks. The
        // other tallies are still empty here, because Tally has not run for this chunk.
        output.counts.dose = m.EmptyDose();
        exact(k, output);
        continue;
      }
      for (std::uint32_t i = 0; i < laneChunks[lane].electrons; ++i) {
        const models::ResearchElectron& e = spans[lane][i];
        Tally(settings, e, output.counts);
        const std::uint64_t index = k * kChunkSize + i;
        if (recording && index < recordUpTo) output.records.push_back(RecordOf(index, e));
      }
    }
  };
  // Handles chunks [from, to); the output of chunk k sits at k - from. In fast mode the range must
  // not be longer than the number of lanes, since `lanes` walks one chunk per lane and would leave
  // the rest undone.
  const auto work = [&](std::uint64_t from, std::uint64_t to,
                        std::vector<ChunkOutput<SampleCounts>>& outputs) {
    if (result.mode == WalkMode::Fast) {
      lanes(from, to, outputs);
    } else {
      for (std::uint64_t k = from; k < to; ++k) exact(k, outputs[k - from]);
    }
    // Counted in electrons rather than chunks, so a short last chunk adds 672 and not 1024 and the
    // display ends at the true number. Relaxed order is enough because no other data is read on
    // the strength of this counter.
    if (options.done != nullptr)
      options.done->fetch_add(std::min(electrons, to * kChunkSize) - from * kChunkSize,
                              std::memory_order_relaxed);
  };
  // Asked with the running total to decide whether the run may stop. Without a precision target
  // the answer is always no. A relative error that cannot be estimated is infinite, so a total
  // without a usable main figure does not stop the run either.
  const auto accept = [&](const SampleCounts& total) {
    return options.precision && RelativeError(MainFigureOf(m, total)) <= *options.precision;
  };
  // How many chunks a worker is given at once: one for each lane in fast mode, so that the lanes
  // are filled, else a single chunk.
  const std::uint64_t unitChunks =
      result.mode == WalkMode::Fast ? static_cast<std::uint64_t>(result.lanes) : 1;
  // One past the last chunk whose tallies were added. It lies below `last` when a precision target
  // was met or the run was cancelled, which is why the electrons below are counted from `end` and
  // not from the request.
  const std::uint64_t end =
      OrderedChunks(first, last, unitChunks, result.threads, counts, options, work, accept);
  // The values of merged chunks grow by doubling: give back the room they do not fill, since a result may
  // outlive its run (only the capacity changes, never a value).
  for (const DistributionName& d : kDistributions) (counts.*d.member).values.shrink_to_fit();
  // Copied rather than moved: the shared holder is const.
  result.model = m;
  result.counts = std::move(counts);
  // With first = 0 and a stop at end = 12 this gives 12288 electrons. The minimum matters only
  // when the short last chunk was reached.
  result.electrons = std::min(electrons, end * kChunkSize) - first * kChunkSize;
  // Filled in whether or not the target was met. When the electrons ran out first, `reached` is
  // simply larger than `target`.
  if (options.precision) {
    result.precision = PrecisionOutcome{
        *options.precision, RelativeError(MainFigureOf(result.model, result.counts)), result.electrons};
  }
  if (options.chunkCount) result.shard = ChunkRange{first, last - first, electrons};
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

// ---- JSON ----

Json FiniteOrNull(double v) {
  // JSON has no infinity, so an unlimited value is written as null: a substrate's thickness, or a
  // detector's open upper energy. ReadShard and DetectorOf turn that null back into the same
  // unlimited value.
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}

void AddFraction(Json& j, const std::string& name, std::int64_t count, std::int64_t total) {
  const Fraction f = FractionOf(count, total);
  j[name] = f.value;
  j[name + "Error"] = f.standardError;
}

// The bare count is written beside the fraction because a merge has to add whole counts;
// DetectorOf restores the ranges and ReadShard the count.
Json DetectorJson(const Detector& d, std::int64_t count, std::int64_t total) {
  Json j;
  j["polarDeg"] = {d.fromDeg, d.toDeg};
  j["energyKev"] = {d.fromKev, FiniteOrNull(d.toKev)};
  j["count"] = count;
  AddFraction(j, "fraction", count, total);
  return j;
}

// Serves both as the output and as the check of a merge: MergeSampleRuns writes a shard again with
// this function and compares it with what the file held. A figure added here must therefore come
// back unchanged from ReadShard, or every shard is refused. Timing is kept apart because it cannot
// be reproduced.
Json RunJson(const SampleResult& r, bool timing) {
  const SampleCounts& c = r.counts;
  const models::ResearchConditions& k = r.model.conditions;
  Json j;
  j["program"] = "sample";
  Json layers = Json::array();
  for (const models::Layer& l : r.model.layers) {
    Json fractions = Json::object();
    for (const models::Constituent& e : l.material.constituents) {
      fractions[std::string(models::ElementOf(e.atomicNumber).symbol)] = e.massFraction;
    }
    layers.push_back({{"formula", l.material.formula},
                      {"massFractions", fractions},
                      {"density", l.material.densityGcm3},
                      {"thicknessNm", FiniteOrNull(l.thicknessNm)}});
  }
  j["layers"] = layers;
  j["energy"] = k.energyKev;
  j["tilt"] = k.tiltDeg;
  j["beamFwhmNm"] = k.beamFwhmNm;
  j["physics"] = {{"elastic", models::ElasticModelName(r.model.elastic)},
                  {"energyLoss", "joy-luo-relativistic-bethe"},
                  {"cutoff", k.cutoffKev}};
  AddWalkFigures(j, r.electrons, r.seed, r.mode, r.lanes, r.shard, r.precision);
  j["tally"] = {{"total", c.total},
                {"backscattered", c.backscattered},
                {"transmitted", c.transmitted},
                {"absorbed", c.total - c.backscattered - c.transmitted}};
  AddFraction(j, "backscatterCoefficient", c.backscattered, c.total);
  AddFraction(j, "transmittedFraction", c.transmitted, c.total);
  AddFraction(j, "absorbedFraction", c.total - c.backscattered - c.transmitted, c.total);
  j["backscatterDetector"] = DetectorJson(r.settings.bse, c.bseDetected, c.total);
  j["transmittedDetector"] = DetectorJson(r.settings.transmitted, c.transmittedDetected, c.total);
  Json distributions;
  for (const DistributionName& name : kDistributions) {
    distributions[name.name] = DistributionJson(c.*name.member, name.unit, r.shard.has_value());
  }
  j["distributions"] = distributions;
  Json dose = Json::array();
  // Zero electrons are possible when a run is cancelled early; the curve is then all zeros instead
  // of a division by zero.
  const double perElectron = c.total > 0 ? 1.0 / static_cast<double>(c.total) : 0.0;
  for (std::size_t l = 0; l < r.model.layers.size(); ++l) {
    std::vector<double> values;
    std::vector<std::int64_t> units;
    for (std::size_t b = 0; b < static_cast<std::size_t>(models::kDoseBins); ++b) {
      // The bins of all layers lie in one array, layer after layer. ReadShard fills the units with
      // the same index, so the two must change together.
      const std::size_t i = l * models::kDoseBins + b;
      // Energy per depth and per electron: 500 keV left in a 2 nm bin by 1000 electrons gives 500
      // / 1000 / 2 = 0.25 keV per nm. The bin width is the layer's own, so curves of thin and
      // thick layers can be compared.
      values.push_back(c.dose.Kev(i) * perElectron / c.dose.binWidthNm[l]);
      units.push_back(c.dose.units[i]);
    }
    Json layer = {{"layer", l},
                  {"topNm", c.dose.layerTopNm[l]},
                  {"binWidthNm", c.dose.binWidthNm[l]},
                  {"kevPerNmPerElectron", values}};
    if (r.shard) layer["units"] = units;  // whole 2^-20 keV, for emcsim merge
    dose.push_back(layer);
  }
  j["depthDose"] = dose;
  if (timing) {
    j["timing"] = {
        {"threads", r.threads},
        {"seconds", r.seconds},
        {"electronsPerSecond", r.seconds > 0 ? static_cast<double>(r.electrons) / r.seconds : 0.0}};
  }
  return j;
}

// ---- text and CSV ----

std::string StackText(const models::ResearchModel& model) {
  // Lists the layers from the beam side down, such as "AU 10 nm / SI", where the missing thickness
  // marks a substrate. The text output, the CSV rows and the picture titles all use it.
  std::string text;
  for (const models::Layer& l : model.layers) {
    if (!text.empty()) text += " / ";
    text += l.material.formula;
    if (l.thicknessNm != models::kSubstrate) text += " " + Shortest(l.thicknessNm) + " nm";
  }
  return text;
}

void WriteText(std::ostream& out, const SampleResult& r, bool timing) {
  const SampleCounts& c = r.counts;
  const models::ResearchConditions& k = r.model.conditions;
  char line[256];
  // Not free-standing with one layer means that this layer is itself the substrate, so the sample
  // is bulk material.
  const char* stackKind = FreeStanding(r.model)        ? " (free-standing)"
                          : r.model.layers.size() == 1 ? " (bulk)"
                                                       : " (on a substrate)";
  out << "sample " << StackText(r.model) << stackKind << "\n  " << Shortest(k.energyKev) << " keV, tilt "
      << Shortest(k.tiltDeg) << " deg, beam FWHM " << Shortest(k.beamFwhmNm) << " nm, cut-off "
      << Shortest(k.cutoffKev) << " keV, elastic " << models::ElasticModelName(r.model.elastic)
      << "\n  electrons " << r.electrons << ", seed " << r.seed
      << (r.mode == WalkMode::Fast ? ", fast walk (" + std::to_string(r.lanes) + " lanes)" : "");
  // The last chunk is printed as part of the range: first = 10 with a count of 20 reads "chunks 10
  // to 29".
  if (r.shard) out << ", chunks " << r.shard->first << " to " << r.shard->first + r.shard->count - 1;
  out << "\n";
  const auto fraction = [&](const char* name, std::int64_t n) {
    const Fraction f = FractionOf(n, c.total);
    std::snprintf(line, sizeof line, "  %-26s %.5f +- %.5f\n", name, f.value, f.standardError);
    out << line;
  };
  fraction("backscatter coefficient", c.backscattered);
  fraction("transmitted fraction", c.transmitted);
  fraction("absorbed fraction", c.total - c.backscattered - c.transmitted);
  fraction("backscatter detector", c.bseDetected);
  fraction("transmitted detector", c.transmittedDetected);
  for (const DistributionName& name : kDistributions) {
    const DistributionSummary s = Summarise(c.*name.member);
    // A distribution without a mean has nothing to summarise, for instance the transmitted ones
    // when no electron was transmitted, so its line is left out.
    if (!s.mean) continue;
    std::snprintf(line, sizeof line, "  %-26s mean %.6g, p50 %.6g, p90 %.6g %s\n", name.name, *s.mean,
                  s.p50.value_or(0.0), s.p90.value_or(0.0), name.unit);
    out << line;
  }
  if (r.precision) {
    std::snprintf(line, sizeof line, "  precision: target %g, reached %g after %llu electrons\n",
                  r.precision->target, r.precision->reached,
                  static_cast<unsigned long long>(r.precision->electrons));
    out << line;
  }
  if (timing) {
    std::snprintf(line, sizeof line, "  %u threads, %.3f s\n", r.threads, r.seconds);
    out << line;
  }
}

// The columns must stay in the order in which WriteCsvRow writes its values. The two timing
// columns are not here: SampleWriter::Add appends them to the header under the same condition as
// WriteCsvRow appends them to the row.
constexpr const char* kCsvHeader =
    "stack,energy,tilt,beamFwhmNm,cutoff,elastic,electrons,seed,backscatterCoefficient,"
    "backscatterCoefficientError,transmittedFraction,transmittedFractionError,absorbedFraction,"
    "absorbedFractionError,backscatterDetector,backscatterDetectorError,transmittedDetector,"
    "transmittedDetectorError";

// The stack is quoted as one field. The loop writes each count as a fraction and its error, in the
// header's order: backscattered, transmitted, absorbed, then the two detectors.
void WriteCsvRow(std::ostream& out, const SampleResult& r, bool timing) {
  const SampleCounts& c = r.counts;
  const models::ResearchConditions& k = r.model.conditions;
  out << '"' << StackText(r.model) << "\"," << Shortest(k.energyKev) << "," << Shortest(k.tiltDeg) << ","
      << Shortest(k.beamFwhmNm) << "," << Shortest(k.cutoffKev) << ","
      << models::ElasticModelName(r.model.elastic) << "," << r.electrons << "," << r.seed;
  for (const std::int64_t n : {c.backscattered, c.transmitted, c.total - c.backscattered - c.transmitted,
                               c.bseDetected, c.transmittedDetected}) {
    const Fraction f = FractionOf(n, c.total);
    out << "," << Shortest(f.value) << "," << Shortest(f.standardError);
  }
  if (timing) out << "," << r.threads << "," << Shortest(r.seconds);
  out << "\n";
}

// Writes runs as they end, in one of the three formats.
class SampleWriter {
 public:
  // Keeps a reference to the stream, which must outlive the writer.
  SampleWriter(std::ostream& out, OutputFormat format, bool timing)
      : out_(out), format_(format), timing_(timing) {}
  // Opens the JSON list, or writes the CSV header, together with the first run. In JSON the comma
  // goes before each later run, so no run needs to know whether another will follow.
  void Add(const SampleResult& r) {
    if (format_ == OutputFormat::JsonRuns) {
      out_ << (written_ == 0 ? "{\"runs\": [\n" : ",\n") << RunJson(r, timing_).dump(2);
    } else if (format_ == OutputFormat::Csv) {
      if (written_ == 0) out_ << kCsvHeader << (timing_ ? ",threads,seconds" : "") << "\n";
      WriteCsvRow(out_, r, timing_);
    } else {
      WriteText(out_, r, timing_);
    }
    ++written_;
  }
  // To be called once, after the last Add and also when a command breaks off after some runs: it
  // closes the JSON list, so that the runs already written remain a complete document. With no run
  // at all it writes an empty list. The other formats need no ending.
  void Finish() {
    if (format_ == OutputFormat::JsonRuns) out_ << (written_ == 0 ? "{\"runs\": [" : "") << "\n]}\n";
  }

 private:
  std::ostream& out_;
  OutputFormat format_;
  bool timing_;
  // Runs written so far; whether it is 0 decides between the opening text and a separator.
  std::size_t written_ = 0;
};

// ---- pictures ----

// The paths of the run's first `count` electrons in true coordinates (nm), walked again from the
// run's own chunk engines.
struct PathWatch {
  static constexpr bool kNoDeposits = true;
  // Borrowed: it points at the list of the track being walked and must stay valid for that walk.
  std::vector<std::pair<double, double>>* points = nullptr;  // (x, z)
  void Point(double x, double, double z) { points->emplace_back(x, z); }
  void Deposit(int, double, double) {}
};

// Walks the electrons again with the exact walk after the run has ended, since the run itself
// keeps no paths. A shard starts at its own first electron, and `count` is cut to the electrons
// that were really run.
SampleTracks RecordSampleTracks(const SampleResult& r, std::uint64_t count) {
  SampleTracks t;
  models::Uniforms uniforms;
  const std::uint64_t n = std::min(count, r.electrons);
  const std::uint64_t first = r.shard ? r.shard->first * kChunkSize : 0;
  for (std::uint64_t i = first; i < first + n; ++i) {
    // The engine is seeded afresh at each multiple of 1024, exactly as the run's chunks are:
    // electron 1024 starts with the seed of chunk 1. Carrying on with the engine of chunk 0 would
    // draw other electrons than those of the run.
    if (i == first || i % kChunkSize == 0) uniforms.Reseed(models::ChunkSeed(r.seed, i / kChunkSize));
    SampleTrack& track = t.tracks.emplace_back();
    // The watch points into the track just added. Adding the next track may move the whole list,
    // so neither the reference nor the watch may be kept beyond this pass.
    PathWatch watch{&track.pointsNm};
    track.outcome = OutcomeName(models::FollowResearchElectron(r.model, uniforms, watch).outcome);
  }
  // One step more than there are layers: the top of each layer, then the bottom of the stack.
  // Free-standing layers of 10 and 20 nm give 0, 10 and 30; a substrate's unlimited bottom is left
  // out.
  for (std::size_t l = 0; l <= r.model.layers.size(); ++l) {
    const double z = l < r.model.layers.size() ? r.model.layerTopNm[l] : r.model.bottomNm;
    if (std::isfinite(z)) t.surfacesNm.push_back(z);
  }
  t.bottomNm = FreeStanding(r.model) ? r.model.bottomNm : 0.0;
  t.title = StackText(r.model) + ", " + Shortest(r.model.conditions.energyKev) + " keV";
  return t;
}

// The chart of a run: the energy spectra of the electrons that left the stack, backscattered and
// transmitted (in the tracks' colours, red and green), as electrons per keV per beam electron in the
// bins of the run's distributions (1 % of E0), with one standard error (the square root of the count)
// on each bin.
Figure ChartOf(const SampleResult& r) {
  Figure figure;
  figure.title = StackText(r.model) + ", " + Shortest(r.model.conditions.energyKev) + " keV";
  figure.xLabel = "energy (keV)";
  figure.yLabel = "electrons per keV per beam electron";
  figure.footnote = std::to_string(r.electrons) + " electrons; error bars: one standard error";
  // At least 1, so that a run cancelled before its first chunk gives an empty chart and no
  // division by zero.
  const double total = static_cast<double>(std::max<std::int64_t>(1, r.counts.total));
  const auto spectrum = [&](const char* label, int colour, const Distribution& d) {
    PlotSeries series{label, colour, {}};
    for (int i = 0; i < d.bins; ++i) {
      const auto n = static_cast<double>(d.counts[static_cast<std::size_t>(i)]);
      // Each point sits at the middle of its bin. At 20 keV a bin is 0.2 keV wide, so 400 of
      // 100000 electrons give 400 / 100000 / 0.2 = 0.02, with an error of 20 / 100000 / 0.2 =
      // 0.001.
      series.points.push_back(
          {d.binsFrom + (i + 0.5) * d.binWidth, n / total / d.binWidth, std::sqrt(n) / total / d.binWidth});
    }
    return series;
  };
  figure.series.push_back(spectrum("backscattered", 1, r.counts.backscatterEnergy));
  // Without transmitted electrons the second curve would be a flat line at zero, so it is not
  // drawn.
  if (r.counts.transmitted > 0) {
    figure.series.push_back(spectrum("transmitted", 2, r.counts.transmittedEnergy));
  }
  return figure;
}

// The plot of a sweep: the backscatter coefficient and the transmitted fraction against the swept
// variable.
struct PlotSource {
  double x = 0.0;
  Fraction backscatter;
  Fraction transmitted;
};

// Draws both figures over the same x values, one point for each run in the order the runs were
// made. Run treats an empty result as a plot that could not be written.
std::string PlotOf(const std::vector<PlotSource>& points, const std::string& xLabel, PlotFormat format) {
  Figure figure;
  figure.title = "emcsim sample";
  figure.xLabel = xLabel;
  figure.yLabel = "fraction of the electrons";
  figure.footnote = "error bars: one standard error";
  PlotSeries backscatter{"backscatter coefficient", 0, {}};
  PlotSeries transmitted{"transmitted fraction", 1, {}};
  for (const PlotSource& p : points) {
    backscatter.points.push_back({p.x, p.backscatter.value, p.backscatter.standardError});
    transmitted.points.push_back({p.x, p.transmitted.value, p.transmitted.standardError});
  }
  figure.series = {backscatter, transmitted};
  return RenderFigure(figure, format);
}

// ---- the command line ----

std::vector<double> NumberList(const std::string& option, const std::string& text, double low, double high,
                               const std::string& range) {
  std::vector<double> values;
  for (const std::string& item : Split(text, ',')) {
    const double v = Number(option, item);
    // Each item must lie within the range, ends included. The message repeats the item as typed,
    // so a wrong entry in a long list is easy to find.
    if (!(v >= low && v <= high)) throw SampleError{option + " must be " + range + " (got " + item + ")"};
    // Compared after conversion, so "5" and "5.0" clash. A repeated value would repeat a run and
    // aim two runs at the same file names.
    if (std::find(values.begin(), values.end(), v) != values.end()) {
      throw SampleError{option + " gives " + item + " twice"};
    }
    values.push_back(v);
  }
  return values;
}

// Turns the arguments into a request whose values have been checked, or throws a SampleError at
// the first that is wrong; it returns nothing when help was asked for and printed. No electron is
// run here, so a mistake costs no computing time. Later code relies on these checks, for instance
// when it takes the picture format from a file name without asking again.
std::optional<SampleRequest> Parse(const std::vector<std::string>& arguments, unsigned cores,
                                   std::ostream& out) {
  CLI::App app("emcsim sample: the research model over a stack of planar layers of compounds",
               "emcsim sample");
  std::vector<std::string> layers;
  std::string energies;
  std::string tilts = "0";
  std::string elastic = "mott";
  std::string bse;
  std::string transmitted;
  std::string format = "text";
  std::string chunks;
  // Optional, because "not given" has to be told from any typed value: the default number of
  // electrons depends on whether --precision is given, and the default seed and threads come from
  // the machine.
  std::optional<std::uint64_t> electrons;
  std::optional<std::uint64_t> seed;
  std::optional<unsigned> threads;
  std::optional<double> precision;
  bool noTiming = false;
  bool fast = false;
  SampleRequest request;
  app.add_option("--layer", layers,
                 "MATERIAL[:THICKNESS_NM][:DENSITY], from the beam side down; a last layer without a "
                 "thickness is a substrate; one layer may list thicknesses (AU:10,20,50)")
      ->required();
  app.add_option("--energy", energies, "beam energy in keV, 0.1 to 300 (a comma list)")->required();
  app.add_option("--tilt", tilts, "tilt of the stack in degrees, 0 to 89 (a comma list; default 0)");
  app.add_option("--beam-fwhm", request.settings.beamFwhmNm,
                 "FWHM of the Gaussian beam spot in nm (default 0: a point)");
  app.add_option("--cutoff", request.settings.cutoffKev,
                 "cut-off energy in keV, at least 0.05 (default 0.5)");
  app.add_option(
      "--elastic", elastic,
      "elastic cross sections: mott (default: partial-wave tables), browning or screened-rutherford");
  app.add_option("--bse-detector", bse,
                 "annular backscatter detector MIN:MAX[:EMIN:EMAX]: polar angles from the surface normal "
                 "(degrees) and an energy window (keV); default all");
  app.add_option(
      "--transmitted-detector", transmitted,
      "transmitted-electron detector MIN:MAX: polar angles from the beam axis (degrees); default all");
  app.add_option("--electrons", electrons, "electrons per run (default 100000)");
  app.add_option("--seed", seed, "base seed, 0 to 2^64-1 (default: from the clock)");
  app.add_option("--threads", threads, "worker threads, 1 to 1024 (default: all cores)");
  app.add_option("--format", format, "text (default), json or csv");
  app.add_flag("--no-timing", noTiming,
               "leave out the timing: the output then depends only on inputs and seed");
  app.add_flag("--fast", fast,
               "the walk in lanes: eight electrons at a time in AVX-512 lanes (four in AVX2 lanes where "
               "the processor has no AVX-512) with vector maths functions; the same distributions as the "
               "exact walk (nearly every electron ends as there), the same results for every thread count "
               "and either width. With the Mott tables only: browning and screened-rutherford runs, the "
               "tracks, and processors without AVX2 take the exact walk");
  app.add_option("--precision", precision,
                 "run each run until the relative standard error of its main figure is at most this");
  app.add_option("--chunks", chunks,
                 "FIRST:COUNT: run only those chunks of 1024 electrons (a shard, for emcsim merge)");
  app.add_option("--electron-log", request.electronLog, "one row per electron, FILE.csv or FILE.jsonl");
  app.add_option("--electron-log-count", request.electronLogCount, "electrons in the log (default 10000)");
  app.add_option("--tracks", request.tracksFile,
                 "the first electrons' paths in true coordinates (nm) across and down the stack, as "
                 "FILE.svg (polylines in nm) or the same picture as FILE.png");
  const CLI::Option* trackCount = app.add_option("--track-count", request.trackCount,
                                                 "electrons in the tracks picture, 1 to 10^9 (default 100)");
  app.add_option("--chart", request.chartFile,
                 "the energy spectra of the backscattered and transmitted electrons (per keV per beam "
                 "electron, with error bars) as .png, .svg or .pdf; names as for --tracks");
  app.add_option("--plot", request.plotFile,
                 "a sweep's main figures against the swept value (.png, .svg, .pdf)");
  // CLI11 expects this form of the argument list with the last argument first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::Success&) {
    // The help request arrives as an exception too. CLI::Success derives from CLI::ParseError, so
    // its handler has to come first, or asking for help would be reported as an error.
    out << app.help();
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    throw SampleError{e.what()};
  }
  request.timing = !noTiming;
  RunOptions& run = request.run;
  if (fast) {
    run.mode = WalkMode::Fast;
    // EMCSIM_FAST_LANES=4 holds the lanes to four where the processor has eight (for tests and
    // benchmarks: the electrons are the same), as for emcsim bulk and film.
    const char* lanes = std::getenv("EMCSIM_FAST_LANES");
    // An unset variable and an empty one mean the same: no limit on the lanes.
    const std::string asked = lanes == nullptr ? "" : lanes;
    if (!asked.empty() && asked != "4" && asked != "8") {
      throw SampleError{"EMCSIM_FAST_LANES must be 4 or 8 (the most lanes of the fast walk)"};
    }
    // An asked-for 8 becomes 0, the widest the processor runs, so that a processor with only four
    // lanes still takes the run instead of refusing it.
    run.lanes = asked == "4" ? 4 : 0;
  }
  // Without --seed the clock decides. The seed is part of every output format, so such a run can
  // still be repeated. All runs of a sweep start from the same base seed.
  run.seed =
      seed.value_or(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  // `cores` may be 0 when the number of cores is not known; one thread is used then. A typed 0 is
  // not corrected but refused on the next line.
  run.threads = threads.value_or(std::max(1u, cores));
  if (run.threads == 0 || run.threads > 1024) throw SampleError{"--threads must be 1 to 1024"};
  // With a precision target this is only the most the run may take, so its default is the high
  // limit instead of 100000.
  run.electrons = electrons.value_or(precision ? kPrecisionElectronLimit : 100000);
  if (run.electrons == 0 || run.electrons > kPrecisionElectronLimit * 1000) {
    throw SampleError{"--electrons must be 1 to 10^12"};
  }
  if (format == "text") {
    request.format = OutputFormat::Text;
  } else if (format == "json") {
    request.format = OutputFormat::JsonRuns;
  } else if (format == "csv") {
    request.format = OutputFormat::Csv;
  } else {
    throw SampleError{"--format must be text, json or csv (got " + format + ")"};
  }
  const std::optional<models::ElasticModel> model = ElasticModelNamed(elastic);
  if (!model)
    throw SampleError{"--elastic must be mott, browning or screened-rutherford (got " + elastic + ")"};
  request.settings.elastic = *model;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    LayerEntry layer = ParseLayer(layers[i]);
    // A layer below a substrate could not be reached, so only the last layer may go without a
    // thickness.
    if (layer.thicknessesNm.empty() && i + 1 != layers.size()) {
      throw SampleError{"--layer " + layers[i] +
                        ": only the last layer may be a substrate (give it a thickness)"};
    }
    if (layer.thicknessesNm.size() > 1) {
      if (request.sweptLayer >= 0) throw SampleError{"only one --layer may give a list of thicknesses"};
      request.sweptLayer = static_cast<int>(i);
    }
    // Looked up here so that a missing table stops the command at once with advice, and not in the
    // middle of a sweep when the model is built. The other elastic models do not use these tables.
    if (request.settings.elastic == models::ElasticModel::Mott) {
      for (const models::Constituent& c : layer.material.constituents) {
        if (!models::HasMottTable(c.atomicNumber)) {
          throw SampleError{"--layer " + layers[i] + ": there is no Mott table for " +
                            std::string(models::ElementOf(c.atomicNumber).symbol) +
                            " (use --elastic browning)"};
        }
      }
    }
    request.layers.push_back(std::move(layer));
  }
  request.energies = NumberList("--energy", energies, 0.1, 300, "0.1 to 300 keV");
  request.tilts = NumberList("--tilt", tilts, 0, 89, "0 to 89 degrees");
  const double fwhm = request.settings.beamFwhmNm;
  if (!(std::isfinite(fwhm) && fwhm >= 0)) throw SampleError{"--beam-fwhm must be at least 0 nm"};
  // The cut-off has to lie below every energy of the sweep, so the smallest decides: with energies
  // of 5 and 20 keV a cut-off of 6 is refused although the 20 keV run could use it. The list is
  // never empty, since NumberList returns at least one value or throws.
  const double lowest = *std::min_element(request.energies.begin(), request.energies.end());
  const double cutoff = request.settings.cutoffKev;
  // Written as a negated condition so that a NaN, for which every comparison is false, is refused
  // as well.
  if (!(cutoff >= models::kLowestCutoffKev && cutoff < lowest)) {
    throw SampleError{"--cutoff must be at least 0.05 keV and below the beam energy (got " +
                      Shortest(cutoff) + ")"};
  }
  if (!bse.empty()) request.settings.bse = ParseDetector("--bse-detector", bse, true);
  if (!transmitted.empty())
    request.settings.transmitted = ParseDetector("--transmitted-detector", transmitted, false);
  if (precision) {
    if (!(*precision > 0 && *precision < 1)) throw SampleError{"--precision must be above 0 and below 1"};
    run.precision = precision;
  }
  if (!chunks.empty()) {
    if (precision)
      throw SampleError{
          "--chunks cannot be combined with --precision: a shard cannot know where the whole run stops"};
    const std::size_t colon = chunks.find(':');
    if (colon == std::string::npos)
      throw SampleError{"--chunks must be FIRST:COUNT (got \"" + chunks + "\")"};
    run.firstChunk = WholeNumber("--chunks FIRST", chunks.substr(0, colon));
    run.chunkCount = WholeNumber("--chunks COUNT", chunks.substr(colon + 1));
    const std::uint64_t all = ChunkCount(run.electrons);
    // Compares the count with what is left after the first chunk, because first + count could pass
    // 2^64 and wrap round. The test of firstChunk before it keeps the subtraction from going below
    // zero. Of 98 chunks, 90:8 is accepted and 90:9 is not.
    if (*run.chunkCount == 0 || run.firstChunk >= all || *run.chunkCount > all - run.firstChunk) {
      throw SampleError{"--chunks " + chunks + " must lie within the run's " + std::to_string(all) +
                        " chunks (0 to " + std::to_string(all - 1) + ")"};
    }
  }
  if (const std::optional<PlotFormat> tracks = PlotFormatOf(request.tracksFile);
      !request.tracksFile.empty() && tracks != PlotFormat::Svg && tracks != PlotFormat::Png) {
    throw SampleError{"--tracks must name a .svg or .png file (got " + request.tracksFile + ")"};
  }
  // The option is asked whether it was given, since its value alone cannot tell a typed 100 from
  // the default.
  if (trackCount->count() > 0) {
    if (request.tracksFile.empty()) {
      throw SampleError{"--track-count is for the --tracks picture: give --tracks FILE.svg too"};
    }
    if (request.trackCount == 0 || request.trackCount > 1000000000) {
      throw SampleError{"--track-count must be 1 to 10^9"};
    }
  }
  // WriteSamplePictures reads the format from the name again and uses it unchecked. That holds
  // because RunFileName puts its tag before the extension and leaves the extension as it is.
  if (!request.chartFile.empty() && !PlotFormatOf(request.chartFile)) {
    throw SampleError{"--chart must name a .png, .svg or .pdf file (got " + request.chartFile + ")"};
  }
  for (const std::string* other : {&request.tracksFile, &request.plotFile, &request.electronLog}) {
    // Options that were not given are empty strings and would be equal to each other, so the test
    // applies only when a chart is wanted.
    if (!request.chartFile.empty() && request.chartFile == *other) {
      throw SampleError{"--chart must name a file of its own (\"" + request.chartFile + "\" is taken)"};
    }
  }
  if (!request.plotFile.empty() && !PlotFormatOf(request.plotFile)) {
    throw SampleError{"--plot must name a .png, .svg or .pdf file (got " + request.plotFile + ")"};
  }
  return request;
}

// `name` with a run's conditions (its energy, tilt and swept thickness) put before its extension, when the
// command has several runs.
std::string RunFileName(const std::string& name, const SampleRequest& request, double energyKev,
                        double tiltDeg, double sweptThicknessNm) {
  // A single run keeps the name as typed. With several, "spec.png" at 20 keV, no tilt and a swept
  // thickness of 10 nm becomes "spec-20kev-10nm.png". Tilt 0 gets no tag, which stays unambiguous
  // because the tilts of a command are all different.
  const bool many = request.energies.size() * request.tilts.size() > 1 ||
                    (request.sweptLayer >= 0 &&
                     request.layers[static_cast<std::size_t>(request.sweptLayer)].thicknessesNm.size() > 1);
  if (!many) return name;
  std::string tag = "-" + Shortest(energyKev) + "kev";
  if (tiltDeg != 0) tag += "-" + Shortest(tiltDeg) + "deg";
  if (request.sweptLayer >= 0) tag += "-" + Shortest(sweptThicknessNm) + "nm";
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.rfind('/');
  // A dot before the last slash belongs to a directory, so "out.d/log" has no extension and takes
  // the tag at its end. Cutting at that dot would change the directory instead.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + tag;
  return name.substr(0, dot) + tag + name.substr(dot);
}

// The same name for a run whose model is built, with the swept thickness read from the model's
// layer. It must agree with the name CheckSampleOutputs worked out beforehand, or the check would
// have been made on other files.
std::string RunFileName(const std::string& name, const SampleRequest& request,
                        const models::ResearchModel& model) {
  const double swept =
      request.sweptLayer >= 0 ? model.layers[static_cast<std::size_t>(request.sweptLayer)].thicknessNm : 0.0;
  return RunFileName(name, request, model.conditions.energyKev, model.conditions.tiltDeg, swept);
}

// Every file the command will write, checked before its first electron as emcsim bulk and film check
// theirs. Run `run` is the one Run makes in that place: the swept thicknesses outermost, then the
// energies, then the tilts.
std::optional<OutputRefusal> CheckSampleOutputs(const SampleRequest& request) {
  const std::vector<double> swept =
      request.sweptLayer >= 0 ? request.layers[static_cast<std::size_t>(request.sweptLayer)].thicknessesNm
                              : std::vector<double>{0.0};
  const std::uint64_t runs = swept.size() * request.energies.size() * request.tilts.size();
  // The flag is false for the plot alone: it is one file for the whole command, while the other
  // three are written for each run under a name of its own.
  const std::vector<OutputPaths> kinds = {{"--chart", "chart", request.chartFile, true},
                                          {"--tracks", "tracks picture", request.tracksFile, true},
                                          {"--electron-log", "electron log", request.electronLog, true},
                                          {"--plot", "plot", request.plotFile, false}};
  return CheckOutputPaths(kinds, runs, [&](const std::string& given, std::uint64_t run) {
    // Takes the run number apart in the order of Run's loops, the tilts changing fastest. With 2
    // thicknesses, 3 energies and 2 tilts, run 7 is tilt 7 % 2 = 1, energy 3 % 3 = 0 and thickness
    // 3 / 3 = 1. Reordering the loops in Run means changing these three lines.
    const std::size_t tilt = run % request.tilts.size();
    const std::size_t energy = run / request.tilts.size() % request.energies.size();
    const std::size_t thickness = run / request.tilts.size() / request.energies.size();
    return RunFileName(given, request, request.energies[energy], request.tilts[tilt], swept[thickness]);
  });
}

// Writes the pictures of one run that `request` asks for; the one line for a file that could not be
// written, or nothing.
std::optional<std::string> WriteSamplePictures(const SampleRequest& request, const SampleResult& result) {
  if (!request.tracksFile.empty()) {
    const std::string name = RunFileName(request.tracksFile, request, result.model);
    const SampleTracks tracks = RecordSampleTracks(result, request.trackCount);
    const std::string bytes =
        PlotFormatOf(name) == PlotFormat::Png ? SampleTracksPng(tracks) : SampleTracksSvg(tracks);
    // An empty picture counts as a failure like a failed write, so no empty file is left to pass
    // for a result. The chart below is treated the same way.
    if (bytes.empty() || !platform::WriteOutputFile(name, bytes)) {
      return "emcsim: could not write the tracks picture " + name;
    }
  }
  if (!request.chartFile.empty()) {
    const std::string name = RunFileName(request.chartFile, request, result.model);
    const std::string bytes = RenderFigure(ChartOf(result), *PlotFormatOf(name));
    if (bytes.empty() || !platform::WriteOutputFile(name, bytes)) {
      return "emcsim: could not write the chart " + name;
    }
  }
  return std::nullopt;
}

// Carries out a checked request, one run after another, and returns the exit code: 0, 1 when
// something could not be written, or the code of a refused output path. A failure between runs
// ends the command, but the writer is finished first, so the results printed so far stay readable.
int Run(const SampleRequest& request, std::ostream& out, std::ostream& err, const SampleRecords* taken) {
  if (const std::optional<OutputRefusal> refused = CheckSampleOutputs(request)) {
    err << refused->message << "\n";
    return refused->exitCode;
  }
  SampleWriter writer(out, request.format, request.timing);
  std::size_t runIndex = 0;
  const std::size_t sweep =
      request.sweptLayer >= 0
          ? request.layers[static_cast<std::size_t>(request.sweptLayer)].thicknessesNm.size()
          : 1;
  std::vector<PlotSource> plotted;
  // The x axis follows the first of these that has several values: thickness, energy, tilt. Layers
  // are counted from 1 for the reader. Without a swept layer this text would name layer 0, but the
  // next line then replaces it.
  std::string xLabel = "thickness of layer " + std::to_string(request.sweptLayer + 1) + " (nm)";
  if (sweep == 1) xLabel = request.energies.size() > 1 ? "beam energy (keV)" : "tilt (degrees)";
  for (std::size_t s = 0; s < sweep; ++s) {
    std::vector<models::Layer> layers;
    for (std::size_t i = 0; i < request.layers.size(); ++i) {
      const LayerEntry& entry = request.layers[i];
      // Only the swept layer moves along its list; every other layer has at most one thickness, at
      // index 0.
      const std::size_t pick = static_cast<int>(i) == request.sweptLayer ? s : 0;
      layers.push_back(
          {entry.material, entry.thicknessesNm.empty() ? models::kSubstrate : entry.thicknessesNm[pick]});
    }
    for (const double energy : request.energies) {
      for (const double tilt : request.tilts) {
        models::ResearchModel model = ModelOf(request.settings, layers, energy, tilt);
        // A fresh copy for each run, because the record settings filled in below belong to this
        // run's log and index alone.
        RunOptions options = request.run;
        std::optional<ElectronLog> log;
        const std::string logName = RunFileName(request.electronLog, request, model);
        if (!request.electronLog.empty()) {
          // Opened before the run, so that a log that cannot be written is found before any time
          // is spent on electrons. The callback below refers to this object, which lives until the
          // end of this pass and so outlasts the run.
          log.emplace(logName, models::Program::Film);
          if (!log->Good()) {
            writer.Finish();
            err << "emcsim: could not write the electron log " << logName << "\n";
            return 1;
          }
          options.recordCount = request.electronLogCount;
          options.records = [&log](const std::vector<ElectronRecord>& records) { log->Write(records); };
        } else if (taken != nullptr && taken->count > 0) {
          // The caller's own record function is used only when no log file was asked for, as a run
          // has one receiver for its records.
          options.recordCount = taken->count;
          // The run's number is captured by value, since it is raised just below, before the run
          // starts; the receiver counts runs from 0.
          options.records = [taken, runIndex](const std::vector<ElectronRecord>& records) {
            taken->take(runIndex, records);
          };
        }
        ++runIndex;
        const SampleResult result = RunSample(request.settings, std::move(model), options);
        writer.Add(result);
        // Records are written during the run, after Good was asked, so a disk that filled up
        // meanwhile shows only in the answer of Close.
        if (log && !log->Close()) {
          writer.Finish();
          err << "emcsim: could not write the electron log " << logName << "\n";
          return 1;
        }
        if (const std::optional<std::string> failure = WriteSamplePictures(request, result)) {
          writer.Finish();
          err << *failure << "\n";
          return 1;
        }
        const double x = sweep > 1
                             ? result.model.layers[static_cast<std::size_t>(request.sweptLayer)].thicknessNm
                             : (request.energies.size() > 1 ? energy : tilt);
        plotted.push_back({x, FractionOf(result.counts.backscattered, result.counts.total),
                           FractionOf(result.counts.transmitted, result.counts.total)});
        // Each run is sent out as it ends, so that a long sweep can be followed and finished runs
        // are not held back in a buffer.
        out.flush();
      }
    }
  }
  writer.Finish();
  out.flush();
  // Tested after the flush, because a stream may notice a full disk or a closed pipe only when its
  // buffer is written out. The error state stays set, so a failure in an earlier run is found here
  // too.
  if (!out) {
    err << "emcsim: could not write the results to standard output\n";
    return 1;
  }
  if (!request.plotFile.empty()) {
    const std::string bytes = PlotOf(plotted, xLabel, *PlotFormatOf(request.plotFile));
    if (bytes.empty() || !platform::WriteOutputFile(request.plotFile, bytes)) {
      err << "emcsim: could not write the plot " << request.plotFile << "\n";
      return 1;
    }
  }
  return 0;
}

// ---- merge ----

Detector DetectorOf(const Json& j) {
  // Reverses DetectorJson. The ranges are tested again as on the command line, since a file may
  // have been edited. A missing key throws a JSON exception, which MergeSampleRuns turns into a
  // message that names the file.
  Detector d;
  const auto angle = [](double v) { return v >= 0 && v <= 90; };
  d.fromDeg = Real(j.at("polarDeg").at(0), "detector angle", angle);
  d.toDeg = Real(j.at("polarDeg").at(1), "detector angle", angle);
  d.fromKev =
      Real(j.at("energyKev").at(0), "detector energy", [](double v) { return v >= 0 && std::isfinite(v); });
  const Json& to = j.at("energyKev").at(1);
  d.toKev = to.is_null() ? std::numeric_limits<double>::infinity()
                         : Real(to, "detector energy", [](double v) { return std::isfinite(v); });
  if (!(d.fromDeg < d.toDeg && d.fromKev < d.toKev)) throw SampleError{"its detector ranges are empty"};
  return d;
}

// A plain function to pass as a test: std::isfinite is overloaded and cannot be handed over by its
// name alone.
bool Finite(double v) {
  return std::isfinite(v);
}

// The shard that `j` describes, its model built again from its inputs; its inputs within the ranges
// emcsim sample accepts, its counts adding up.
SampleResult ReadShard(const Json& j) {
  // From here on the order matters: the inputs are read first, the model is built from them, and
  // the model gives the bins into which the counts are read. Missing keys and wrong types leave
  // through JSON exceptions, wrong values through SampleError or MergeError.
  if (j.at("program").get<std::string>() != "sample") throw SampleError{"it is not a run of emcsim sample"};
  Settings settings;
  const std::string elastic = j.at("physics").at("elastic").get<std::string>();
  const std::optional<models::ElasticModel> model = ElasticModelNamed(elastic);
  if (!model) throw SampleError{"its elastic model " + elastic + " is not known"};
  settings.elastic = *model;
  const double energy = Real(j.at("energy"), "energy", [](double v) { return v >= 0.1 && v <= 300; });
  const double tilt = Real(j.at("tilt"), "tilt", [](double v) { return v >= 0 && v <= 89; });
  settings.cutoffKev = Real(j.at("physics").at("cutoff"), "cutoff", [](double v) { return v >= 0.05; });
  if (!(settings.cutoffKev < energy)) throw SampleError{"its cutoff is not below its energy"};
  settings.beamFwhmNm =
      Real(j.at("beamFwhmNm"), "beamFwhmNm", [](double v) { return v >= 0 && std::isfinite(v); });
  settings.bse = DetectorOf(j.at("backscatterDetector"));
  settings.transmitted = DetectorOf(j.at("transmittedDetector"));
  std::vector<models::Layer> layers;
  const Json& stack = j.at("layers");
  if (!stack.is_array() || stack.empty()) throw SampleError{"it has no layers"};
  for (const Json& l : stack) {
    // The formula and the recorded density are enough to make the material again. The mass
    // fractions in the file are not read here, but a difference in them shows when MergeSampleRuns
    // compares the run written again with the file.
    models::MaterialParse p =
        models::ParseMaterial(l.at("formula").get<std::string>(), Real(l.at("density"), "density", Finite));
    if (!p.compound) throw SampleError{"a layer's material: " + p.error};
    const Json& t = l.at("thicknessNm");
    const bool substrate = t.is_null();
    // Compares addresses, not values: `l` refers to an element of the array itself, so this asks
    // whether it is the last one.
    if (substrate && &l != &stack.back()) throw SampleError{"a substrate is not its last layer"};
    layers.push_back(
        {std::move(*p.compound), substrate ? models::kSubstrate : Real(t, "thicknessNm", [](double v) {
           return v > 0 && std::isfinite(v);
         })});
  }
  // The chunk numbers of two shards divide a run only if both derive their engines in the same
  // way. Under another scheme the chunks would not be the electrons of this run, and the merged
  // result would equal no single run.
  if (!j.contains("seedScheme") || j.at("seedScheme") != models::kSeedScheme) {
    throw SampleError{"its chunks were seeded by another scheme than \"" + std::string(models::kSeedScheme) +
                      "\" (written by another version of emcsim)"};
  }
  if (Whole(j.at("chunkSize"), "chunkSize") != kChunkSize) {
    throw SampleError{"its chunks are not of " + std::to_string(kChunkSize) + " electrons"};
  }
  if (!j.contains("chunks")) throw SampleError{"it is not a shard (a run written without --chunks)"};
  SampleResult r;
  r.settings = settings;
  r.model = ModelOf(settings, std::move(layers), energy, tilt);
  r.electrons = Whole(j.at("electrons"), "electrons", kMostElectrons);
  r.seed = Whole(j.at("seed"), "seed");
  const Json& mode = j.at("mode");
  if (mode != "exact" && mode != "fast") throw SampleError{"its \"mode\" is neither exact nor fast"};
  r.mode = mode == "fast" ? WalkMode::Fast : WalkMode::Exact;
  if (r.mode == WalkMode::Fast) {
    r.lanes = static_cast<int>(Whole(j.at("lanes"), "lanes"));
    if (r.lanes != 4 && r.lanes != 8) throw SampleError{"its \"lanes\" is neither 4 nor 8"};
  }
  const Json& chunks = j.at("chunks");
  r.shard = ChunkRange{Whole(chunks.at("first"), "first chunk"), Whole(chunks.at("count"), "chunk count"),
                       Whole(chunks.at("runElectrons"), "runElectrons", kMostElectrons)};
  const ChunkRange& range = *r.shard;
  const std::uint64_t all = ChunkCount(range.runElectrons);
  // The same form as in Parse, with the sum avoided, so that a huge first chunk or count in the
  // file cannot wrap round and pass.
  if (range.runElectrons == 0 || range.first >= all || range.count == 0 || range.count > all - range.first) {
    throw SampleError{"its chunks are not within the run's " + std::to_string(all) + " chunks"};
  }
  const std::uint64_t end = range.first + range.count;
  // Chunks 90 to 97 of 100000 electrons hold 100000 - 92160 = 7840. A shard that was stopped early
  // holds fewer than its chunk range says, and is refused here instead of leaving a gap in the
  // merged run.
  if (r.electrons != std::min(range.runElectrons, end * kChunkSize) - range.first * kChunkSize) {
    throw SampleError{"its electrons are not those of its " + ChunkText(range.first, end)};
  }
  // Absent when the shard was written with --no-timing; threads and seconds then keep their
  // defaults of 1 and 0.
  if (j.contains("timing")) {
    r.threads = static_cast<unsigned>(Whole(j.at("timing").at("threads"), "threads", 4096));
    r.seconds =
        Real(j.at("timing").at("seconds"), "seconds", [](double v) { return v >= 0 && std::isfinite(v); });
  }
  SampleCounts c = EmptyCounts(r.model);
  const Json& tally = j.at("tally");
  c.total = Count(tally.at("total"), "total");
  c.backscattered = Count(tally.at("backscattered"), "backscattered count");
  c.transmitted = Count(tally.at("transmitted"), "transmitted count");
  c.bseDetected = Count(j.at("backscatterDetector").at("count"), "detector count");
  c.transmittedDetected = Count(j.at("transmittedDetector").at("count"), "detector count");
  for (const DistributionName& name : kDistributions)
    ReadShardDistribution(j.at("distributions").at(name.name), c.*name.member);
  const Json& dose = j.at("depthDose");
  if (!dose.is_array() || dose.size() != r.model.layers.size()) {
    throw SampleError{"its depth-dose curve has other layers"};
  }
  // Every deposit is at most E0 (and rounded by half a unit at most): no more than (E0 + 1) keV an
  // electron can have been deposited, so no sum of shards that pass overflows.
  const double mostUnits = static_cast<double>(c.total) * (energy + 1) * models::DepthDose::kUnitsPerKev;
  // Summed as a double, so that a file full of huge units cannot overflow the sum before it is
  // compared with the bound. For 1024 electrons at 20 keV that bound is 1024 x 21 keV, in units.
  double units = 0.0;
  for (std::size_t l = 0; l < dose.size(); ++l) {
    const Json& bins = dose.at(l).at("units");
    if (!bins.is_array() || bins.size() != static_cast<std::size_t>(models::kDoseBins))
      throw SampleError{"its depth-dose curve has other bins"};
    for (std::size_t b = 0; b < bins.size(); ++b) {
      // The limit lies well below the largest signed value, so the cast from the unsigned number
      // cannot turn negative.
      const auto u = static_cast<std::int64_t>(Whole(bins[b], "depth-dose units", INT64_MAX / 4));
      c.dose.units[l * models::kDoseBins + b] = u;
      units += static_cast<double>(u);
    }
  }
  const auto electrons = static_cast<std::int64_t>(r.electrons);
  // Repeats as conditions what Tally does for each electron: one penetration depth for all, four
  // values for one that left the stack, and a detector count only together with the count of its
  // side.
  const bool adds =
      c.total == electrons && c.backscattered + c.transmitted <= c.total &&
      c.bseDetected <= c.backscattered && c.transmittedDetected <= c.transmitted &&
      Holds(c.penetrationDepth, c.total) && Holds(c.backscatterRadius, c.backscattered) &&
      Holds(c.backscatterEnergy, c.backscattered) && Holds(c.backscatterPolar, c.backscattered) &&
      Holds(c.backscatterAzimuth, c.backscattered) && Holds(c.transmittedRadius, c.transmitted) &&
      Holds(c.transmittedEnergy, c.transmitted) && Holds(c.transmittedPolar, c.transmitted) &&
      Holds(c.transmittedAzimuth, c.transmitted) && units <= mostUnits;
  if (!adds) {
    throw SampleError{"its tallies and distributions do not add up to its " + std::to_string(r.electrons) +
                      " electrons (edited?)"};
  }
  r.counts = std::move(c);
  return r;
}

}  // namespace

// Returns 2 for a command line that is refused, 0 after printing help, and otherwise the exit code
// of Run.
int SampleMain(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
               unsigned cores, const std::atomic<bool>* cancel, ProgressCounter* done,
               const SampleRecords* records) {
  std::optional<SampleRequest> request;
  try {
    request = Parse(arguments, cores, out);
  } catch (const SampleError& e) {
    std::string line = e.message;
    // Messages of the option parser may span lines; the error is kept to a single one.
    std::replace(line.begin(), line.end(), '\n', ' ');
    err << "emcsim sample: " << line << "\n";
    return 2;
  }
  if (!request) return 0;
  // The caller's cancel flag and progress counter are not options, so they are put in after
  // parsing. Either may be null, and both must stay valid until Run returns.
  request->run.cancel = cancel;
  request->run.done = done;
  return Run(*request, out, err, records);
}

// One run without command line, files or output, through the same ModelOf and RunSample as the
// command. The beam is a point, the detectors see everything and the exact walk is used, as these
// are the defaults. Parse's range checks do not apply, so the caller has to keep the values within
// them.
SamplePoint RunSamplePoint(std::vector<models::Layer> layers, double energyKev, double tiltDeg,
                           models::ElasticModel elastic, double cutoffKev, std::uint64_t electrons,
                           std::uint64_t seed, unsigned threads) {
  Settings settings;
  settings.elastic = elastic;
  settings.cutoffKev = cutoffKev;
  RunOptions options;
  options.electrons = electrons;
  options.seed = seed;
  options.threads = threads;
  const SampleResult r =
      RunSample(settings, ModelOf(settings, std::move(layers), energyKev, tiltDeg), options);
  SamplePoint p;
  p.backscatter = FractionOf(r.counts.backscattered, r.counts.total);
  p.transmitted = FractionOf(r.counts.transmitted, r.counts.total);
  p.electrons = r.electrons;
  // The mean from the exact sum; its standard error from the spread over the 1 % bins of E0.
  const Distribution& d = r.counts.backscatterEnergy;
  const DistributionSummary s = Summarise(d);
  // A spread needs two electrons, because n - 1 is a divisor below. With fewer, the energy and its
  // error keep the values a new SamplePoint has.
  if (s.mean && d.Count() > 1) {
    p.meanBackscatterEnergyKev = *s.mean;
    double squares = 0.0;
    for (int i = 0; i < d.bins; ++i) {
      const double centre = d.binsFrom + (i + 0.5) * d.binWidth;
      // Each electron is placed at the middle of its bin, which makes the spread good to about a
      // bin's width. The mean does not suffer from this, as it comes from the exact sum.
      squares += static_cast<double>(d.counts[i]) * (centre - *s.mean) * (centre - *s.mean);
    }
    const double n = static_cast<double>(d.Count());
    // The variance divided by the number of electrons, then the root: 100 electrons whose squares
    // add up to 396 give sqrt(396 / 99 / 100) = 0.2 keV.
    p.meanBackscatterEnergyError = std::sqrt(squares / (n - 1) / n);
  }
  return p;
}

// The key is looked for before it is read, since at() throws when it is missing; any other kind of
// JSON simply gives false.
bool IsSampleRun(const nlohmann::ordered_json& run) {
  return run.is_object() && run.contains("program") && run.at("program") == "sample";
}

// Merges run by run: the first run of every file, then the second, and so on. `files` and `runs`
// go by the same index, there must be at least one file, and each must hold as many runs as the
// first. Returns 0, the exit code of a MergeError, or 1 when the output fails.
int MergeSampleRuns(const std::vector<std::string>& files,
                    std::vector<std::vector<nlohmann::ordered_json>> runs, const std::string& format,
                    bool timing, std::ostream& out, std::ostream& err) {
  const auto name = [&](std::size_t f, std::size_t run) {
    return files[f] + " run " + std::to_string(run + 1);
  };
  std::vector<SampleResult> merged;
  try {
    for (std::size_t run = 0; run < runs.front().size(); ++run) {
      std::vector<FileShard<SampleResult>> shards;
      for (std::size_t f = 0; f < runs.size(); ++f) {
        // Taken out of the input for good, so a file's JSON can be released once its shard has
        // been read.
        Json json = std::move(runs[f][run]);
        try {
          shards.push_back({files[f], ReadShard(json)});
        } catch (const SampleError& e) {
          throw MergeError{"emcsim merge: " + name(f, run) + ": " + e.message};
        } catch (const MergeError& e) {
          throw MergeError{"emcsim merge: " + name(f, run) + ": " + e.message};
        } catch (const Json::exception& e) {
          throw MergeError{"emcsim merge: " + name(f, run) +
                           " is not a run of emcsim sample's JSON output (" + e.what() + ")"};
        } catch (const std::exception& e) {  // an elastic table that cannot be made
          throw MergeError{"emcsim merge: " + name(f, run) + ": " + e.what()};
        }
        // Timing differs from one computer to the next and is left out of the comparison on both
        // sides. Erasing a key that is not there does nothing.
        json.erase("timing");
        // Written again from what was read, the run must come out as it was written: this refuses an
        // edited file and one whose model or bins differ.
        const Json again = RunJson(shards.back().result, false);
        if (again != json) {
          throw MergeError{
              "emcsim merge: " + name(f, run) +
              " does not read back as emcsim wrote it (edited, or from another version of emcsim)"};
        }
        // The first file's shard is the standard for all others. For that file itself this
        // compares equal values and passes.
        const Json first = RunJson(shards.front().result, false);
        // A fast and an exact shard are other electrons; the lanes' widths may differ (the same ones).
        for (const char* key : {"layers", "energy", "tilt", "beamFwhmNm", "physics", "seed", "mode"}) {
          if (first[key] != again[key]) {
            throw MergeError{"emcsim merge: " + name(f, run) + " is not a shard of the run of " +
                             name(0, run) + ": its " + key + " is not the same"};
          }
        }
        // Only the ranges are compared, because the counts and fractions of a detector differ from
        // shard to shard.
        for (const char* key : {"backscatterDetector", "transmittedDetector"}) {
          if (first[key]["polarDeg"] != again[key]["polarDeg"] ||
              first[key]["energyKev"] != again[key]["energyKev"]) {
            throw MergeError{"emcsim merge: " + name(f, run) + " is not a shard of the run of " +
                             name(0, run) + ": its " + key + " is not the same"};
          }
        }
        // Shards cut from runs of different lengths can have the same seed and conditions, yet
        // they are not parts of one run, so the length is compared as well.
        if (shards.front().result.shard->runElectrons != shards.back().result.shard->runElectrons) {
          throw MergeError{"emcsim merge: " + name(f, run) + " is not a shard of the run of " + name(0, run) +
                           ": its electrons of the run are not the same"};
        }
      }
      merged.push_back(
          AddInChunkOrder(std::move(shards), run, err, [](SampleResult& total, const SampleResult& next) {
            AddCounts(total.counts, next.counts);
            total.lanes = std::max(total.lanes, next.lanes);  // either width gives the same electrons
          }));
    }
  } catch (const MergeError& e) {
    err << e.message << "\n";
    return e.exitCode;
  }
  // Anything other than "text" and "csv" gives JSON.
  const OutputFormat f =
      format == "text" ? OutputFormat::Text : (format == "csv" ? OutputFormat::Csv : OutputFormat::JsonRuns);
  // Writing starts once every run has been merged, so a shard that is refused leaves the output
  // stream untouched.
  SampleWriter writer(out, f, timing);
  for (const SampleResult& r : merged) writer.Add(r);
  writer.Finish();
  out.flush();
  if (!out) {
    err << "emcsim: could not write the results to standard output\n";
    return 1;
  }
  return 0;
}

}  // namespace emc::batch
