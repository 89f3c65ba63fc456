#include "batch/merge.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch/output.h"
#include "batch/runs.h"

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

std::string RunName(const std::string& file, std::size_t run) {
  return file + " run " + std::to_string(run + 1);
}

void ReadDistribution(const Json& j, Distribution& d) {
  const std::vector<std::int64_t> counts = j.at("counts").get<std::vector<std::int64_t>>();
  if (counts.size() != static_cast<std::size_t>(d.bins)) throw MergeError{"a distribution has other bins"};
  std::copy(counts.begin(), counts.end(), d.counts.begin());
  const std::vector<std::uint64_t> sum = j.at("sum").get<std::vector<std::uint64_t>>();
  if (sum.size() != 2) throw MergeError{"a distribution's sum is not two numbers"};
  d.sumHigh = sum[0];
  d.sumLow = sum[1];
  d.valuesKept = j.contains("values");
  if (d.valuesKept) d.values = j.at("values").get<std::vector<double>>();
}

// The run that `j` describes, its model built again from its inputs.
RunResult ReadRun(const Json& j) {
  RunResult r;
  const std::string program = j.at("program").get<std::string>();
  if (program != "bulk" && program != "film") throw MergeError{"\"program\" is neither bulk nor film"};
  r.plan.program = program == "bulk" ? models::Program::Bulk : models::Program::Film;
  const Json& m = j.at("material");
  r.plan.material = {m.at("symbol").get<std::string>(), m.at("atomicNumber").get<std::int16_t>(),
                     m.at("atomicWeight").get<double>(), m.at("density").get<double>()};
  const Json& c = j.at("runConditions");
  r.plan.conditions.beamEnergy = c.at("beamEnergy").get<double>();
  if (r.plan.program == models::Program::Bulk) {
    r.plan.conditions.tilt = c.at("tilt").get<double>();
  } else {
    r.plan.conditions.thickness = c.at("thickness").get<double>();
  }
  r.electrons = j.at("electrons").get<std::uint64_t>();
  r.seed = j.at("seed").get<std::uint64_t>();
  if (j.at("chunkSize").get<std::uint64_t>() != kChunkSize) {
    throw MergeError{"its chunks are not of " + std::to_string(kChunkSize) + " electrons"};
  }
  const std::string mode = j.at("mode").get<std::string>();
  if (mode != "exact" && mode != "fast") throw MergeError{"\"mode\" is neither exact nor fast"};
  r.mode = mode == "fast" ? WalkMode::Fast : WalkMode::Exact;
  if (!j.contains("chunks")) throw MergeError{"it is not a shard (a run written without --chunks)"};
  const Json& chunks = j.at("chunks");
  r.shard = ChunkRange{chunks.at("first").get<std::uint64_t>(), chunks.at("count").get<std::uint64_t>(),
                       chunks.at("runElectrons").get<std::uint64_t>()};
  if (j.contains("timing")) {
    r.threads = j.at("timing").at("threads").get<unsigned>();
    r.seconds = j.at("timing").at("seconds").get<double>();
  }
  if (r.plan.program == models::Program::Bulk) {
    const models::BulkModel model = models::BuildBulkModel(r.plan.material, r.plan.conditions.beamEnergy);
    BulkCounts counts = EmptyCounts(model);
    counts.total = j.at("bulkTally").at("total").get<std::int64_t>();
    counts.backscattered = j.at("bulkTally").at("backscattered").get<std::int64_t>();
    counts.energyHistogram = j.at("energyHistogram").get<std::array<std::int64_t, 52>>();
    ReadDistribution(j.at("penetrationDepth"), counts.penetrationDepth);
    ReadDistribution(j.at("backscatterDepth"), counts.backscatterDepth);
    ReadDistribution(j.at("backscatterRadius"), counts.backscatterRadius);
    r.model = model;
    r.counts = std::move(counts);
  } else {
    const models::FilmModel model = models::BuildFilmModel(r.plan.material, r.plan.conditions);
    FilmCounts counts = EmptyCounts(model, r.plan.conditions);
    counts.total = j.at("runTally").at("total").get<std::int64_t>();
    counts.backscattered = j.at("runTally").at("backscattered").get<std::int64_t>();
    counts.transmitted = j.at("runTally").at("transmitted").get<std::int64_t>();
    counts.radiusHistogram = j.at("radiusHistogram").get<std::array<std::int64_t, 101>>();
    ReadDistribution(j.at("transmittedEnergy"), counts.transmittedEnergy);
    ReadDistribution(j.at("transmittedAngle"), counts.transmittedAngle);
    ReadDistribution(j.at("backscatteredEnergy"), counts.backscatteredEnergy);
    r.model = model;
    r.counts = std::move(counts);
  }
  return r;
}

std::vector<Json> ReadFile(const std::string& file) {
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

std::string ChunkText(std::uint64_t first, std::uint64_t end) {
  return end == first + 1 ? "chunk " + std::to_string(first)
                          : "chunks " + std::to_string(first) + " to " + std::to_string(end - 1);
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
