// The chunk runner every emcsim model shares: chunks run on worker threads in any order, their counts
// added into the running total strictly in chunk order, so the running total (and a precision stop
// decided on it) passes through the same states for every thread count.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "batch/runs.h"

namespace emc::batch {

// What every worker reads at every step (the model and the run's conditions) sits on cache lines of its
// own, and so does the chunk counter every worker writes: no other thread's writes (above all the main
// thread's engine, on its stack beside the run's locals) then evict a line the workers keep reading.
// 128 bytes: a line and the neighbour the adjacent-line prefetcher fetches with it.
constexpr std::size_t kOwnLines = 128;
template <class T>
struct alignas(kOwnLines) OwnLines {
  T value;
};

// One finished chunk waiting for its turn to be added.
template <class Counts>
struct ChunkOutput {
  Counts counts;
  std::vector<ElectronRecord> records;
};

// Runs chunks [first, last) on `threads` workers and adds their counts into `total` strictly in chunk
// order, so every decision taken on the running total is the same for every thread count. A worker
// takes `unitChunks` consecutive chunks at a time (one per lane of the fast walk); `work(from, to,
// outputs)` runs chunks [from, to) into outputs[0..to - from). `accept(total)`, called after each chunk
// is added, returns true to stop there. Returns the chunk after the last one added.
template <class Counts, class Work, class Accept>
std::uint64_t OrderedChunks(std::uint64_t first, std::uint64_t last, std::uint64_t unitChunks,
                            unsigned threads, Counts& total, const RunOptions& options, Work work,
                            Accept accept) {
  OwnLines<std::atomic<std::uint64_t>> next{first};
  OwnLines<std::atomic<bool>> stop{false};
  std::mutex lock;
  std::map<std::uint64_t, ChunkOutput<Counts>> waiting;
  std::uint64_t nextToAdd = first;
  const Counts empty = total;
  auto worker = [&] {
    for (;;) {
      if (stop.value.load(std::memory_order_relaxed)) break;
      if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed)) break;
      const std::uint64_t from = next.value.fetch_add(unitChunks, std::memory_order_relaxed);
      if (from >= last) break;
      const std::uint64_t to = std::min(last, from + unitChunks);
      std::vector<ChunkOutput<Counts>> outputs(to - from, ChunkOutput<Counts>{empty, {}});
      work(from, to, outputs);
      const std::lock_guard<std::mutex> guard(lock);
      if (stop.value.load(std::memory_order_relaxed)) break;
      // A unit that ends after a cancel may have been cut short.
      if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed)) break;
      for (std::uint64_t k = from; k < to; ++k) waiting.emplace(k, std::move(outputs[k - from]));
      for (auto ready = waiting.find(nextToAdd); ready != waiting.end(); ready = waiting.find(nextToAdd)) {
        AddCounts(total, ready->second.counts);  // found by argument-dependent lookup
        if (options.records && !ready->second.records.empty()) options.records(ready->second.records);
        waiting.erase(ready);
        ++nextToAdd;
        if (accept(total)) {
          stop.value.store(true, std::memory_order_relaxed);
          break;
        }
      }
    }
  };
  const unsigned count = static_cast<unsigned>(std::min<std::uint64_t>(
      std::max(1u, threads), std::max<std::uint64_t>((last - first + unitChunks - 1) / unitChunks, 1)));
  std::vector<std::thread> pool;
  pool.reserve(count);
  for (unsigned i = 1; i < count; ++i) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  return nextToAdd;
}

}  // namespace emc::batch
