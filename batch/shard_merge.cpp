#include "batch/shard_merge.h"

namespace emc::batch {

void ReadShardDistribution(const nlohmann::ordered_json& j, Distribution& d) {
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

std::string ChunkText(std::uint64_t first, std::uint64_t end) {
  return end == first + 1 ? "chunk " + std::to_string(first)
                          : "chunks " + std::to_string(first) + " to " + std::to_string(end - 1);
}

}  // namespace emc::batch
