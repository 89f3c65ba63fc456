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
#include "batch/sample.h"
#include "batch/shard_merge.h"
#include "models/random.h"

namespace emc::batch {
namespace {

using Json = nlohmann::ordered_json;

using Shard = FileShard<RunResult>;

std::string RunName(const std::string& file, std::size_t run) {
  return file + " run " + std::to_string(run + 1);
}

template <std::size_t N>
std::array<std::int64_t, N> Counts(const Json& j, const char* what) {
  if (!j.is_array() || j.size() != N) throw MergeError{std::string("its ") + what + " has other bins"};
  std::array<std::int64_t, N> counts{};
  for (std::size_t i = 0; i < N; ++i) counts[i] = Count(j[i], what);
  return counts;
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
    ReadShardDistribution(j.at("penetrationDepth"), counts.penetrationDepth);
    ReadShardDistribution(j.at("backscatterDepth"), counts.backscatterDepth);
    ReadShardDistribution(j.at("backscatterRadius"), counts.backscatterRadius);
    r.model = model;
    r.counts = std::move(counts);
  } else {
    const models::FilmModel model = models::BuildFilmModel(r.plan.material, r.plan.conditions);
    FilmCounts counts = EmptyCounts(model, r.plan.conditions);
    counts.total = Count(j.at("runTally").at("total"), "total");
    counts.backscattered = Count(j.at("runTally").at("backscattered"), "backscattered count");
    counts.transmitted = Count(j.at("runTally").at("transmitted"), "transmitted count");
    counts.radiusHistogram = Counts<101>(j.at("radiusHistogram"), "radiusHistogram");
    ReadShardDistribution(j.at("transmittedEnergy"), counts.transmittedEnergy);
    ReadShardDistribution(j.at("transmittedAngle"), counts.transmittedAngle);
    ReadShardDistribution(j.at("backscatteredEnergy"), counts.backscatteredEnergy);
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
  return AddInChunkOrder(std::move(shards), run, err, [](RunResult& total, const RunResult& next) {
    std::visit([&next](auto& into) { AddCounts(into, std::get<std::decay_t<decltype(into)>>(next.counts)); },
               total.counts);
    // Shards walked at different widths hold the same electrons; the merge names the widest.
    total.lanes = std::max(total.lanes, next.lanes);
  });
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
    if (runs > 0 && IsSampleRun(files.front().front())) {
      const char* format =
          request.format == Format::Text ? "text" : (request.format == Format::Csv ? "csv" : "json");
      return MergeSampleRuns(request.files, std::move(files), format, request.timing, out, err);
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
