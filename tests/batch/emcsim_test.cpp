// emcsim: chunked runs independent of the thread count, argument errors, and JSON parsed back.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch/arguments.h"
#include "batch/output.h"
#include "batch/process_support.h"
#include "batch/runs.h"
#include "support/screen_test.h"

namespace emc::batch {
namespace {

// The plan shared by the bulk tests: copper under a beam of energy e0 at the given tilt. The
// conditions are beam energy, tilt and thickness in that order, and a bulk run has no thickness,
// so the third stays 0.
RunPlan BulkCopper(double e0 = 20, double tilt = 0) {
  RunPlan plan;
  plan.program = models::Program::Bulk;
  plan.material = {"CU", 29, 63.55, 8.96};
  plan.conditions = {e0, tilt, 0};
  return plan;
}

// The film counterpart of BulkCopper. Tilt is fixed at 0 here, since tilt belongs to bulk runs,
// and t fills the thickness, the third condition.
RunPlan FilmGold(double e0 = 100, double t = 500) {
  RunPlan plan;
  plan.program = models::Program::Film;
  plan.material = {"AU", 79, 197.0, 19.3};
  plan.conditions = {e0, 0, t};
  return plan;
}

TEST(Runs, BulkIsTheSameForEveryThreadCountAndEqualsOneEngineOverTheChunks) {
  const std::uint64_t electrons = 10 * kChunkSize + 300;  // a last chunk that is not full
  const RunResult one = RunElectrons(BulkCopper(), electrons, 99, 1);
  const models::BulkModel model = models::BuildBulkModel(BulkCopper().material, 20);
  // The reference is computed with no scheduling at all: one call walks every chunk in order. The
  // chunk range is half open, so 0 to 11 covers the ten full chunks (0 to 9) and chunk 10 with its
  // 300 electrons.
  const BulkCounts serial = RunBulkChunks(model, 0, electrons, 99, 0, 11);
  // 32 threads are more than the 11 chunks, so this also covers threads that find no work. The
  // counts must match exactly, because each chunk's random numbers come from the seed and the
  // chunk's index, not from the thread that walks it.
  for (unsigned threads : {1u, 2u, 3u, 8u, 32u}) {
    const RunResult r = RunElectrons(BulkCopper(), electrons, 99, threads);
    EXPECT_EQ(r.GetBulkCounts().total, static_cast<std::int64_t>(electrons));
    EXPECT_EQ(r.GetBulkCounts().backscattered, serial.backscattered) << threads;
    EXPECT_EQ(r.GetBulkCounts().energyHistogram, serial.energyHistogram) << threads;
  }
  // Nearby seeds share no chunk: the run of seed 99 is not the run of seed 98 without its chunk 0 (as
  // it was when chunk k was seeded with seed + k).
  const BulkCounts shifted = RunBulkChunks(model, 0, electrons + kChunkSize, 98, 1, 12);
  // Chunks 1 to 11 of this longer run hold as many electrons as the whole run of seed 99: ten full
  // chunks and one of 300. Under seeding by seed + k they would use 98 + 1 = 99 up to 98 + 11 =
  // 109, the very seeds of the other run's chunks 0 to 10, and the two histograms would be equal.
  EXPECT_NE(shifted.energyHistogram, one.GetBulkCounts().energyHistogram);
}

TEST(Runs, FilmIsTheSameForEveryThreadCount) {
  // Six full chunks and a seventh of only five electrons, hence the range 0 to 7 below. The 15
  // threads in the loop again outnumber the chunks.
  const std::uint64_t electrons = 6 * kChunkSize + 5;
  const models::FilmModel model = models::BuildFilmModel(FilmGold().material, FilmGold().conditions);
  const FilmCounts serial = RunFilmChunks(model, FilmGold().conditions, electrons, 5, 0, 7);
  for (unsigned threads : {1u, 4u, 15u}) {
    const RunResult r = RunElectrons(FilmGold(), electrons, 5, threads);
    EXPECT_EQ(r.GetFilmCounts().total, serial.total);
    EXPECT_EQ(r.GetFilmCounts().transmitted, serial.transmitted);
    EXPECT_EQ(r.GetFilmCounts().radiusHistogram, serial.radiusHistogram) << threads;
  }
}

// The fast walk's results depend on the chunks only: the same for every thread count and for every cut
// of the run into chunk ranges (a range may start inside a group of four lanes).
TEST(Runs, FastWalkIsTheSameForEveryThreadCountAndEveryChunkRange) {
  // The skip leaves the test at once, so the direct calls with WalkMode::Fast below are reached
  // only on a processor that can run them.
  if (!models::FastWalkAvailable()) GTEST_SKIP() << "this processor lacks AVX2 or FMA: no fast walk here";
  const std::uint64_t electrons = 10 * kChunkSize + 300;
  const models::BulkModel bulkModel = models::BuildBulkModel(BulkCopper().material, 20);
  const BulkCounts whole = RunBulkChunks(bulkModel, 0, electrons, 99, 0, 11, WalkMode::Fast);
  // The cut falls at chunk 5, which is not a multiple of four, so the second range starts inside a
  // group of lanes. If a chunk's path depended on its neighbours in the group, these two parts
  // would not add up to the whole.
  BulkCounts cut = RunBulkChunks(bulkModel, 0, electrons, 99, 0, 5, WalkMode::Fast);
  const BulkCounts rest = RunBulkChunks(bulkModel, 0, electrons, 99, 5, 11, WalkMode::Fast);
  // The ranges share chunk 5 as one's end and the other's start, and it must be counted once. The
  // first range gives five full chunks, the second five full ones and the last 300 electrons,
  // together exactly the run.
  EXPECT_EQ(cut.total + rest.total, static_cast<std::int64_t>(electrons));
  EXPECT_EQ(cut.backscattered + rest.backscattered, whole.backscattered);
  const models::FilmModel filmModel = models::BuildFilmModel(FilmGold().material, FilmGold().conditions);
  const FilmCounts film =
      RunFilmChunks(filmModel, FilmGold().conditions, electrons, 5, 0, 11, WalkMode::Fast);
  // The film is cut at another place, chunk 3, so that the first range ends before a group of four
  // is full and the second begins with that group's last chunk.
  const FilmCounts filmHead =
      RunFilmChunks(filmModel, FilmGold().conditions, electrons, 5, 0, 3, WalkMode::Fast);
  const FilmCounts filmTail =
      RunFilmChunks(filmModel, FilmGold().conditions, electrons, 5, 3, 11, WalkMode::Fast);
  EXPECT_EQ(filmHead.transmitted + filmTail.transmitted, film.transmitted);
  EXPECT_EQ(filmHead.backscattered + filmTail.backscattered, film.backscattered);
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    const RunResult b = RunElectrons(BulkCopper(), electrons, 99, threads, nullptr, WalkMode::Fast);
    // Without this check a silent fall back to the exact walk could go unnoticed, because the
    // histograms of the two walks can agree exactly for the same seed.
    EXPECT_EQ(b.mode, WalkMode::Fast);
    EXPECT_EQ(b.GetBulkCounts().total, whole.total);
    EXPECT_EQ(b.GetBulkCounts().energyHistogram, whole.energyHistogram) << threads;
    const RunResult f = RunElectrons(FilmGold(), electrons, 5, threads, nullptr, WalkMode::Fast);
    EXPECT_EQ(f.GetFilmCounts().total, static_cast<std::int64_t>(electrons));
    EXPECT_EQ(f.GetFilmCounts().radiusHistogram, film.radiusHistogram) << threads;
  }
}

// Both widths of the fast walk give the same run, every figure of its JSON, the distributions' values
// and exact sums included (a shard's JSON holds them); the runs differ only in the width they name.
TEST(Runs, FastWalkIsTheSameAtBothWidths) {
  if (models::FastLanesAvailable() < 8) GTEST_SKIP() << "this processor has no eight-lane walk";
  // A request of 0 means the widest walk there is, while 4 holds the run to four lanes even where
  // eight are at hand. The optional second argument replaces what this processor offers, so the
  // four-lane answer can be tested on an eight-lane machine.
  EXPECT_EQ(UsableLanes(0), 8);
  EXPECT_EQ(UsableLanes(4), 4);
  EXPECT_EQ(UsableLanes(0, 4), 4);
  EXPECT_EQ(UsableLanes(4, 4), 4);
  for (const RunPlan& plan : {BulkCopper(20, 30), FilmGold()}) {
    RunOptions o;
    // The electrons fill chunks 0 to 12, and the last five go into chunk 13. Starting at chunk 1
    // with a count of 13 therefore takes chunks 1 to 13, short last chunk included. Thirteen
    // chunks are a multiple of neither 4 nor 8.
    o.electrons = 13 * kChunkSize + 5;  // a last group of lanes only partly used at either width
    o.seed = 23;
    o.threads = 3;
    o.mode = WalkMode::Fast;
    o.firstChunk = 1;  // a shard, whose JSON carries the values and exact sums
    o.chunkCount = 13;
    o.lanes = 4;
    const RunResult four = RunElectrons(plan, o);
    o.lanes = 0;
    const RunResult eight = RunElectrons(plan, o);
    EXPECT_EQ(four.lanes, 4);
    EXPECT_EQ(eight.lanes, 8);
    // The second argument leaves the timing out. Elapsed time differs between any two runs, so
    // with it the dumps below could not be compared as text.
    nlohmann::ordered_json a = RunJson(four, false);
    nlohmann::ordered_json b = RunJson(eight, false);
    EXPECT_EQ(a["lanes"], 4);
    EXPECT_EQ(b["lanes"], 8);
    // The lane count is the one field allowed to differ. It is checked first and then removed, so
    // that whatever else the JSON holds must agree. An ordered_json keeps its keys in the order
    // they were added, so the comparison of the dumps covers field order as well as every digit.
    a.erase("lanes");
    b.erase("lanes");
    EXPECT_EQ(a.dump(), b.dump()) << a["program"];
  }
}

// EMCSIM_FAST_LANES holds emcsim's fast walk to four lanes; another value is refused.
TEST(Runs, FastLanesCanBeHeldToFour) {
  if (!models::FastWalkAvailable()) GTEST_SKIP() << "this processor lacks AVX2 or FMA: no fast walk here";
  const std::string run = "bulk --element CU --energy 20 --electrons 3000 --seed 3 --fast --format json";
  ::setenv("EMCSIM_FAST_LANES", "4", 1);
  // The variable is set in this test process, and emcsim sees it through the environment it
  // inherits. Each run must therefore follow its own setenv and come before the next one.
  const testing::Process four = testing::RunEmcsim(run);
  ::setenv("EMCSIM_FAST_LANES", "16", 1);
  const testing::Process bad = testing::RunEmcsim(run);
  ::unsetenv("EMCSIM_FAST_LANES");
  // The variable is already removed here, ahead of the first assertion. A failing ASSERT returns
  // from the test, and a setting still in place would then hold later tests to its value.
  const testing::Process widest = testing::RunEmcsim(run);
  ASSERT_EQ(four.exitCode, 0) << four.err;
  EXPECT_EQ(nlohmann::json::parse(four.out)["runs"][0]["lanes"], 4);
  EXPECT_EQ(nlohmann::json::parse(widest.out)["runs"][0]["lanes"], models::FastLanesAvailable());
  // A value that is refused must not start a run: nothing goes to stdout, and the exit code is 2,
  // the one used for argument errors.
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "emcsim: EMCSIM_FAST_LANES must be 4 or 8 (the most lanes of the fast walk)\n");
}

