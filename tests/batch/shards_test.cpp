// emcsim's precision targets, chunk ranges and merge: a precision stop is the first chunk boundary in
// chunk order that meets the target, for every thread count; shards merged are the whole run to the
// byte; overlapping, gapped and mismatched shards are refused.
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch/output.h"
#include "batch/process_support.h"
#include "batch/runs.h"

namespace emc::batch {
namespace {

namespace fs = std::filesystem;
using testing::FreshFolder;
using testing::Process;
using testing::ReadText;
using testing::RunEmcsim;

RunPlan Plan(models::Program program, const models::Material& material, double e0, double second) {
  RunPlan plan;
  plan.program = program;
  plan.material = material;
  plan.conditions = {e0, program == models::Program::Bulk ? second : 0,
                     program == models::Program::Film ? second : 0};
  return plan;
}

const models::Material kCopper{"CU", 29, 63.55, 8.96};

struct PrecisionCase {
  const char* name;
  RunPlan plan;
  double target;
  WalkMode mode = WalkMode::Exact;
};

class PrecisionStop : public ::testing::TestWithParam<PrecisionCase> {};

TEST_P(PrecisionStop, IsTheFirstChunkBoundaryInChunkOrderThatMeetsTheTargetForEveryThreadCount) {
  const PrecisionCase& c = GetParam();
  RunOptions options;
  options.electrons = 100 * kChunkSize;
  options.seed = 11;
  options.precision = c.target;
  options.mode = c.mode;
  options.threads = 1;
  const RunResult one = RunElectrons(c.plan, options);
  options.threads = 15;
  const RunResult many = RunElectrons(c.plan, options);
  EXPECT_EQ(RunJson(one, false).dump(), RunJson(many, false).dump());

  ASSERT_TRUE(one.precision.has_value());
  EXPECT_LE(one.precision->reached, c.target);
  EXPECT_EQ(one.precision->electrons, one.electrons);
  EXPECT_EQ(one.electrons % kChunkSize, 0u);

  // The same chunks added one at a time, in order, on this thread: the first boundary at which the
  // relative error is at most the target is where the run stopped, with the same counts.
  std::variant<BulkCounts, FilmCounts> serial;
  std::uint64_t chunks = 0;
  const std::uint64_t all = ChunkCount(options.electrons);
  for (double relative = INFINITY; relative > c.target && chunks < all; ++chunks) {
    if (c.plan.program == models::Program::Bulk) {
      const models::BulkModel model = models::BuildBulkModel(c.plan.material, c.plan.conditions.beamEnergy);
      BulkCounts next = RunBulkChunks(model, c.plan.conditions.tilt, options.electrons, options.seed, chunks,
                                      chunks + 1, c.mode);
      if (chunks > 0) AddCounts(next, std::get<BulkCounts>(serial));
      serial = next;
    } else {
      const models::FilmModel model = models::BuildFilmModel(c.plan.material, c.plan.conditions);
      FilmCounts next = RunFilmChunks(model, c.plan.conditions, options.electrons, options.seed, chunks,
                                      chunks + 1, c.mode);
      if (chunks > 0) AddCounts(next, std::get<FilmCounts>(serial));
      serial = next;
    }
    relative = RelativeError(MainFigure(serial));
  }
  EXPECT_GT(chunks, 1u) << "a target met by the first chunk shows nothing";
  EXPECT_EQ(one.electrons, chunks * kChunkSize);
  EXPECT_EQ(MainFigure(one.counts).value, MainFigure(serial).value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrecisionStop,
    ::testing::Values(
        PrecisionCase{"bulk", Plan(models::Program::Bulk, kCopper, 20, 0), 0.02},
        PrecisionCase{"film", Plan(models::Program::Film, kCopper, 20, 3000), 0.01},
        PrecisionCase{"bulkFast", Plan(models::Program::Bulk, kCopper, 20, 0), 0.02, WalkMode::Fast},
        PrecisionCase{"filmFast", Plan(models::Program::Film, kCopper, 20, 3000), 0.01, WalkMode::Fast}),
    [](const ::testing::TestParamInfo<PrecisionCase>& p) { return p.param.name; });

TEST(PrecisionStop, AtTheElectronLimitTheOutputSaysTheTargetWasNotReached) {
  const Process p = RunEmcsim(
      "bulk --element CU --energy 20 --precision 0.001 --electrons 3000 --seed 4 --format json --no-timing");
  ASSERT_EQ(p.exitCode, 0) << p.err;
  const nlohmann::json precision = nlohmann::json::parse(p.out).at("runs").at(0).at("precision");
  EXPECT_EQ(precision.at("target"), 0.001);
  EXPECT_EQ(precision.at("electrons"), 3000);
  EXPECT_GT(precision.at("reached").get<double>(), 0.001);
  const Process text = RunEmcsim("bulk --element CU --energy 20 --precision 0.001 --electrons 3000 --seed 4");
  EXPECT_NE(text.out.find("precision: target 0.001, reached 0.0"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("not reached"), std::string::npos) << text.out;
}

// A run stopped from another thread ends at a chunk boundary with exactly the chunks before it: its
// tallies are those of a whole run of that many electrons, for either walk.
TEST(Cancel, StopsARunAtAChunkBoundaryWithTheWholeRunOfItsChunksBefore) {
  for (const WalkMode mode : {WalkMode::Exact, WalkMode::Fast}) {
    // A stop keeps the whole chunks before the first one it cut. On a loaded machine the thread of
    // chunk 0 may still be inside it when 20 chunks are done elsewhere, so the kept prefix can be
    // empty: try again a few times until a stop keeps at least one chunk, and check every attempt.
    bool keptAChunk = false;
    for (int attempt = 0; attempt < 5 && !keptAChunk; ++attempt) {
      std::atomic<bool> cancel{false};
      ProgressCounter done{0};
      RunOptions options;
      options.electrons = 2000 * kChunkSize;
      options.seed = 3;
      options.threads = 4;
      options.mode = mode;
      options.done = &done;
      options.cancel = &cancel;
      std::thread stopper([&] {
        while (done.load() < 20 * kChunkSize) std::this_thread::yield();
        cancel = true;
      });
      const RunPlan plan = Plan(models::Program::Bulk, kCopper, 20, 0);
      const RunResult stopped = RunElectrons(plan, options);
      stopper.join();
      EXPECT_LT(stopped.electrons, options.electrons / 2);
      EXPECT_EQ(stopped.electrons % kChunkSize, 0u);
      EXPECT_EQ(stopped.GetBulkCounts().total, static_cast<std::int64_t>(stopped.electrons));
      const RunResult prefix = RunElectrons(plan, stopped.electrons, 3, 1, nullptr, mode);
      EXPECT_EQ(RunJson(stopped, false).dump(), RunJson(prefix, false).dump());
      keptAChunk = stopped.electrons >= kChunkSize;
    }
    EXPECT_TRUE(keptAChunk) << "no stop in five kept a whole chunk";
  }
}

// Lead at 3 MeV in a 1 cm film: a chunk takes seconds. A stop during the first chunk ends the run after
// the electron under way, and the cut chunk is left out.
TEST(Cancel, StopsAFilmChunkAfterTheElectronUnderWayAndLeavesItOut) {
  std::atomic<bool> cancel{false};
  RunOptions options;
  options.electrons = 2 * kChunkSize;
  options.seed = 1;
  options.threads = 1;
  options.cancel = &cancel;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  const models::Material lead{"PB", 82, 207.2, 11.34};
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = RunElectrons(Plan(models::Program::Film, lead, 3000, 1e8), options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  stopper.join();
  // The whole chunk takes about 10 s on a fast machine; an electron about 10 ms.
  EXPECT_LT(took.count(), 5.0);
  EXPECT_EQ(r.electrons, 0u);
  EXPECT_EQ(r.GetFilmCounts().total, 0);
}

TEST(Cancel, AFlagSetBeforeTheRunRunsNoElectron) {
  const std::atomic<bool> cancel{true};
  RunOptions options;
  options.electrons = 10 * kChunkSize;
  options.threads = 3;
  options.cancel = &cancel;
  const RunResult r = RunElectrons(Plan(models::Program::Film, kCopper, 20, 1000), options);
  EXPECT_EQ(r.electrons, 0u);
  EXPECT_EQ(r.GetFilmCounts().total, 0);
}

// Writes `arguments` --format json into `file` in `folder`.
void Write(const fs::path& folder, const std::string& file, const std::string& arguments) {
  const Process p = RunEmcsim(arguments + " --format json");
  ASSERT_EQ(p.exitCode, 0) << arguments << ": " << p.err;
  std::ofstream(folder / file) << p.out;
}

const std::string kBulkSweep = "bulk --element CU,AU --energy 15 --electrons 7068 --seed 9";  // 7 chunks
const std::string kFilm = "film --element AU --energy 100 --thickness 500 --electrons 7068 --seed 9";

TEST(Merge, ThreeShardsAreTheWholeRunByteForByte) {
  const fs::path folder = FreshFolder("emcsim-merge");
  for (const std::string& run : {kBulkSweep, kFilm, kFilm + " --fast"}) {
    Write(folder, "whole.json", run + " --no-timing");
    Write(folder, "a.json", run + " --chunks 0:2 --threads 1");
    Write(folder, "b.json", run + " --chunks 2:3 --threads 3");
    Write(folder, "c.json", run + " --chunks 5:2");
    const std::string files = " " + (folder / "c.json").string() + " " + (folder / "a.json").string() + " " +
                              (folder / "b.json").string();
    const Process merged = RunEmcsim("merge --no-timing" + files);
    ASSERT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_TRUE(merged.err.empty()) << merged.err;
    EXPECT_EQ(merged.out, ReadText(folder / "whole.json")) << run;
    // With timing, the merged run adds the shards' seconds.
    const Process timed = RunEmcsim("merge" + files);
    EXPECT_GT(nlohmann::json::parse(timed.out).at("runs").at(0).at("timing").at("seconds").get<double>(),
              0.0);
  }
}

TEST(Merge, ShardsOfAStretchOfTheRunMergeIntoAShardThatMergesOn) {
  const fs::path folder = FreshFolder("emcsim-merge");
  Write(folder, "whole.json", kFilm + " --no-timing");
  Write(folder, "a.json", kFilm + " --chunks 0:2");
  Write(folder, "b.json", kFilm + " --chunks 2:3");
  Write(folder, "c.json", kFilm + " --chunks 5:2");
  const Process head =
      RunEmcsim("merge " + (folder / "a.json").string() + " " + (folder / "b.json").string());
  ASSERT_EQ(head.exitCode, 0) << head.err;
  EXPECT_NE(head.err.find("chunks 0 to 4 of the 7 chunks of run 1: the result is a shard too"),
            std::string::npos)
      << head.err;
  std::ofstream(folder / "ab.json") << head.out;
  const Process all =
      RunEmcsim("merge --no-timing " + (folder / "ab.json").string() + " " + (folder / "c.json").string());
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out, ReadText(folder / "whole.json"));
}

struct RefusalCase {
  const char* name;
  const char* files;  // names in the folder of the fixture below
  int exitCode;
  const char* names;  // what the one line must say
};

class MergeRefuses : public ::testing::TestWithParam<RefusalCase> {
 protected:
  // Shards a (chunks 0-1), b (2-4) and c (5-6) of one film run, and others that do not fit with them.
  static void SetUpTestSuite() {
    folder_ = FreshFolder("emcsim-merge-refusals");
    Write(folder_, "a.json", kFilm + " --chunks 0:2");
    Write(folder_, "c.json", kFilm + " --chunks 5:2");
    Write(folder_, "overlap.json", kFilm + " --chunks 1:3");
    Write(folder_, "seed.json",
          "film --element AU --energy 100 --thickness 500 --electrons 7068 --seed 8 --chunks 2:3");
    Write(folder_, "electrons.json",
          "film --element AU --energy 100 --thickness 500 --electrons 9000 --seed 9 --chunks 2:3");
    Write(folder_, "bulk.json", "bulk --element AU --energy 20 --electrons 7068 --seed 9 --chunks 2:3");
    Write(folder_, "sweep.json",
          "film --element AU,CU --energy 100 --thickness 500 --electrons 7068 --seed 9 --chunks 2:3");
    Write(folder_, "whole.json", kFilm);
    std::string edited = ReadText(folder_ / "a.json");
    edited.insert(edited.find("\"transmitted\": ") + 15, "1");  // a count changed by hand
    std::ofstream(folder_ / "edited.json") << edited;
    std::ofstream(folder_ / "text.json") << "emcsim film: AU\n";
    // A shard whose chunks were seeded another way, and one written before the scheme was named.
    const std::string c = ReadText(folder_ / "c.json");
    const std::string scheme = "\"seedScheme\": \"splitmix64\",";
    ASSERT_NE(c.find(scheme), std::string::npos);
    std::string other = c;
    other.replace(other.find(scheme), scheme.size(), "\"seedScheme\": \"seed + k\",");
    std::ofstream(folder_ / "scheme.json") << other;
    std::string old = c;
    old.erase(old.find(scheme), scheme.size());
    std::ofstream(folder_ / "old.json") << old;
    // Edits that read back as written but do not add up: the electrons, and a chunk count that wraps
    // the range.
    Edit("a.json", "\"electrons\": 2048", "\"electrons\": 9999", "electrons.edited.json");
    Edit("c.json", "\"count\": 2", "\"count\": 18446744073709551615", "count.edited.json");
    Edit("c.json", "\"first\": 5", "\"first\": 6", "first.edited.json");
    Edit("a.json", "\"electrons\": 2048", "\"electrons\": 2048.5", "fraction.edited.json");
    Edit("a.json", "\"total\": 2048", "\"total\": 1e300", "float.edited.json");
  }
  // Writes shard `from` with its first `text` replaced by `by` as `to`.
  static void Edit(const char* from, const std::string& text, const std::string& by, const char* to) {
    std::string json = ReadText(folder_ / from);
    const std::size_t at = json.find(text);
    ASSERT_NE(at, std::string::npos) << text;
    json.replace(at, text.size(), by);
    std::ofstream(folder_ / to) << json;
  }
  static fs::path folder_;
};
fs::path MergeRefuses::folder_;

TEST_P(MergeRefuses, WithOneLineNamingTheFault) {
  std::string arguments = "merge";
  std::istringstream names(GetParam().files);
  for (std::string name; names >> name;) arguments += " " + (folder_ / name).string();
  const Process p = RunEmcsim(arguments);
  EXPECT_EQ(p.exitCode, GetParam().exitCode) << p.err;
  EXPECT_TRUE(p.out.empty()) << p.out.substr(0, 200);
  ASSERT_FALSE(p.err.empty());
  EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;
  EXPECT_NE(p.err.find(GetParam().names), std::string::npos) << p.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRefuses,
    ::testing::Values(
        RefusalCase{"Overlap", "a.json overlap.json", 2, "both hold chunk 1 of run 1"},
        RefusalCase{"Gap", "c.json a.json", 2, "no shard holds chunks 2 to 4 of run 1"},
        RefusalCase{"Twice", "a.json a.json", 2, "both hold chunks 0 to 1"},
        RefusalCase{"OtherSeed", "a.json seed.json", 2, "its seed is not the same"},
        RefusalCase{"OtherElectrons", "a.json electrons.json", 2, "its electrons of the run is not the same"},
        RefusalCase{"OtherProgram", "a.json bulk.json", 2, "its program is not the same"},
        RefusalCase{"OtherSweep", "a.json sweep.json", 2, "holds 2 runs"},
        RefusalCase{"WholeRun", "a.json whole.json", 2, "not a shard"},
        RefusalCase{"Edited", "a.json edited.json", 2, "does not read back as emcsim wrote it"},
        RefusalCase{"OtherSeedScheme", "a.json scheme.json", 2, "seeded by another scheme"},
        RefusalCase{"NoSeedScheme", "a.json old.json", 2, "seeded by another scheme"},
        RefusalCase{"EditedElectrons", "electrons.edited.json c.json", 2,
                    "its electrons (9999) are not the 2048 electrons of its chunks 0 to 1"},
        RefusalCase{"WrappingCount", "a.json count.edited.json", 2,
                    "its chunks (first 5, count 18446744073709551615) are not within the run's 7 chunks"},
        RefusalCase{"EditedFirstChunk", "a.json first.edited.json", 2, "its chunks (first 6, count 2)"},
        RefusalCase{"FractionalElectrons", "fraction.edited.json c.json", 2,
                    "its electrons is not a whole number"},
        RefusalCase{"FloatCount", "float.edited.json c.json", 2, "its total is not a whole number"},
        RefusalCase{"Folder", "a.json .", 1, "it is a folder"},
        RefusalCase{"NotJson", "a.json text.json", 2, "is not JSON"},
        RefusalCase{"Missing", "a.json missing.json", 1, "could not read"},
        RefusalCase{"OneFile", "a.json", 2, "at least two"}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return p.param.name; });

}  // namespace
}  // namespace emc::batch
