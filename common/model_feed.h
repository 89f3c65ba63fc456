// A live run's model on a thread of its own, feeding what it computes to the drawing thread.
//
// The model thread runs ahead of the screen through a bounded single-producer, single-consumer ring of
// events (plot points, outcomes). The drawing thread takes them in order and does everything that is
// seen — drawing, the keyboard polls, the counters — exactly where it would do it with the model
// inline, so the pictures, texts and poll counts are the same. What was computed ahead when the run
// stops is thrown away: the feed's destructor stops the model thread and waits for it.
//
// The ring's write and read positions sit on cache lines of their own, and each side keeps a copy of
// the other side's position, so the two threads touch shared lines only about once per batch of events.
// A side that finds the ring full (the model) or empty (the screen) spins briefly, then sleeps on the
// position it waits for (std::atomic wait / notify); the other side wakes it only when it said it sleeps.
//
// EMC_MODEL_THREAD (a compile definition, 1 by default) is 0 in builds without a second thread of
// any kind; the programs then run the model inline and never construct a feed. In the browser build
// the model goes to a Web Worker instead of a thread (common/model_feed_worker.h), the same pipeline
// with the same interface.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>

#include "models/random.h"

#ifndef EMC_MODEL_THREAD
#define EMC_MODEL_THREAD 1
#endif

namespace emc::common {

// Whether the model of a live run goes on a thread of its own: the build has threads, the machine
// setting allows it and the host has a second processor.
bool UseModelThread(bool machineAllows);

#if EMC_MODEL_THREAD

// What the model thread works on: its own copies of the run's model and random numbers, on cache
// lines of their own. The copy of the numbers goes on where the run's own sequence stands; the run's
// engine is not used again before the next simulation seeds it afresh.
template <class Model>
struct alignas(64) AheadState {
  alignas(64) Model model;
  alignas(64) models::Uniforms uniforms;
  alignas(64) char end = 0;  // keeps the next object off the last line
};

#endif  // EMC_MODEL_THREAD

}  // namespace emc::common

#if EMC_MODEL_THREAD && defined(__EMSCRIPTEN__)
#include "common/model_feed_worker.h"
#elif EMC_MODEL_THREAD

namespace emc::common {

template <class Event, std::size_t Capacity = 4096>
class ModelFeed {
  static_assert((Capacity & (Capacity - 1)) == 0, "the capacity is a power of two");

 public:
  // The producer side, handed to the model function on its thread.
  class Sink {
   public:
    // Queues one event; false once the run has stopped (the model function should return then).
    bool Push(const Event& event) { return feed_.Push(event); }

   private:
    friend class ModelFeed;
    explicit Sink(ModelFeed& feed) : feed_(feed) {}
    ModelFeed& feed_;
  };

  // Starts `model(Sink&)` on a thread of its own. It runs until it returns (after Push gave false).
  template <class Model>
  explicit ModelFeed(Model model)
      : thread_([this, model = std::move(model)]() mutable {
          Sink sink(*this);
          model(sink);
          Publish();  // whatever is left, so a waiting screen wakes
        }) {}

  ModelFeed(const ModelFeed&) = delete;
  ModelFeed& operator=(const ModelFeed&) = delete;

  // Stops the model thread and waits for it; what it computed ahead is dropped.
  ~ModelFeed() {
    stopped_.store(true, std::memory_order_seq_cst);
    // A sleeping model wakes only when the position it sleeps on changes; the screen reads no more.
    read_.value.fetch_add(1, std::memory_order_seq_cst);
    read_.value.notify_all();
    thread_.join();
  }

  // The next event, waiting for the model when none is ready.
  Event Next() {
    if (reader_.next == reader_.known) {
      Release();
      WaitForEvents();
    }
    // The slots come from the other processor's cache: asking for a few lines ahead keeps several
    // transfers in flight. Only published slots are asked for, never one the model still writes.
    const std::uint32_t ahead = reader_.next + kPrefetchAhead;
    if (static_cast<std::int32_t>(reader_.known - ahead) > 0)
      __builtin_prefetch(&slots_[ahead & (Capacity - 1)]);
    const Event event = slots_[reader_.next & (Capacity - 1)];
    ++reader_.next;
    // Slots go back to the model a batch at a time.
    if ((reader_.next & (kBatch - 1)) == 0) Release();
    return event;
  }

 private:
  static constexpr std::size_t kBatch = 64;
  static constexpr int kSpins = 1000;
  static constexpr int kPauses = 200;
  static constexpr std::uint32_t kPrefetchAhead = (512 + sizeof(Event) - 1) / sizeof(Event);