// The fast walk feeds every tally the exact one does: with the same seeds the counts and the means of
// the distributions agree (an electron that ends differently is rare, and a path drifts from its exact
// twin at about 1e-12 relative).
TEST(Runs, FastWalkFeedsTheSameTallies) {
  if (!models::FastWalkAvailable()) GTEST_SKIP() << "this processor lacks AVX2 or FMA: no fast walk here";
  const std::uint64_t electrons = 20 * kChunkSize;
  // Counts must agree exactly and means to one part in a million, far above the drift of about
  // 1e-12 in a single path. A mean of 1000, for example, may be off by 0.001. The ASSERT guards
  // the dereferences below it and leaves only this lambda, so the remaining distributions are
  // still compared.
  auto near = [](const Distribution& a, const Distribution& b, const char* what) {
    EXPECT_EQ(a.Count(), b.Count()) << what;
    const DistributionSummary x = Summarise(a);
    const DistributionSummary y = Summarise(b);
    ASSERT_TRUE(x.mean && y.mean) << what;
    EXPECT_NEAR(*x.mean, *y.mean, 1e-6 * std::fabs(*x.mean)) << what;
  };
  // Both runs use the same seed and the same threads, so electron n of one is the twin of electron
  // n of the other and the tallies can be compared directly. With separate seeds, only a wide
  // statistical tolerance would do.
  const RunResult bulkExact = RunElectrons(BulkCopper(20, 30), electrons, 41, 3);
  const RunResult bulkFast = RunElectrons(BulkCopper(20, 30), electrons, 41, 3, nullptr, WalkMode::Fast);
  // Histogram bins are whole counts, so there is no tolerance: for this fixed seed, no electron
  // may change its bin between the two walks.
  EXPECT_EQ(bulkFast.GetBulkCounts().energyHistogram, bulkExact.GetBulkCounts().energyHistogram);
  near(bulkFast.GetBulkCounts().penetrationDepth, bulkExact.GetBulkCounts().penetrationDepth,
       "penetration depth");
  near(bulkFast.GetBulkCounts().backscatterDepth, bulkExact.GetBulkCounts().backscatterDepth,
       "backscatter depth");
  near(bulkFast.GetBulkCounts().backscatterRadius, bulkExact.GetBulkCounts().backscatterRadius,
       "backscatter radius");
  const RunResult filmExact = RunElectrons(FilmGold(), electrons, 42, 3);
  const RunResult filmFast = RunElectrons(FilmGold(), electrons, 42, 3, nullptr, WalkMode::Fast);
  EXPECT_EQ(filmFast.GetFilmCounts().radiusHistogram, filmExact.GetFilmCounts().radiusHistogram);
  EXPECT_EQ(filmFast.GetFilmCounts().backscattered, filmExact.GetFilmCounts().backscattered);
  near(filmFast.GetFilmCounts().transmittedEnergy, filmExact.GetFilmCounts().transmittedEnergy,
       "transmitted energy");
  near(filmFast.GetFilmCounts().transmittedAngle, filmExact.GetFilmCounts().transmittedAngle,
       "transmitted angle");
  near(filmFast.GetFilmCounts().backscatteredEnergy, filmExact.GetFilmCounts().backscatteredEnergy,
       "backscattered energy");
}

