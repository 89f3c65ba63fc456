// Tampered shards through emcsim merge: a generator edits one value or key of a shard at random (a
// number nudged, made huge, negative, fractional, a text or null, a key dropped) and merges it with
// its partner. Every outcome is a refusal in one line (exit 2) or a merge whose result adds up; never
// a crash, an exception out of merge or (under the sanitizers) undefined behaviour. The seed is fixed,
// so a failure replays.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch/merge.h"
#include "batch/process_support.h"

namespace emc::batch {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::FreshFolder;
using testing::Process;
using testing::ReadText;
using testing::RunEmcsim;

constexpr int kListEdits = 40;  // per run

// One random edit of the value at `pointer` in `j` (or of the key holding it).
void Tamper(Json& j, const Json::json_pointer& pointer, std::mt19937_64& random) {
  Json& value = j[pointer];
  const auto number = value.is_number() ? value.get<double>() : 1.0;
  switch (random() % 11) {
    case 0:
      value = value.is_number_unsigned() ? Json(value.get<std::uint64_t>() + 1) : Json(number + 1);
      break;
    case 1:
      value = value.is_number_unsigned() ? Json(value.get<std::uint64_t>() - 1) : Json(number - 1);
      break;
    case 2:
      value = 1e300;
      break;
    case 3:
      value = -1;
      break;
    case 4:
      value = UINT64_MAX;
      break;
    case 5:
      value = 0;
      break;
    case 6:
      value = number + 0.5;
      break;
    case 7:
      value = "x";
      break;
    case 8:
      value = nullptr;
      break;
    case 9:
      value = Json::array();
      break;
    default: {
      Json& parent = j[pointer.parent_pointer()];
      if (parent.is_array()) {
        parent.erase(std::stoul(pointer.back()));
      } else {
        parent.erase(pointer.back());
      }
    }
  }
}

// The leaves of `j`: every one, and those that are not entries of a list (the fields themselves,
// sampled as often as the thousands of list entries).
struct Leaves {
  std::vector<Json::json_pointer> all;
  std::vector<Json::json_pointer> fields;
};
Leaves LeavesOf(const Json& j) {
  Leaves leaves;
  const Json flat = j.flatten();
  for (const auto& item : flat.items()) {
    const std::string& path = item.key();
    leaves.all.emplace_back(path);
    const std::string last = path.substr(path.rfind('/') + 1);
    if (last.find_first_not_of("0123456789") != std::string::npos) leaves.fields.emplace_back(path);
  }
  return leaves;
}

// Edits that no check can see: a distribution's exact sum by a unit or a kept value away from the
// percentiles' ranks change the result a little; the timing is not merged.
bool Unseen(const std::string& path) {
  return path.find("/sum/") != std::string::npos || path.find("/values/") != std::string::npos ||
         path.find("/timing") != std::string::npos;
}

// The merge of two shard files, without timing.
int Merge(const fs::path& a, const fs::path& b, std::string& out, std::string& err) {
  MergeRequest request;
  request.files = {a.string(), b.string()};
  request.timing = false;
  std::ostringstream o;
  std::ostringstream e;
  const int code = MergeMain(request, o, e);
  out = o.str();
  err = e.str();
  return code;
}

TEST(MergeTampered, AnyEditIsRefusedInOneLineOrMergesIntoAResultThatAddsUp) {
  const fs::path folder = FreshFolder("emcsim-tamper");
  const std::string runs[] = {"film --element AU --energy 100 --thickness 500",
                              "bulk --element CU --energy 20 --fast"};
  std::mt19937_64 random(20261225);
  int refused = 0;
  for (const std::string& run : runs) {
    for (const char* chunks : {"0:2", "2:1"}) {
      const Process p = RunEmcsim(run + " --electrons 2100 --seed 4 --format json --chunks " + chunks);
      ASSERT_EQ(p.exitCode, 0) << p.err;
      std::ofstream(folder / (std::string("shard-") + chunks[0] + ".json")) << p.out;
    }
    const Json shard = Json::parse(ReadText(folder / "shard-0.json"));
    std::string clean;
    std::string err;
    ASSERT_EQ(Merge(folder / "shard-0.json", folder / "shard-2.json", clean, err), 0) << err;
    const Leaves leaves = LeavesOf(shard);
    // Every field twice, then entries of the lists at random.
    std::vector<Json::json_pointer> edits;
    for (const Json::json_pointer& field : leaves.fields) edits.insert(edits.end(), 2, field);
    for (int i = 0; i < kListEdits; ++i) edits.push_back(leaves.all[random() % leaves.all.size()]);
    for (const Json::json_pointer& leaf : edits) {
      Json tampered = shard;
      Tamper(tampered, leaf, random);
      std::ofstream(folder / "tampered.json") << tampered.dump(2);
      std::string out;
      const int code = Merge(folder / "tampered.json", folder / "shard-2.json", out, err);
      const std::string what = run + ", " + leaf.to_string();
      ASSERT_TRUE(code == 0 || code == 2) << what << ": exit " << code << ": " << err;
      if (code == 2) {
        ++refused;
        EXPECT_TRUE(out.empty()) << what;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << what << ": " << err;
        EXPECT_EQ(err.rfind("emcsim merge: ", 0), 0u) << what << ": " << err;
        continue;
      }
      // Accepted: the edit changed nothing that is checked, so the result is the clean one; or it lay
      // where no check can see, and the whole run still adds up.
      if (!Unseen(leaf.to_string())) {
        EXPECT_EQ(out, clean) << what << " was accepted";
      }
      const Json merged = Json::parse(out).at("runs").at(0);
      EXPECT_EQ(merged.at("electrons"), 2100) << what;
      EXPECT_FALSE(merged.contains("chunks")) << what;
      const Json& tally = merged.contains("bulkTally") ? merged.at("bulkTally") : merged.at("runTally");
      EXPECT_EQ(tally.at("total"), 2100) << what;
    }
  }
  fs::remove_all(folder);
  EXPECT_GT(refused, 2 * kListEdits) << "the generator hardly touched anything that is checked";
}

}  // namespace
}  // namespace emc::batch
