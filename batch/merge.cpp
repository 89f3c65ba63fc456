#include "batch/merge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch/output.h"
#include "batch/runs.h"
#include "models/random.h"

namespace emc::batch {
namespace {

using Json = nlohmann::ordered_json;

// An input refused: the line to print and the exit code.
struct MergeError {
  std::string message;
  int exitCode = 2;
};

struct Shard {
  std::string file;
  RunResult result;
};

std::string ChunkText(std::uint64_t first, std::uint64_t end) {
  return end == first + 1 ? "chunk " + std::to_string(first)
                          : "chunks " + std::to_string(first) + " to " + std::to_string(end - 1);
}

std::string RunName(const std::string& file, std::size_t run) {
  return file + " run " + std::to_string(run + 1);
}

// The most electrons a run may have (as emcsim's --electrons allows); every count of a shard that
// passed the checks below is at most this, so no sum of shards overflows.
constexpr std::uint64_t kMostElectrons = 1000000000000000ULL;

// The whole number `j` from 0 to `highest`. A fraction, a sign or a text is refused before any
// conversion (a large float converted to an integer is undefined behaviour).
std::uint64_t Whole(const Json& j, const char* what, std::uint64_t highest = UINT64_MAX) {
  if (!j.is_number_unsigned() || j.get<std::uint64_t>() > highest) {
    throw MergeError{std::string("its ") + what + " is not a whole number from 0 to " +
                     std::to_string(highest)};
  }
  return j.get<std::uint64_t>();
}

// A count of electrons: a whole number from 0 to the most electrons of a run.
std::int64_t Count(const Json& j, const char* what) {
  return static_cast<std::int64_t>(Whole(j, what, kMostElectrons));
}

// A finite number for which `valid` holds.
double Real(const Json& j, const char* what, bool (*valid)(double)) {
  if (!j.is_number() || !valid(j.get<double>()))
    throw MergeError{std::string("its ") + what + " is out of range"};
  return j.get<double>();
}

template <std::size_t N>
std::array<std::int64_t, N> Counts(const Json& j, const char* what) {
  if (!j.is_array() || j.size() != N) throw MergeError{std::string("its ") + what + " has other bins"};
  std::array<std::int64_t, N> counts{};
  for (std::size_t i = 0; i < N; ++i) counts[i] = Count(j[i], what);
  return counts;
}

void ReadDistribution(const Json& j, Distribution& d) {
  const Json& counts = j.at("counts");
  if (!counts.is_array() || counts.size() != static_cast<std::size_t>(d.bins))
    throw MergeError{"a distribution has other bins"};
  for (int i = 0; i < d.bins; ++i) d.counts[i] = Count(counts[i], "distribution counts");
  const Json& sum = j.at("sum");
  if (!sum.is_array() || sum.size() != 2) throw MergeError{"a distribution's sum is not two numbers"};
  d.sumHigh = Whole(sum[0], "distribution sum");
  d.sumLow = Whole(sum[1], "distribution sum");
  d.valuesKept = j.contains("values");
  if (d.valuesKept) {
    const Json& values = j.at("values");
    if (!values.is_array() || values.size() > kValueLimit)
      throw MergeError{"a distribution's values are not a list"};
    d.values.reserve(values.size());
    for (const Json& v : values)
      d.values.push_back(Real(v, "distribution values", [](double x) { return x >= 0.0; }));
  }
}

// The run that `j` describes, its model built again from its inputs.
RunResult ReadRun(const Json& j) {
  RunResult r;
  const std::string program = j.at("program").get<std::string>();
  if (program != "bulk" && program != "film") throw MergeError{"\"program\" is neither bulk nor film"};
  r.plan.program = program == "bulk" ? models::Program::Bulk : models::Program::Film;
  // The inputs in the ranges emcsim runs, so that the models are built only from inputs it accepts.
  const Json& m = j.at("material");
  r.plan.material = {
      m.at("symbol").get<std::string>(),
      static_cast<std::int16_t>(Whole(m.at("atomicNumber"), "atomicNumber", 32767)),
      Real(m.at("atomicWeight"), "atomicWeight", [](double v) { return v >= 1.0 && std::isfinite(v); }),
      Real(m.at("density"), "density", [](double v) { return v > 0.0 && std::isfinite(v); })};
  if (r.plan.material.atomicNumber < 1) throw MergeError{"its atomicNumber is not from 1 to 32767"};
  const Json& c = j.at("runConditions");
  const bool bulk = r.plan.program == models::Program::Bulk;
  r.plan.conditions.beamEnergy = Real(
      c.at("beamEnergy"), "beamEnergy",
      bulk ? +[](double v) { return v > 0.0 && v <= 40.0; }
           : +[](double v) { return v > 0.0 && std::isfinite(v); });
  if (bulk) {
    r.plan.conditions.tilt = Real(c.at("tilt"), "tilt", [](double v) { return v >= 0.0 && v <= 90.0; });
  } else {
    r.plan.conditions.thickness =
        Real(c.at("thickness"), "thickness", [](double v) { return v > 0.0 && std::isfinite(v); });
  }
  r.electrons = Whole(j.at("electrons"), "electrons", kMostElectrons);
  r.seed = Whole(j.at("seed"), "seed");
  // Shards whose chunks were seeded another way (or written before chunk seeds were mixed) hold
  // electrons of another run, however equal their inputs.
  if (!j.contains("seedScheme") || j.at("seedScheme") != models::kSeedScheme) {
    throw MergeError{"its chunks were seeded by another scheme than \"" + std::string(models::kSeedScheme) +
                     "\" (written by another version of emcsim)"};
  }
  if (Whole(j.at("chunkSize"), "chunkSize") != kChunkSize) {
    throw MergeError{"its chunks are not of " + std::to_string(kChunkSize) + " electrons"};
  }
  const std::string mode = j.at("mode").get<std::string>();
  if (mode != "exact" && mode != "fast") throw MergeError{"\"mode\" is neither exact nor fast"};
  r.mode = mode == "fast" ? WalkMode::Fast : WalkMode::Exact;
  if (r.mode == WalkMode::Fast && j.contains("lanes")) {
    r.lanes = j.at("lanes").get<int>();
    if (r.lanes != 4 && r.lanes != 8) throw MergeError{"\"lanes\" is neither 4 nor 8"};
  }
  if (!j.contains("chunks")) throw MergeError{"it is not a shard (a run written without --chunks)"};
  const Json& chunks = j.at("chunks");
  r.shard = ChunkRange{Whole(chunks.at("first"), "first chunk"), Whole(chunks.at("count"), "chunk count"),
                       Whole(chunks.at("runElectrons"), "runElectrons", kMostElectrons)};
  if (j.contains("timing")) {
    r.threads = static_cast<unsigned>(Whole(j.at("timing").at("threads"), "threads", 4096));
    r.seconds =
        Real(j.at("timing").at("seconds"), "seconds", [](double v) { return v >= 0.0 && std::isfinite(v); });
  }
  if (r.plan.program == models::Program::Bulk) {
    const models::BulkModel model = models::BuildBulkModel(r.plan.material, r.plan.conditions.beamEnergy);
    BulkCounts counts = EmptyCounts(model);
    counts.total = Count(j.at("bulkTally").at("total"), "total");
    counts.backscattered = Count(j.at("bulkTally").at("backscattered"), "backscattered count");
    counts.energyHistogram = Counts<52>(j.at("energyHistogram"), "energyHistogram");
    ReadDistribution(j.at("penetrationDepth"), counts.penetrationDepth);
    ReadDistribution(j.at("backscatterDepth"), counts.backscatterDepth);
    ReadDistribution(j.at("backscatterRadius"), counts.backscatterRadius);
    r.model = model;
    r.counts = std::move(counts);
  } else {
    const models::FilmModel model = models::BuildFilmModel(r.plan.material, r.plan.conditions);
    FilmCounts counts = EmptyCounts(model, r.plan.conditions);
    counts.total = Count(j.at("runTally").at("total"), "total");
    counts.backscattered = Count(j.at("runTally").at("backscattered"), "backscattered count");
    counts.transmitted = Count(j.at("runTally").at("transmitted"), "transmitted count");
    counts.radiusHistogram = Counts<101>(j.at("radiusHistogram"), "radiusHistogram");
    ReadDistribution(j.at("transmittedEnergy"), counts.transmittedEnergy);
    ReadDistribution(j.at("transmittedAngle"), counts.transmittedAngle);
    ReadDistribution(j.at("backscatteredEnergy"), counts.backscatteredEnergy);
    r.model = model;
    r.counts = std::move(counts);
  }
  return r;
}

std::vector<Json> ReadFile(const std::string& file) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec))
    throw MergeError{"emcsim merge: could not read " + file + ": it is a folder", 1};
  std::ifstream in(file, std::ios::binary);
  if (!in) throw MergeError{"emcsim merge: could not read " + file, 1};
  std::ostringstream text;
  text << in.rdbuf();
  Json root;
  try {
    root = Json::parse(text.str());
  } catch (const Json::exception&) {
    throw MergeError{"emcsim merge: " + file + " is not JSON (emcsim --format json writes the shards)"};
  }
  if (!root.is_object() || !root.contains("runs") || !root.at("runs").is_array()) {
    throw MergeError{"emcsim merge: " + file + " is not emcsim's JSON output (no \"runs\" list)"};
  }
  return root.at("runs").get<std::vector<Json>>();
}