// A fast run keeps the run options' promises: a precision target stops at the same chunk for every
// thread count, and the electron log holds the exact walk's records (its chunks are walked exactly).
TEST(Runs, FastWalkKeepsPrecisionStopsAndTheElectronLog) {
  if (!models::FastWalkAvailable()) GTEST_SKIP() << "this processor lacks AVX2 or FMA: no fast walk here";
  // The base options of every run in this test. The 200 chunks are an upper limit, large enough
  // for a precision target to be met well before the end.
  auto options = [](unsigned threads, WalkMode mode) {
    RunOptions o;
    o.electrons = 200 * kChunkSize;
    o.seed = 17;
    o.threads = threads;
    o.mode = mode;
    return o;
  };
  RunOptions one = options(1, WalkMode::Fast);
  one.precision = 0.02;
  const RunResult stopped = RunElectrons(BulkCopper(), one);
  // Proves that the target ended the run. If it had gone on to the limit, every thread count would
  // report the same electrons and the loop below would show nothing.
  EXPECT_LT(stopped.electrons, one.electrons);
  for (unsigned threads : {3u, 8u}) {
    RunOptions many = options(threads, WalkMode::Fast);
    many.precision = 0.02;
    const RunResult r = RunElectrons(BulkCopper(), many);
    // With several threads, later chunks may be finished before the stop is decided. They must not
    // be counted, or the number of electrons would vary with the timing of the threads.
    EXPECT_EQ(r.electrons, stopped.electrons) << threads;
    EXPECT_EQ(r.GetBulkCounts().energyHistogram, stopped.GetBulkCounts().energyHistogram) << threads;
  }
  // Runs a plan and returns each logged electron as one string that starts with its index, so
  // comparing two vectors checks the order of the records as well as their contents.
  // std::to_string writes six decimals, which is how closely the energies and positions are
  // compared.
  auto logged = [&](const RunPlan& plan, WalkMode mode) {
    std::vector<std::string> lines;
    RunOptions o = options(4, mode);
    o.electrons = 8 * kChunkSize;
    o.recordCount = kChunkSize + 5;  // into the second chunk
    // The callback appends to a local vector without a lock, although the run has four threads. It
    // relies on being called by one thread at a time and on no call arriving after RunElectrons
    // has returned.
    o.records = [&lines](const std::vector<ElectronRecord>& records) {
      for (const ElectronRecord& r : records) {
        lines.push_back(std::to_string(r.index) + r.outcome + std::to_string(r.exitEnergy) +
                        std::to_string(r.exitX) + std::to_string(r.deepestZ) + std::to_string(r.steps));
      }
    };
    RunElectrons(plan, o);
    return lines;
  };
  for (const RunPlan& plan : {BulkCopper(), FilmGold()}) {
    const std::vector<std::string> exact = logged(plan, WalkMode::Exact);
    // The log ends at exactly the number asked for, although the second chunk and the six after it
    // hold more electrons. This also rules out that two empty logs are compared below.
    EXPECT_EQ(exact.size(), kChunkSize + 5);
    EXPECT_EQ(logged(plan, WalkMode::Fast), exact);
  }
}

