// The model feed: every event arrives once and in order however the two threads interleave, and
// ending the feed stops a model that runs ahead or waits for room, dropping what it computed ahead.
#include "common/model_feed.h"

#include <atomic>
#include <cstdint>

#include <gtest/gtest.h>

namespace emc::common {
namespace {

#if EMC_MODEL_THREAD

struct Numbered {
  std::uint64_t value = 0;
  std::uint64_t check = 0;  // value * 3 + 1: a torn or stale slot shows
};

// A ring far smaller than the stream wraps many times; the screen side also pauses now and then, so
// the model finds the ring full and sleeps, and the screen finds it empty and sleeps.
TEST(ModelFeed, EveryEventArrivesOnceAndInOrder) {
  constexpr std::uint64_t kEvents = 300000;
  ModelFeed<Numbered, 64> feed([](ModelFeed<Numbered, 64>::Sink& sink) {
    for (std::uint64_t i = 0;; ++i) {
      if (!sink.Push(Numbered{i, i * 3 + 1})) return;
    }
  });
  for (std::uint64_t i = 0; i < kEvents; ++i) {
    const Numbered event = feed.Next();
    ASSERT_EQ(event.value, i);
    ASSERT_EQ(event.check, i * 3 + 1);
    if (i % 50000 == 0) {
      volatile std::uint64_t spin = 0;
      while (spin < 3000000) spin = spin + 1;
    }
  }
}

// The feed ends while the model waits for room (the screen took nothing), while it runs, and right
// after it started: each time the model's Push says stop and the destructor returns.
TEST(ModelFeed, EndingStopsTheModelWhereverItIs) {
  for (const int taken : {0, 1, 1000}) {
    std::atomic<bool> sawStop{false};
    std::atomic<std::uint64_t> pushed{0};
    {
      ModelFeed<Numbered, 256> feed([&](ModelFeed<Numbered, 256>::Sink& sink) {
        for (std::uint64_t i = 0;; ++i) {
          if (!sink.Push(Numbered{i, i * 3 + 1})) break;
          pushed.store(i + 1, std::memory_order_relaxed);
        }
        sawStop.store(true);
      });
      for (int i = 0; i < taken; ++i) ASSERT_EQ(feed.Next().value, static_cast<std::uint64_t>(i));
      if (taken == 0) {
        while (pushed.load(std::memory_order_relaxed) < 256) {
        }
      }
    }
    EXPECT_TRUE(sawStop.load()) << taken;
    // Never more than a ring ahead of what the screen took.
    EXPECT_LE(pushed.load(), static_cast<std::uint64_t>(taken) + 256) << taken;
  }
}

#endif

TEST(ModelFeed, OffWhenTheMachineSaysSo) {
  EXPECT_FALSE(UseModelThread(false));
}

}  // namespace
}  // namespace emc::common