  // Each side's position as the other side sees it, and each side's own counts, on four cache lines:
  // a side writes its own line at every event and the shared ones about once per batch.
  struct alignas(64) Position {
    std::atomic<std::uint32_t> value{0};  // all counts are modulo 2^32
  };
  struct alignas(64) WriteSide {
    std::uint32_t next = 0;              // events written, published or not
    std::uint32_t knownFree = Capacity;  // a read position seen, plus Capacity
  };
  struct alignas(64) ReadSide {
    std::uint32_t next = 0;   // events taken
    std::uint32_t known = 0;  // the write position last seen
  };
  struct alignas(64) Sleepers {
    std::atomic<bool> model{false};   // the model waits for room
    std::atomic<bool> screen{false};  // the screen waits for events
  };

  bool Push(const Event& event) {
    if (writer_.next == writer_.knownFree) {
      Publish();
      if (!WaitForRoom()) return false;
    }
    slots_[writer_.next & (Capacity - 1)] = event;
    ++writer_.next;
    if ((writer_.next & (kBatch - 1)) == 0) {
      Publish();
      if (stopped_.load(std::memory_order_relaxed)) return false;
    }
    return true;
  }

  // Makes the written events visible and wakes the screen if it sleeps.
  void Publish() {
    if (written_.value.load(std::memory_order_relaxed) == writer_.next) return;
    written_.value.store(writer_.next, std::memory_order_seq_cst);
    // The sleeper clears its own flag once awake, so no wake-up is ever lost.
    if (sleepers_.screen.load(std::memory_order_seq_cst)) written_.value.notify_one();
  }

  // Gives the taken slots back and wakes the model if it sleeps.
  void Release() {
    if (read_.value.load(std::memory_order_relaxed) == reader_.next) return;
    read_.value.store(reader_.next, std::memory_order_seq_cst);
    if (sleepers_.model.load(std::memory_order_seq_cst)) read_.value.notify_one();
  }

  // Waits until the screen has given slots back; false when the run has stopped. (Both waits stay out
  // of line: they are rare, and bench/live_run.sh --callgrind leaves their instructions out.)
  [[gnu::noinline]] bool WaitForRoom() {
    for (int spin = 0;; ++spin) {
      if (stopped_.load(std::memory_order_acquire)) return false;
      const std::uint32_t read = read_.value.load(std::memory_order_acquire);
      if (static_cast<std::uint32_t>(read + Capacity) != writer_.knownFree) {
        // The destructor moves the read position only after the stop, so a stop is seen here.
        if (stopped_.load(std::memory_order_acquire)) return false;
        sleepers_.model.store(false, std::memory_order_relaxed);
        writer_.knownFree = static_cast<std::uint32_t>(read + Capacity);
        return true;
      }
      if (spin < kSpins) {
        Relax(spin);
        continue;
      }
      sleepers_.model.store(true, std::memory_order_seq_cst);
      if (stopped_.load(std::memory_order_seq_cst) || read_.value.load(std::memory_order_seq_cst) != read) {
        continue;
      }
      read_.value.wait(read, std::memory_order_acquire);
    }
  }

  [[gnu::noinline]] void WaitForEvents() {
    for (int spin = 0;; ++spin) {
      const std::uint32_t written = written_.value.load(std::memory_order_acquire);
      if (written != reader_.known) {
        sleepers_.screen.store(false, std::memory_order_relaxed);
        reader_.known = written;
        return;
      }
      if (spin < kSpins) {
        Relax(spin);
        continue;
      }
      sleepers_.screen.store(true, std::memory_order_seq_cst);
      if (written_.value.load(std::memory_order_seq_cst) != written) continue;
      written_.value.wait(written, std::memory_order_acquire);
    }
  }

  // A short wait: the other side is usually a few events away. After the first pauses the processor
  // is offered to other threads, since on a busy machine the other side may be waiting for it.
  static void Relax(int spin) {
    if (spin >= kPauses) {
      std::this_thread::yield();
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  Position written_;  // events published by the model
  Position read_;     // events given back by the screen
  WriteSide writer_;
  ReadSide reader_;
  Sleepers sleepers_;
  alignas(64) std::atomic<bool> stopped_{false};
  alignas(64) std::array<Event, Capacity> slots_{};
  std::thread thread_;  // last: it starts once everything above is built
};

}  // namespace emc::common

#endif  // EMC_MODEL_THREAD