// Where the processor lacks AVX2 or FMA a fast run is the exact run, and says so.
TEST(Runs, FastWalkFallsBackToTheExactWalk) {
  // The second argument says whether the fast walk is available. Passing it in lets all three
  // outcomes be checked on any processor: Fast stays Fast only where it is available, and a
  // request for Exact is never raised to Fast.
  EXPECT_EQ(UsableMode(WalkMode::Fast, false), WalkMode::Exact);
  EXPECT_EQ(UsableMode(WalkMode::Exact, true), WalkMode::Exact);
  EXPECT_EQ(UsableMode(WalkMode::Fast, true), WalkMode::Fast);
  const std::uint64_t electrons = 3 * kChunkSize + 7;
  const RunResult exact = RunElectrons(FilmGold(), electrons, 8, 2);
  const RunResult asked = RunElectrons(FilmGold(), electrons, 8, 2, nullptr, WalkMode::Fast);
  EXPECT_EQ(exact.mode, WalkMode::Exact);
  // What the real processor offers decides which branch runs. With the fall back, the results must
  // equal those of the exact run, not merely be close; otherwise only the reported mode is
  // checked, since other tests compare the figures.
  if (!models::FastWalkAvailable()) {
    EXPECT_EQ(asked.mode, WalkMode::Exact);
    EXPECT_EQ(asked.GetFilmCounts().radiusHistogram, exact.GetFilmCounts().radiusHistogram);
    EXPECT_EQ(asked.GetFilmCounts().backscattered, exact.GetFilmCounts().backscattered);
  } else {
    EXPECT_EQ(asked.mode, WalkMode::Fast);
  }
  // emcsim names the walk a run took.
  const testing::Process p =
      testing::RunEmcsim("bulk --element CU --energy 20 --electrons 3000 --seed 3 --fast --format json");
  ASSERT_EQ(p.exitCode, 0) << p.err;
  const nlohmann::json run = nlohmann::json::parse(p.out)["runs"][0];
  EXPECT_EQ(run["mode"], models::FastWalkAvailable() ? "fast" : "exact");
  // The lane count appears only for a run that took the fast walk, so a reader of the JSON must
  // not expect the field in every run.
  EXPECT_EQ(run.contains("lanes"), models::FastWalkAvailable());
  EXPECT_EQ(run["bulkTally"]["total"], 3000);
}

// The fraction is p = k/n and its error sqrt(p(1 - p)/n). For 30 of 100 that is sqrt(0.3 * 0.7 /
// 100), about 0.0458. An empty count gives the value 0 instead of the NaN that 0/0 would be.
TEST(Runs, StandardErrorOfAFraction) {
  const Fraction f = FractionOf(30, 100);
  EXPECT_EQ(f.value, 0.3);
  EXPECT_NEAR(f.standardError, std::sqrt(0.3 * 0.7 / 100), 1e-15);
  EXPECT_EQ(FractionOf(0, 0).value, 0.0);
}

using testing::ParamName;
using testing::Process;
using testing::RunEmcsim;

// One faulty command line. The arguments are a single string that a shell splits, so quotes and
// $(...) work in the cases below.
struct ErrorCase {
  const char* arguments;
  const char* names;  // what the one line on stderr must mention
};

class EmcsimArgumentErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EmcsimArgumentErrors, OneLineAndExitCodeTwo) {
  const Process p = RunEmcsim(GetParam().arguments);
  EXPECT_EQ(p.exitCode, 2) << GetParam().arguments;
  EXPECT_TRUE(p.out.empty());
  // This must stop the test before the next check. For an empty string, size() - 1 wraps round to
  // the largest size_t, which is also npos, and a search that finds nothing would then count as
  // one line.
  ASSERT_FALSE(p.err.empty());
  // The first line break must also be the last character. For "abc\n" both sides are 3; a second
  // line or a missing line break makes them differ.
  EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;  // exactly one line
  EXPECT_NE(p.err.find(GetParam().names), std::string::npos) << p.err;
}

