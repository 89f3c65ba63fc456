// The uniform numbers: a pinned sequence, reseeding, the range (0, 1), and the chunk seeds of a run.
#include "models/random.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

namespace emc::models {
namespace {

TEST(Uniforms, PinnedSequenceForSeedOne) {
  // The first numbers of seed 1: 53-bit multiples of 2^-53 from std::mt19937_64's outputs.
  Uniforms uniforms(1);
  const double expected[] = {0x1.122deafddb434p-3, 0x1.175c928118c7cp-3, 0x1.ce0b479deb99p-2,
                             0x1.5876015e4d7p-6};
  for (double e : expected) EXPECT_EQ(uniforms.Next(), e);
}

TEST(Uniforms, TheEngineIsTheStandardOne) {
  // std::mt19937_64 with its default seed gives 9981545732273789042 as its 10000th output; its top 53
  // bits make the 10000th uniform.
  Uniforms uniforms(5489u);
  double u = 0.0;
  for (int i = 0; i < 10000; ++i) u = uniforms.Next();
  EXPECT_EQ(u, static_cast<double>(9981545732273789042ull >> 11) * 0x1p-53);
}

TEST(Uniforms, ReseedRestartsTheSequence) {
  Uniforms a(42);
  const double first = a.Next();
  a.Next();
  a.Reseed(42);
  EXPECT_EQ(a.Next(), first);
  Uniforms b(43);
  EXPECT_NE(b.Next(), first);
}

TEST(Uniforms, NumbersLieStrictlyBetweenZeroAndOne) {
  Uniforms uniforms(7);
  double lowest = 1.0;
  double highest = 0.0;
  for (int i = 0; i < 100000; ++i) {
    const double u = uniforms.Next();
    lowest = std::min(lowest, u);
    highest = std::max(highest, u);
  }
  EXPECT_GT(lowest, 0.0);
  EXPECT_LT(highest, 1.0);
  EXPECT_LT(lowest, 0.001);
  EXPECT_GT(highest, 0.999);
}

// The chunk seeds of `chunks` chunks of base seed `seed`, sorted.
std::vector<std::uint64_t> SortedChunkSeeds(std::uint64_t seed, std::uint64_t chunks) {
  std::vector<std::uint64_t> seeds(chunks);
  for (std::uint64_t k = 0; k < chunks; ++k) seeds[k] = ChunkSeed(seed, k);
  std::sort(seeds.begin(), seeds.end());
  return seeds;
}

TEST(ChunkSeed, PinnedValues) {
  // SplitMix64 from state 0 gives 0xe220a8397b1dcdaf first (Vigna's splitmix64.c); the mix of 0 is 0.
  EXPECT_EQ(SplitMix64(0x9e3779b97f4a7c15ULL), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(ChunkSeed(0, 0), 0xe220a8397b1dcdafULL);
  static_assert(ChunkSeed(1, 0) != ChunkSeed(0, 1));
}

// The streams of two base seeds never share a chunk over 10^6 chunks, whether the seeds are next to
// each other, clock seeds a few microseconds apart, or far apart; nor does a run repeat a chunk seed.
TEST(ChunkSeed, TwoSeedsShareNoChunkOverAMillionChunks) {
  constexpr std::uint64_t kChunks = 1000000;
  struct Pair {
    std::uint64_t a, b;
  };
  const Pair pairs[] = {
      {1, 2}, {2024, 2025}, {1766641321000000, 1766641321000701}, {0, ~0ULL}, {5, 1u << 20}};
  for (const Pair& p : pairs) {
    const std::vector<std::uint64_t> a = SortedChunkSeeds(p.a, kChunks);
    const std::vector<std::uint64_t> b = SortedChunkSeeds(p.b, kChunks);
    EXPECT_EQ(std::adjacent_find(a.begin(), a.end()), a.end()) << p.a;
    std::vector<std::uint64_t> shared;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
    EXPECT_TRUE(shared.empty()) << p.a << " and " << p.b << " share " << shared.size() << " chunk seeds";
  }
}

// The first numbers of chunk 0 of seed 2 are not those of chunk 1 of seed 1 (they were, with seed + k).
TEST(ChunkSeed, NeighbouringSeedsDrawOtherNumbers) {
  Uniforms one(ChunkSeed(1, 1));
  Uniforms two(ChunkSeed(2, 0));
  int same = 0;
  for (int i = 0; i < 1000; ++i) same += one.Next() == two.Next() ? 1 : 0;
  EXPECT_EQ(same, 0);
}

}  // namespace
}  // namespace emc::models