std::int64_t Sum(const std::span<const std::int64_t> counts) {
  std::int64_t sum = 0;
  for (const std::int64_t n : counts) sum += n;  // each at most 10^15 and at most 101 of them
  return sum;
}

// Whether the sum of a distribution could be that of its count of values, each summed at most at
// 2^62 units: sum <= count * 2^62, in 128 bits.
bool SumFits(const Distribution& d) {
  const auto n = static_cast<std::uint64_t>(d.Count());
  const std::uint64_t high = n >> 2;
  const std::uint64_t low = (n & 3) << 62;
  return d.sumHigh < high || (d.sumHigh == high && d.sumLow <= low);
}

bool Holds(const Distribution& d, std::int64_t count) {
  return d.Count() == count && SumFits(d) &&
         (!d.valuesKept || d.values.size() == static_cast<std::size_t>(count));
}

// What in a shard does not add up: its chunk range against the run's electrons, its electrons against
// its chunks and its tallies, the tallies against each other and against the distributions. Empty
// when everything does. Every count is at most 10^15 here, so nothing overflows.
std::string Inconsistency(const RunResult& r) {
  const ChunkRange& range = *r.shard;
  const std::uint64_t chunks = ChunkCount(range.runElectrons);
  if (range.runElectrons == 0 || range.first >= chunks || range.count == 0 ||
      range.count > chunks - range.first) {
    return "its chunks (first " + std::to_string(range.first) + ", count " + std::to_string(range.count) +
           ") are not within the run's " + std::to_string(chunks) + " chunks of " +
           std::to_string(range.runElectrons) + " electrons";
  }
  const std::uint64_t end = range.first + range.count;
  const std::uint64_t held = std::min(range.runElectrons, end * kChunkSize) - range.first * kChunkSize;
  if (r.electrons != held) {
    return "its electrons (" + std::to_string(r.electrons) + ") are not the " + std::to_string(held) +
           " electrons of its " + ChunkText(range.first, end);
  }
  const auto electrons = static_cast<std::int64_t>(r.electrons);
  bool adds = true;
  if (r.plan.program == models::Program::Bulk) {
    const BulkCounts& c = std::get<BulkCounts>(r.counts);
    adds = c.total == electrons && c.backscattered <= c.total && Sum(c.energyHistogram) == c.backscattered &&
           Holds(c.penetrationDepth, c.total) && Holds(c.backscatterDepth, c.backscattered) &&
           Holds(c.backscatterRadius, c.backscattered);
  } else {
    const FilmCounts& c = std::get<FilmCounts>(r.counts);
    adds = c.total == electrons && c.backscattered + c.transmitted <= c.total &&
           Sum(c.radiusHistogram) == c.transmitted && Holds(c.transmittedEnergy, c.transmitted) &&
           Holds(c.transmittedAngle, c.transmitted) && Holds(c.backscatteredEnergy, c.backscattered);
  }
  if (!adds)
    return "its tallies and distributions do not add up to its " + std::to_string(r.electrons) + " electrons";
  return "";
}