// The shell expands these strings before emcsim sees them: '' becomes an empty argument and $(seq
// -s, 1 100) a list of 100 values. The run counts follow from the list lengths: 10 * 100 * 1000
// densities * 2 thicknesses = 2000000 runs, and 200 * 1000 * 1000 = 2 * 10^8, both above the limit
// of 1000000. For --chunks 4:2 the chunks would be 4 and 5, while 5000 electrons fill only 0 to 4.
// Each test is named after its arguments, and GoogleTest needs those names to differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmcsimArgumentErrors,
    ::testing::Values(
        ErrorCase{"", "a program is required: bulk, film, sample, merge, validate or print"},
        ErrorCase{"bulk --element CU", "--energy"},
        ErrorCase{"bulk --element CU --energy 40.001", "at most 40"},
        ErrorCase{"bulk --element CU --energy 0", "above 0"},
        ErrorCase{"bulk --element CU --energy 10 --tilt 90.5", "0 to 90"},
        ErrorCase{"bulk --element CU --energy 10 --tilt -0.1", "--tilt"},
        ErrorCase{"bulk --element XX --energy 10", "--element"}, ErrorCase{"bulk --energy 10", "material"},
        ErrorCase{"bulk --z 0.5 --a 1 --density 1 --energy 10", "1 to 32767"},
        ErrorCase{"bulk --z 32768 --a 1 --density 1 --energy 10", "--z"},
        ErrorCase{"bulk --z 6 --a 0.99 --density 1 --energy 10", "at least 1"},
        ErrorCase{"bulk --z 6 --a 12 --density 0 --energy 10", "--density"},
        ErrorCase{"bulk --z 6 --a 12 --energy 10", "--density is missing"},
        ErrorCase{"bulk --element CU --z 6 --a 12 --density 1 --energy 10", "one material"},
        ErrorCase{"film --element AU --energy 100", "--thickness"},
        ErrorCase{"film --element AU --energy -1 --thickness 10", "--energy"},
        ErrorCase{"film --element AU --energy 100 --thickness 0", "--thickness"},
        ErrorCase{"film --element AU --energy 100 --thickness abc", "--thickness"},
        ErrorCase{"bulk --element CU --energy 10,,20", "--energy"},
        ErrorCase{"bulk --element CU --energy 10 --electrons 0", "--electrons"},
        ErrorCase{"bulk --element CU --energy 10 --threads 0", "--threads"},
        ErrorCase{"bulk --element CU --energy 10 --format xml", "--format"},
        ErrorCase{"bulk --element CU --energy 10 --seed -1", "--seed"},
        ErrorCase{"bulk --element CU --energy 10 --bogus", "--bogus"},
        ErrorCase{"bulk --element CU --energy 10 --tracks t.png --track-count 0", "--track-count"},
        ErrorCase{"film --element AU --energy 100 --thickness 500 --tracks t.png --track-count -3",
                  "--track-count"},
        ErrorCase{"bulk --element CU --energy 10 --tracks t.png --track-count 1000000001", "1 to 10^9"},
        ErrorCase{"bulk --element CU --energy 10 --track-count 5", "--tracks"},
        ErrorCase{"bulk --element CU --energy 10 --chart ''", "--chart"},
        ErrorCase{"film --element AU --energy 100 --thickness 500 --tracks ''", "--tracks"},
        ErrorCase{"bulk --element CU --energy 10 --chart p.png --tracks p.png", "different"},
        ErrorCase{"bulk --element CU --energy 10 --precision 0", "--precision must be above 0 and below 1"},
        ErrorCase{"bulk --element CU --energy 10 --precision 1", "--precision"},
        ErrorCase{"bulk --element CU --energy 10 --precision one", "--precision"},
        ErrorCase{"bulk --element CU --energy 10 --chunks 3", "FIRST:COUNT"},
        ErrorCase{"bulk --element CU --energy 10 --chunks 0:0", "COUNT at least 1"},
        ErrorCase{"bulk --element CU --energy 10 --electrons 5000 --chunks 4:2", "beyond the run's 5 chunks"},
        ErrorCase{"bulk --element CU --energy 10 --chunks 0:1 --precision 0.1", "cannot be combined"},
        ErrorCase{"bulk --element CU --energy 10 --electron-log log.txt", ".csv or .jsonl"},
        ErrorCase{"bulk --element CU --energy 10 --electron-log-count 5", "--electron-log FILE.csv"},
        ErrorCase{"bulk --element CU --energy 10 --electron-log a.csv --electron-log-count 0", "from 1"},
        // Names of their own: a chart is a .png and a log a .csv or .jsonl.
        ErrorCase{"bulk --element CU --energy 10 --chart a.csv --electron-log a.csv",
                  "--chart must name a .png"},
        ErrorCase{"merge only.json", "at least two"},
        ErrorCase{"merge a.json b.json --format xml", "--format"},
        // Seeds outside 0 ... 2^64 - 1 in any spelling (2^64 once became 0 through a double).
        ErrorCase{"bulk --element CU --energy 10 --seed 18446744073709551616", "--seed"},
        ErrorCase{"bulk --element CU --energy 10 --seed 1.8446744073709551616e19", "--seed"},
        ErrorCase{"bulk --element CU --energy 10 --seed 18446744073709551615.5", "--seed"},
        ErrorCase{"bulk --element CU --energy 10 --seed 2e19", "--seed"},
        ErrorCase{"bulk --element CU --energy 10 --seed 1e400", "--seed"},
        ErrorCase{"bulk --element CU --energy 10 --seed 99999999999999999999999", "--seed"},
        ErrorCase{"bulk --element CU --energy 10 --seed inf", "--seed"},
        // A line break typed into an argument is shown escaped: the message stays one line.
        ErrorCase{"bulk --element CU --energy 10 --seed \"$(printf '1\\n2')\"", "(got \"1\\n2\")"},
        // A list that gives one run twice (the pictures would overwrite each other).
        ErrorCase{"bulk --element CU,CU --energy 20,20 --electrons 100 --chart dup.png",
                  "--element gives CU"},
        ErrorCase{"bulk --element cu,Cu --energy 20", "--element gives CU twice"},
        ErrorCase{"bulk --element CU --energy 20,20.0", "--energy gives 20 twice"},
        ErrorCase{"bulk --element CU --energy 20 --tilt 0,-0", "--tilt gives"},
        ErrorCase{"film --element AU --energy 100 --thickness 500,5e2", "--thickness gives 500"},
        ErrorCase{"film --z 6,6.0 --a 12 --density 2 --energy 100 --thickness 5",
                  "--z gives atomic number 6"},
        // A picture's name says its format: other extensions are refused, never written as PNG.
        ErrorCase{"bulk --element CU --energy 20 --chart x.svg",
                  "--chart must name a .png file (got \"x.svg\")"},
        ErrorCase{"bulk --element CU --energy 20 --chart chart", "--chart must name a .png file"},
        ErrorCase{"bulk --element CU --energy 20 --tracks t.csv", "--tracks must name a .png or .svg file"},
        // What the command-line parser refuses, in emcsim's words, with a near option where there is one.
        ErrorCase{"bulk --element CU --energy 20 --plot a.png --plot b.png", "--plot is given twice"},
        ErrorCase{"bulk --elemnt CU --energy 20",
                  "unknown option --elemnt for emcsim bulk (did you mean --element?)"},
        ErrorCase{"film --element AU --energy 100 --thikness 5", "(did you mean --thickness?)"},
        ErrorCase{"bulk --element CU --energy 20 --xyzzy 3",
                  "unknown option --xyzzy for emcsim bulk (see emcsim bulk --help)"},
        ErrorCase{"bulk --element CU --energy 20 --thickness 5",
                  "--thickness belongs to emcsim film, not to emcsim bulk"},
        ErrorCase{"film --element AU --energy 100 --thickness 5 --tilt 3", "--tilt belongs to emcsim bulk"},
        ErrorCase{"bulk CU --element CU --energy 20", "unexpected argument \"CU\""},
        ErrorCase{"bulk CU --elemnt", "(did you mean --element?)"},
        ErrorCase{"bulk --element CU --energy", "--energy needs a value"},
        ErrorCase{"bulk --element CU --energy 20 --no-timing=x", "--no-timing takes no value"},
        ErrorCase{"blk --element CU", "(did you mean bulk?)"},
        ErrorCase{"sampel --layer AU", "(did you mean sample?)"},
        ErrorCase{"prnt lpt1.prn", "(did you mean print?)"},
        ErrorCase{"validate --elctrons 5", "(did you mean --electrons?)"},
        // An atomic number is never rounded.
        ErrorCase{"bulk --z 10.8 --a 23 --density 1 --energy 10",
                  "--z must be a whole number from 1 to 32767 (got \"10.8\")"},
        ErrorCase{"bulk --z 29,29.5 --a 64 --density 9 --energy 10", "(got \"29.5\")"},
        ErrorCase{"bulk --z , --a 64 --density 9 --energy 10", "--z"},
        ErrorCase{"film --z 6 --a 12,12 --density 2 --energy 100 --thickness 5", "--a gives 12"},
        ErrorCase{"film --z 6 --a 12 --density 2,2 --energy 100 --thickness 5", "--density gives 2"},
        // Sweeps beyond the limit are refused before anything is allocated or run.
        ErrorCase{"film --z 1,2,3,4,5,6,7,8,9,10 --a $(seq -s, 1 100) --density $(seq -s, 1 1000) "
                  "--energy 100 --thickness 1,2",
                  "2000000 runs"},
        ErrorCase{"film --z $(seq -s, 1 200) --a $(seq -s, 1 1000) --density $(seq -s, 1 1000) "
                  "--energy 100 --thickness 1",
                  "at most 1000000 runs"}),
    [](const ::testing::TestParamInfo<ErrorCase>& param) { return ParamName(param.param.arguments); });

