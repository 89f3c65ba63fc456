// The number texts of the live run screens, by the integer route the programs use and by the
// digit-string route it stands in for: the values a run prints after every step and every electron.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "common/number_format.h"
#include "common/number_format_reference.h"

namespace {

struct PictureCall {
  std::string_view picture;
  double value;
};

// Short values as entered or counted, and values as the formulas leave them (16 and 17 digits).
constexpr std::array<PictureCall, 8> kPictureCalls = {{
    {"###.#####", 19.41343},
    {"######.####", 99.9163},
    {"####.##_%", 33.33},
    {"####.##_%", 0.0},
    {"###.#####", 19.41343 * 1.0000001},
    {"######.####", 100.0 / 3.0},
    {"####.##_%", 100.0 * 37.0 / 111.0},
    {"####.####", 1.67686 / 3.0},
}};

using PictureFunction = std::string (*)(std::string_view, double);
using PlainFunction = std::string (*)(std::int64_t);
using PlainDoubleFunction = std::string (*)(double);

void BM_PictureNumber(benchmark::State& state, PictureFunction format) {
  std::size_t i = 0;
  for (auto _ : state) {
    const PictureCall& call = kPictureCalls[i];
    benchmark::DoNotOptimize(format(call.picture, call.value));
    i = (i + 1) % kPictureCalls.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_PictureNumber, Reference, &emc::common::reference::PictureNumber);
BENCHMARK_CAPTURE(BM_PictureNumber, Fast, &emc::common::PictureNumber);

// One picture and value at a time, for the typical calls.
void BM_PictureNumberEach(benchmark::State& state, PictureFunction format) {
  const PictureCall& call = kPictureCalls[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(format(call.picture, call.value));
}
BENCHMARK_CAPTURE(BM_PictureNumberEach, Reference, &emc::common::reference::PictureNumber)
    ->DenseRange(0, kPictureCalls.size() - 1);
BENCHMARK_CAPTURE(BM_PictureNumberEach, Fast, &emc::common::PictureNumber)
    ->DenseRange(0, kPictureCalls.size() - 1);

// 32-bit counters: electrons, steps, hits.
void BM_PlainNumberCounter(benchmark::State& state, PlainFunction format) {
  constexpr std::array<std::int64_t, 6> kCounters = {0, 7, 197, 1000, 31415, 2147483647};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format(kCounters[i]));
    i = (i + 1) % kCounters.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_PlainNumberCounter, Reference,
                  static_cast<PlainFunction>(&emc::common::reference::PlainNumber));
BENCHMARK_CAPTURE(BM_PlainNumberCounter, Fast, static_cast<PlainFunction>(&emc::common::PlainNumber));

void BM_PlainNumberDouble(benchmark::State& state, PlainDoubleFunction format) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format(kPictureCalls[i].value));
    i = (i + 1) % kPictureCalls.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_PlainNumberDouble, Reference,
                  static_cast<PlainDoubleFunction>(&emc::common::reference::PlainNumber));
BENCHMARK_CAPTURE(BM_PlainNumberDouble, Fast, static_cast<PlainDoubleFunction>(&emc::common::PlainNumber));

}  // namespace
