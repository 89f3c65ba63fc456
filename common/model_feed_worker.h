// The model feed of the browser build: a live run's model computed ahead of the screen in a Web
// Worker, the same pipeline as the model thread of the native build (common/model_feed.h).
//
// The worker holds a second instance of the same WebAssembly program. The feed hands it the model
// function's state as bytes (the function object is trivially copyable: the run's model, random
// numbers and conditions) and a pointer to the function that runs it, which is an index into the
// program's function table and so the same in both instances. In the worker the function rebuilds the
// object from the bytes and runs it, queueing the events in batches; each full batch is posted to the
// page, and the worker goes on at once while the screen is fewer than a window of batches behind
// (page.js). The screen takes the batches in order and does everything that is seen exactly where it
// would do it with the model inline. What was computed ahead when the run stops is dropped: the next
// run's start stops the worker's run before it, and the page throws its batches away by their run
// number; until then the worker stops on its own a window ahead. The feed has no destructor on
// purpose: with Emscripten's exceptions every call made in a scope that has something to destroy goes
// through a JavaScript trampoline, and the screen's loop around the feed calls the screen's side once
// per event (a tenth of a bulk run's time went to those trampolines).
//
// Both sides suspend through Asyncify while they wait (the screen for a batch, the worker for room),
// so neither spins and the page stays responsive. No shared memory: no special server headers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

// The bridge to page.js and its worker (platform/web/emcsim_library.js).
extern "C" {
// Whether the page's model worker is loaded and ready.
int emcsim_ahead_ready();
// Starts `run(state)` in the worker, `state` being `size` bytes copied from here; the run's number.
int emcsim_ahead_start(std::uintptr_t run, const void* state, std::size_t size);
// Copies the run's next batch (at most `capacity` bytes) to `dest`, waiting for it; its size.
std::size_t emcsim_ahead_take(int run, void* dest, std::size_t capacity);
// In the worker: posts `size` bytes as the next batch; 0 once the run has stopped.
int emcsim_ahead_send(const void* bytes, std::size_t size);
// In the worker: runs the function `run` (a table index) on `state`; page.js calls it.
void emcsim_ahead_run(std::uintptr_t run, void* state);
}

namespace emc::common {

// Whether the page's worker can take a run now.
inline bool ModelWorkerReady() {
  return emcsim_ahead_ready() != 0;
}

// `Capacity` is kept for the native feed's signature; the page's pipeline holds up to a window of
// batches of kBatch events (page.js).
template <class Event, std::size_t Capacity = 4096>
class ModelFeed {
  static_assert(std::is_trivially_copyable_v<Event>, "events cross to the page as bytes");

 public:
  static constexpr std::size_t kBatch = 4096;

  // The producer side, handed to the model function in the worker.
  class Sink {
   public:
    // Queues one event; false once the run has stopped (the model function should return then).
    bool Push(const Event& event) {
      batch_[size_++] = event;
      if (size_ < kBatch) return true;
      size_ = 0;
      return emcsim_ahead_send(batch_.data(), sizeof batch_) != 0;
    }

   private:
    std::array<Event, kBatch> batch_;
    std::size_t size_ = 0;
  };

  // Starts `model(Sink&)` in the worker, on a copy of the function object. It runs until it returns
  // (after Push gave false).
  template <class Model>
  explicit ModelFeed(Model model) {
    static_assert(std::is_trivially_copyable_v<Model>, "the model's state crosses to the worker as bytes");
    run_ = emcsim_ahead_start(reinterpret_cast<std::uintptr_t>(&RunAhead<Model>), &model, sizeof model);
  }

  ModelFeed(const ModelFeed&) = delete;
  ModelFeed& operator=(const ModelFeed&) = delete;

  // The next event, waiting for the worker when none is ready.
  Event Next() {
    if (next_ == count_) {
      count_ = emcsim_ahead_take(run_, batch_.data(), sizeof batch_) / sizeof(Event);
      next_ = 0;
    }
    return batch_[next_++];
  }

 private:
  // In the worker: the model function rebuilt from its bytes, then run. The batch and the function
  // object live on the heap: the worker's stack is small and a batch is tens of kilobytes.
  template <class Model>
  static void RunAhead(void* state) {
    struct Work {
      alignas(Model) unsigned char model[sizeof(Model)];
      Sink sink;
    };
    Work* work = new Work;
    std::memcpy(work->model, state, sizeof(Model));
    Model& model = *std::launder(reinterpret_cast<Model*>(work->model));
    model(work->sink);
    delete work;
  }

  int run_ = 0;
  std::array<Event, kBatch> batch_{};
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

// Nothing to clean up when a run ends, normally or by an exception (see the top of this file).
static_assert(std::is_trivially_destructible_v<ModelFeed<std::array<double, 2>>>);

}  // namespace emc::common