// A spelling of a seed and the exact 64-bit number it must give.
struct SeedCase {
  const char* text;
  std::uint64_t seed;
};

class SeedSpellings : public ::testing::TestWithParam<SeedCase> {};

// Every spelling of a whole number in range gives exactly that number, the largest one included.
TEST_P(SeedSpellings, GiveExactlyTheNumberWritten) {
  // Calls the parser directly with separate words, so no shell and no simulation is involved and
  // the text arrives exactly as written.
  const ParseOutcome parsed =
      ParseArguments({"bulk", "--element", "CU", "--energy", "20", "--seed", GetParam().text}, 1, 1);
  // An error leaves the request empty, so this has to stop the test before the seed is read
  // through it.
  ASSERT_TRUE(parsed.request) << parsed.error;
  EXPECT_EQ(parsed.request->seed, GetParam().seed);
}

// A double has 53 bits of precision and rounds 2^64 - 1 up to 2^64, so the three spellings of
// UINT64_MAX fail if the text goes through one. A fraction or exponent is accepted when the value
// is whole: 1200e-2 is 12 and 2.50E1 is 25. Zero stays 0 however large its exponent.
INSTANTIATE_TEST_SUITE_P(Cases, SeedSpellings,
                         ::testing::Values(SeedCase{"0", 0}, SeedCase{"-0", 0}, SeedCase{"007", 7},
                                           SeedCase{"18446744073709551615", UINT64_MAX},
                                           SeedCase{"1.8446744073709551615e19", UINT64_MAX},
                                           SeedCase{"18446744073709551615.000", UINT64_MAX},
                                           SeedCase{"1e19", 10000000000000000000ull}, SeedCase{"2.50E1", 25},
                                           SeedCase{"12e+0", 12}, SeedCase{"1200e-2", 12},
                                           SeedCase{"0.0e999999999999", 0}),
                         [](const ::testing::TestParamInfo<SeedCase>& param) {
                           // Spells out a leading minus so that "-0" and "0" do not end up with
                           // the same test name.
                           const std::string text = param.param.text;
                           return ParamName((text[0] == '-' ? "minus " : "") + text);
                         });

TEST(Sweep, CountsEveryCombinationWithoutFormingThemAndSaturates) {
  // Five lists of 20000 values: 3.2e21 runs, more than 2^64.
  auto list = [](int n) {
    // Writes "1,2,...,n", with a comma before every number except the first. The values are all
    // different, because a list that repeats one is refused for that reason.
    std::string text;
    for (int i = 1; i <= n; ++i) text += (i > 1 ? "," : "") + std::to_string(i);
    return text;
  };
  const std::string many = list(20000);
  const ParseOutcome parsed = ParseArguments(
      {"film", "--z", many, "--a", many, "--density", many, "--energy", many, "--thickness", many}, 1, 1);
  // Four of the lists give 20000^4 = 1.6e17 runs, which still fits in 64 bits; the fifth takes the
  // product past 2^64, about 1.8e19. A product that wrapped round could look like a small,
  // acceptable sweep, so the count has to saturate and be reported as too large.
  EXPECT_EQ(parsed.exitCode, 2);
  EXPECT_NE(parsed.error.find("more than 2^64 runs"), std::string::npos) << parsed.error;

  const ParseOutcome small = ParseArguments({"film", "--z", "6,79", "--a", "12,197", "--density", "2,19.3",
                                             "--energy", "50,100", "--thickness", "500,1000,2000"},
                                            1, 1);
  ASSERT_TRUE(small.request) << small.error;
  const Sweep& sweep = small.request->runs;
  // 2 * 2 * 2 * 2 * 3 = 48 combinations, so the valid indices are 0 to 47.
  ASSERT_EQ(sweep.Count(), 48u);
  // Atomic number, then weight, then density, then energy, then thickness, the last fastest.
  const RunPlan last = sweep.Plan(47);
  EXPECT_EQ(last.material.atomicNumber, 79);
  EXPECT_EQ(last.material.density, 19.3);
  EXPECT_EQ(last.conditions.thickness, 2000.0);
  // Thickness has three values and changes fastest, so 3 = 1 * 3 + 0 means the second energy with
  // the first thickness, and everything slower is still at its first value.
  const RunPlan fourth = sweep.Plan(3);
  EXPECT_EQ(fourth.material.atomicNumber, 6);
  EXPECT_EQ(fourth.material.atomicWeight, 12.0);
  EXPECT_EQ(fourth.material.density, 2.0);
  EXPECT_EQ(fourth.conditions.beamEnergy, 100.0);
  EXPECT_EQ(fourth.conditions.thickness, 500.0);
  // One atomic weight spans 2 densities * 2 energies * 3 thicknesses = 12 runs, so index 12 is the
  // first with the second weight.
  EXPECT_EQ(sweep.Plan(12).material.atomicWeight, 197.0);
}