Shard ReadShard(const std::string& file, std::size_t run, Json json) {
  Shard shard;
  shard.file = file;
  try {
    shard.result = ReadRun(json);
    json.erase("timing");
  } catch (const MergeError& e) {
    throw MergeError{"emcsim merge: " + RunName(file, run) + ": " + e.message};
  } catch (const Json::exception& e) {
    throw MergeError{"emcsim merge: " + RunName(file, run) + " is not a run of emcsim's JSON output (" +
                     e.what() + ")"};
  }
  // Written again from what was read, the run must come out as it was written: this refuses an edited
  // file, and one from another version of emcsim whose model or bins differ.
  if (RunJson(shard.result, false) != json) {
    throw MergeError{"emcsim merge: " + RunName(file, run) +
                     " does not read back as emcsim wrote it (edited, or from another version of emcsim)"};
  }
  if (const std::string fault = Inconsistency(shard.result); !fault.empty()) {
    throw MergeError{"emcsim merge: " + RunName(file, run) + ": " + fault + " (edited?)"};
  }
  return shard;
}

// The first of the inputs that must be the same in every shard of a run on which `a` and `b` differ,
// or an empty string.
std::string Difference(const RunResult& a, const RunResult& b) {
  const models::Material& ma = a.plan.material;
  const models::Material& mb = b.plan.material;
  if (a.plan.program != b.plan.program) return "program";
  if (ma.symbol != mb.symbol || ma.atomicNumber != mb.atomicNumber || ma.atomicWeight != mb.atomicWeight ||
      ma.density != mb.density) {
    return "material";
  }
  if (a.plan.conditions.beamEnergy != b.plan.conditions.beamEnergy ||
      a.plan.conditions.tilt != b.plan.conditions.tilt ||
      a.plan.conditions.thickness != b.plan.conditions.thickness) {
    return "runConditions";
  }
  if (a.seed != b.seed) return "seed";
  if (a.mode != b.mode) return "mode";
  if (a.shard->runElectrons != b.shard->runElectrons) return "electrons of the run";
  return "";
}

