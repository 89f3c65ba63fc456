/*
 * Turns the JSON of a shard back into counts, sums and values, refusing bad numbers with a
 * MergeError. Whole is the base check, Count narrows it to electron counts, and
 * ReadShardDistribution uses both. Holds then tests whether the figures read agree with each
 * other.
 */
#include "batch/shard_merge.h"

namespace emc::batch {

using Json = nlohmann::ordered_json;

std::uint64_t Whole(const Json& j, const char* what, std::uint64_t highest) {
  if (!j.is_number_unsigned() || j.get<std::uint64_t>() > highest) {
    throw MergeError{std::string("its ") + what + " is not a whole number from 0 to " +
                     std::to_string(highest)};
  }
  return j.get<std::uint64_t>();
}

// The cast cannot overflow, as kMostElectrons is far below 2^63.
std::int64_t Count(const Json& j, const char* what) {
  return static_cast<std::int64_t>(Whole(j, what, kMostElectrons));
}

double Real(const Json& j, const char* what, bool (*valid)(double)) {
  // The type is tested first, because get<double>() on a text would throw the library's own
  // exception instead.
  if (!j.is_number() || !valid(j.get<double>()))
    throw MergeError{std::string("its ") + what + " is out of range"};
  return j.get<double>();
}

void ReadShardDistribution(const Json& j, Distribution& d) {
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
    // The size limit comes before reserve, so the input cannot ask for more memory than
    // kValueLimit values need.
    if (!values.is_array() || values.size() > kValueLimit)
      throw MergeError{"a distribution's values are not a list"};
    d.values.reserve(values.size());
    for (const Json& v : values)
      d.values.push_back(Real(v, "distribution values", [](double x) { return x >= 0.0; }));
  }
}

namespace {

// Whether the sum of a distribution could be that of its count of values, each summed at most at
// 2^62 units: sum <= count * 2^62, in 128 bits.
bool SumFits(const Distribution& d) {
  // Multiplying by 2^62 shifts n across two 64-bit words: for n = 5 the bound is 2^64 + 2^62, so
  // high = 1 and low = 2^62.
  const auto n = static_cast<std::uint64_t>(d.Count());
  const std::uint64_t high = n >> 2;
  const std::uint64_t low = (n & 3) << 62;
  return d.sumHigh < high || (d.sumHigh == high && d.sumLow <= low);
}

}  // namespace

bool Holds(const Distribution& d, std::int64_t count) {
  return d.Count() == count && SumFits(d) &&
         (!d.valuesKept || d.values.size() == static_cast<std::size_t>(count));
}

// Needs end > first, as the last chunk is named as end - 1.
std::string ChunkText(std::uint64_t first, std::uint64_t end) {
  return end == first + 1 ? "chunk " + std::to_string(first)
                          : "chunks " + std::to_string(first) + " to " + std::to_string(end - 1);
}

}  // namespace emc::batch