TEST(ResultWriter, WritesEachRunAsItEndsAndTheWholeIsOneDocument) {
  // Each result is computed once and written twice below. The timing is part of the output here,
  // and it can match only because both writings use the same RunResult.
  const RunResult first = RunElectrons(BulkCopper(20, 0), 300, 1, 1);
  const RunResult second = RunElectrons(BulkCopper(20, 45), 300, 1, 1);
  for (Format format : {Format::Json, Format::Csv, Format::Text}) {
    std::ostringstream out;
    ResultWriter writer(out, format, true);
    writer.Add(first);
    // Taken before the second run is added: a finished run must already be in the stream by then,
    // not held back until Finish.
    const std::string afterFirst = out.str();
    EXPECT_NE(afterFirst.find("20"), std::string::npos);
    writer.Add(second);
    writer.Finish();
    std::ostringstream whole;
    WriteResults(whole, {first, second}, format, true);
    EXPECT_EQ(out.str(), whole.str());
    // rfind from position 0 can match only at the start, so this tests for a prefix: what was
    // written after the first run stays unchanged when more follows.
    EXPECT_EQ(out.str().rfind(afterFirst, 0), 0u) << "the first run is written before the second";
    if (format == Format::Json) {
      // Reads go through at(), which throws on a missing key and so fails the test; a const
      // operator[] has no defined result in that case.
      const nlohmann::json root = nlohmann::json::parse(out.str());
      EXPECT_EQ(root.at("runs").size(), 2u);
      EXPECT_EQ(root.at("runs")[1].at("runConditions").at("tilt"), 45.0);
      // Timing is one object of its own; nothing else in a run depends on the clock or the threads.
      EXPECT_EQ(root.at("runs")[0].at("timing").size(), 3u);
      EXPECT_FALSE(root.at("runs")[0].contains("threads"));
      EXPECT_FALSE(root.at("runs")[0].contains("seconds"));
      // Closing the list and the object by hand makes the partial text a valid document. That
      // works only if no comma follows the first run, so the separator has to be written together
      // with the next one.
      nlohmann::json parsedFirst = nlohmann::json::parse(afterFirst + "\n  ]\n}\n");
      EXPECT_EQ(parsedFirst.at("runs").size(), 1u);
    }
  }
}

// Electrons that could never slow down to the discard energy end as discarded: the runs end.
TEST(Emcsim, FilmElectronsThatCannotStopEnd) {
  for (const char* run : {"film --element CU --energy 0.2 --thickness 1e300 --electrons 1000",
                          "film --z 1 --a 1 --density 1e300 --energy 1e10 --thickness 1 --electrons 1"}) {
    // The main check is that the process ends at all. The thread count and seed are fixed so that
    // a failure can be repeated.
    const Process p = RunEmcsim(std::string(run) + " --threads 1 --seed 5 --format json");
    ASSERT_EQ(p.exitCode, 0) << p.err;
    const nlohmann::json tally = nlohmann::json::parse(p.out).at("runs").at(0).at("runTally");
    // Every electron must be discarded: one that counted as transmitted or backscattered would
    // mean that the walk had ended in some other way.
    EXPECT_EQ(tally.at("discarded"), tally.at("total")) << run;
  }
}

// Absurd typed-in materials give ranges and paths near the largest double; the text shows them in
// scientific form instead of hundreds of digits.
TEST(Emcsim, TextShowsHugeValuesInScientificForm) {
  struct Case {
    const char* run;
    const char* shows;
  };
  for (const Case& c : {Case{"bulk --z 1 --a 1e300 --density 1e-300 --energy 20", "range 1.7977e+308 um"},
                        Case{"film --z 1 --a 1 --density 1e-300 --energy 20 --thickness 1e300",
                             "mean free path 6.670e+302 Angstrom"}}) {
    const Process p = RunEmcsim(std::string(c.run) + " --electrons 10 --seed 1");
    ASSERT_EQ(p.exitCode, 0) << p.err;
    // The expected text shows that the value itself is right; the loop over the words then looks
    // at everything else printed. Written out in full, 1e300 has 301 digits, while 1.7977e+308
    // takes 11 characters, well within the limit of 16.
    EXPECT_NE(p.out.find(c.shows), std::string::npos) << p.out;
    std::istringstream words(p.out);
    std::string word;
    while (words >> word) EXPECT_LE(word.size(), 16u) << word;
  }
}

// The parameter is a command line without seed, thread count or timing option, which the test adds
// itself.
class NoTiming : public ::testing::TestWithParam<const char*> {};

// Two runs of the same inputs and seed are byte for byte the same whatever the thread count, so that
// comparing the files is a check of reproducibility.
TEST_P(NoTiming, GivesTheSameBytesForEveryThreadCount) {
  const std::string run = std::string(GetParam()) + " --seed 4321 --no-timing";
  const Process one = RunEmcsim(run + " --threads 1");
  ASSERT_EQ(one.exitCode, 0) << one.err;
  // Equal bytes would be impossible if the thread count or the elapsed time were printed, so
  // neither word may appear in any of the formats.
  EXPECT_EQ(one.out.find("thread"), std::string::npos);
  EXPECT_EQ(one.out.find("seconds"), std::string::npos);
  // 5000 electrons make five chunks: three threads have to share them unevenly, and 15 are more
  // than there are chunks.
  for (const char* threads : {"3", "15"}) {
    const Process other = RunEmcsim(run + " --threads " + threads);
    ASSERT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(other.out, one.out) << threads;
  }
  // The counterpart of the searches above: the word does appear when timing is left on, so its
  // absence is the work of --no-timing and not of a changed wording.
  const Process timed = RunEmcsim(std::string(GetParam()) + " --seed 4321 --threads 3");
  EXPECT_NE(timed.out.find("thread"), std::string::npos);
}

// Each output format is covered once. The JSON and CSV cases are sweeps, so the order of the runs
// within the output is compared too.
INSTANTIATE_TEST_SUITE_P(
    Formats, NoTiming,
    ::testing::Values("film --element AU,CU --energy 100 --thickness 500 --electrons 5000 --format json",
                      "bulk --element CU --energy 20,30 --tilt 0,45 --electrons 5000 --format csv",
                      "bulk --element AU --energy 20 --electrons 5000 --format text"),
    [](const ::testing::TestParamInfo<const char*>& param) { return ParamName(param.param); });