// Adds the shards of one run (already checked to be of the same run), in chunk order.
RunResult MergeRun(std::vector<Shard> shards, std::size_t run, std::ostream& err) {
  std::sort(shards.begin(), shards.end(),
            [](const Shard& a, const Shard& b) { return a.result.shard->first < b.result.shard->first; });
  RunResult total = shards.front().result;
  std::uint64_t end = total.shard->first + total.shard->count;
  for (std::size_t i = 1; i < shards.size(); ++i) {
    const RunResult& next = shards[i].result;
    if (next.shard->first < end) {
      throw MergeError{"emcsim merge: " + shards[i - 1].file + " and " + shards[i].file + " both hold " +
                       ChunkText(next.shard->first, std::min(end, next.shard->first + next.shard->count)) +
                       " of run " + std::to_string(run + 1)};
    }
    if (next.shard->first > end) {
      throw MergeError{"emcsim merge: no shard holds " + ChunkText(end, next.shard->first) + " of run " +
                       std::to_string(run + 1) + " (between " + shards[i - 1].file + " and " +
                       shards[i].file + ")"};
    }
    std::visit([&next](auto& into) { AddCounts(into, std::get<std::decay_t<decltype(into)>>(next.counts)); },
               total.counts);
    total.electrons += next.electrons;
    total.seconds += next.seconds;
    total.threads = std::max(total.threads, next.threads);
    // Shards walked at different widths hold the same electrons; the merge names the widest.
    total.lanes = std::max(total.lanes, next.lanes);
    end = next.shard->first + next.shard->count;
  }
  total.shard->count = end - total.shard->first;
  const std::uint64_t chunks = ChunkCount(total.shard->runElectrons);
  if (total.shard->first == 0 && end == chunks) {
    total.shard.reset();
  } else {
    err << "emcsim merge: the shards hold " << ChunkText(total.shard->first, end) << " of the " << chunks
        << " chunks of run " << run + 1 << ": the result is a shard too\n";
  }
  return total;
}

}  // namespace

int MergeMain(const MergeRequest& request, std::ostream& out, std::ostream& err) {
  try {
    // Every file read and checked before a byte is written.
    std::vector<std::vector<Json>> files;
    for (const std::string& file : request.files) files.push_back(ReadFile(file));
    const std::size_t runs = files.front().size();
    for (std::size_t f = 1; f < files.size(); ++f) {
      if (files[f].size() != runs) {
        throw MergeError{"emcsim merge: " + request.files[f] + " holds " + std::to_string(files[f].size()) +
                         " runs and " + request.files[0] + " " + std::to_string(runs) +
                         ": they are not shards of the same runs"};
      }
    }
    std::vector<RunResult> merged;
    for (std::size_t run = 0; run < runs; ++run) {
      std::vector<Shard> shards;
      for (std::size_t f = 0; f < files.size(); ++f) {
        shards.push_back(ReadShard(request.files[f], run, std::move(files[f][run])));
        const std::string differs = Difference(shards.front().result, shards.back().result);
        if (!differs.empty()) {
          throw MergeError{"emcsim merge: " + RunName(request.files[f], run) +
                           " is not a shard of the run of " + RunName(request.files[0], run) + ": its " +
                           differs + " is not the same"};
        }
      }
      merged.push_back(MergeRun(std::move(shards), run, err));
    }
    WriteResults(out, merged, request.format, request.timing);
    out.flush();
    if (!out) {
      err << "emcsim: could not write the results to standard output\n";
      return 1;
    }
    return 0;
  } catch (const MergeError& e) {
    err << e.message << "\n";
    return e.exitCode;
  }
}

}  // namespace emc::batch