TEST(Emcsim, HelpAndVersion) {
  const Process help = RunEmcsim("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("bulk"), std::string::npos);
  EXPECT_NE(help.out.find("film"), std::string::npos);
  const Process version = RunEmcsim("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("emcsim ", 0), 0u);
}

TEST(Emcsim, CommaListsRunEveryCombinationInJson) {
  const Process p = RunEmcsim(
      "bulk --element cu,Au --energy 10,20,30 --tilt 0,45 --electrons 3000 --seed 12 --format json");
  ASSERT_EQ(p.exitCode, 0) << p.err;
  const nlohmann::json root = nlohmann::json::parse(p.out);
  const nlohmann::json& runs = root.at("runs");
  // 2 elements * 3 energies * 2 tilts = 12 runs, with tilt changing fastest and the element
  // slowest. The index is 6 * element + 2 * energy + tilt, each counted from 0: run 2 is copper at
  // 20 and tilt 0, and run 11 is gold at 30 and tilt 45.
  ASSERT_EQ(runs.size(), 12u);
  // The symbols were typed as "cu" and "Au"; the output gives them in capitals whatever the
  // spelling.
  EXPECT_EQ(runs[0].at("material").at("symbol"), "CU");
  EXPECT_EQ(runs[11].at("material").at("symbol"), "AU");
  EXPECT_EQ(runs[1].at("runConditions").at("tilt"), 45.0);
  EXPECT_EQ(runs[2].at("runConditions").at("beamEnergy"), 20.0);
  const nlohmann::json& cu20 = runs[2];
  EXPECT_EQ(cu20.at("seed"), 12u);
  EXPECT_EQ(cu20.at("bulkModel").at("plotScale"), 72.0);
  EXPECT_NEAR(cu20.at("bulkModel").at("rangeMicrons").get<double>(), 1.6769, 0.00005);
  EXPECT_EQ(cu20.at("bulkModel").at("stepEnergy").size(), 52u);
  EXPECT_EQ(cu20.at("bulkModel").at("stepEnergy")[51], 0.0);
  EXPECT_EQ(cu20.at("energyHistogram").size(), 52u);
  const std::int64_t total = cu20.at("bulkTally").at("total");
  const std::int64_t back = cu20.at("bulkTally").at("backscattered");
  EXPECT_EQ(total, 3000);
  std::int64_t histogramSum = 0;
  for (const auto& n : cu20.at("energyHistogram")) histogramSum += n.get<std::int64_t>();
  // Each backscattered electron falls into exactly one bin, so the sum shows that none is lost at
  // the ends of the histogram or counted twice.
  EXPECT_EQ(histogramSum, back);
  EXPECT_DOUBLE_EQ(cu20.at("backscatterCoefficient").get<double>(), static_cast<double>(back) / 3000);
  EXPECT_GT(cu20.at("timing").at("electronsPerSecond").get<double>(), 0.0);
  EXPECT_TRUE(cu20.at("averagedEnergy").is_number());
}

TEST(Emcsim, FilmJsonHasTheRecordsAndTheNinetyPercentBar) {
  const Process p = RunEmcsim(
      "film --z 79 --a 197 --density 19.3 --energy 100 --thickness 500 --electrons 2000 "
      "--seed 3 --format json --threads 3");
  ASSERT_EQ(p.exitCode, 0) << p.err;
  const nlohmann::json run = nlohmann::json::parse(p.out).at("runs").at(0);
  // These are gold's figures, but a material given by numbers is not looked up in the element
  // table and is reported as "User".
  EXPECT_EQ(run.at("material").at("symbol"), "User");
  EXPECT_NEAR(run.at("filmModel").at("meanFreePath0").get<double>(), 112.41, 0.005);
  EXPECT_EQ(run.at("filmModel").at("bottomY"), 120);
  EXPECT_EQ(run.at("radiusHistogram").size(), 101u);
  EXPECT_EQ(run.at("barWidth"), 10.0);
  // The radius is a whole number of bars, not interpolated within one: with bars 10 wide, a bar90
  // of 7 gives 70.
  EXPECT_EQ(run.at("beamRadius90").get<double>(), 10.0 * run.at("bar90").get<int>());
  const nlohmann::json& tally = run.at("runTally");
  EXPECT_EQ(tally.at("total").get<std::int64_t>(), 2000);
  // An electron in a film has three possible ends, and each is counted under exactly one of them,
  // so the three tallies add up to the total.
  EXPECT_EQ(tally.at("backscattered").get<std::int64_t>() + tally.at("transmitted").get<std::int64_t>() +
                tally.at("discarded").get<std::int64_t>(),
            2000);
}

TEST(Emcsim, ThreadCountDoesNotChangeTheResults) {
  const std::string run =
      "film --element CU --energy 20 --thickness 1000 --electrons 5000 --seed 77 --format csv";
  const Process one = RunEmcsim(run + " --threads 1");
  const Process many = RunEmcsim(run + " --threads 7");
  ASSERT_EQ(one.exitCode, 0);
  ASSERT_EQ(many.exitCode, 0);
  // Drop the timing columns (threads, seconds, electrons per second: the 10th to 12th).
  auto strip = [](const std::string& csv) {
    std::string result;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream cells(line);
      std::string cell;
      int column = 0;
      while (std::getline(cells, cell, ',')) {
        // The column number is raised before the test and so counts from 1: columns 1 to 9 and
        // those from 13 on are kept.
        if (++column < 10 || column > 12) result += cell + ",";
      }
      result += "\n";
    }
    return result;
  };
  EXPECT_EQ(strip(one.out), strip(many.out));
}

// The thread count tests compare runs of one build with each other, so a change in seeding or
// physics that affects all of them alike passes there. Here the figures are held to stored text
// and such a change shows. The runs use the exact walk, the default, so the processor's vector
// width plays no part.
TEST(Emcsim, FixedSeedGoldenSummaries) {
  std::vector<RunResult> results;
  results.push_back(RunElectrons(BulkCopper(20, 0), 20000, 2024, 4));
  results.push_back(RunElectrons(BulkCopper(30, 60), 20000, 2024, 4));
  std::ostringstream bulkText;
  // The last argument leaves the timing out, without which no stored text could match. The four
  // threads do not matter, since the results do not depend on them.
  WriteResults(bulkText, results, Format::Text, false);
  EXPECT_TRUE(testing::MatchesGolden("batch/bulk_cu_text", bulkText.str()));

  std::vector<RunResult> films;
  films.push_back(RunElectrons(FilmGold(100, 500), 20000, 2024, 4));
  std::ostringstream filmJson;
  WriteResults(filmJson, films, Format::Json, false);
  EXPECT_TRUE(testing::MatchesGolden("batch/film_au_json", filmJson.str()));
}

}  // namespace
}  // namespace emc::batch
