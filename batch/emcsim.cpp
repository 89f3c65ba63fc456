#include "batch/emcsim.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include "batch/arguments.h"
#include "batch/electron_log.h"
#include "batch/merge.h"
#include "batch/output.h"
#include "batch/pictures.h"
#include "batch/plot.h"
#include "batch/print_command.h"
#include "batch/runs.h"
#include "batch/sweep_plot.h"
#include "batch/validation.h"
#include "platform/output_file.h"

namespace emc::batch {
namespace {

// A progress bar on stderr, shown once a run has taken more than a second and only on a terminal, with
// the time the run is expected to take still. `expected` is the run's electrons, or for a precision
// target the current estimate of the electrons it needs.
class ProgressBar {
 public:
  ProgressBar(ProgressCounter& done, ProgressCounter& expected, bool enabled)
      : done_(done), expected_(expected) {
    if (enabled) thread_ = std::thread([this] { Show(); });
  }
  ~ProgressBar() {
    {
      const std::lock_guard<std::mutex> guard(lock_);
      finished_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

 private:
  void Show() {
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    std::unique_lock<std::mutex> guard(lock_);
    while (!wake_.wait_for(guard, std::chrono::milliseconds(200), [this] { return finished_; })) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (elapsed < 1.0) continue;
      const double done = static_cast<double>(done_.load());
      const double expected = std::max(static_cast<double>(expected_.load()), done);
      const double fraction = expected > 0 ? done / expected : 0.0;
      const double rate = done / elapsed;
      const int filled = static_cast<int>(core::IntegerPart(40 * fraction));
      std::fprintf(stderr, "\r[%-40s] %5.1f%%  %.0f electrons/s  ETA %s ", std::string(filled, '=').c_str(),
                   100 * fraction, rate, Duration(rate > 0 ? (expected - done) / rate : -1).c_str());
      std::fflush(stderr);
      shown = true;
    }
    if (shown) std::fprintf(stderr, "\r%78s\r", "");
  }

  // "12 s", "3 min 05 s", "2 h 07 min"; "?" while there is no rate yet.
  static std::string Duration(double seconds) {
    if (seconds < 0) return "?";
    const auto s = static_cast<long long>(core::IntegerPart(seconds + 0.5));
    char text[48];
    if (s < 60) {
      std::snprintf(text, sizeof text, "%lld s", s);
    } else if (s < 3600) {
      std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
    } else {
      std::snprintf(text, sizeof text, "%lld h %02lld min", s / 3600, s / 60 % 60);
    }
    return text;
  }

  ProgressCounter& done_;
  ProgressCounter& expected_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::thread thread_;
};

std::uint64_t ClockSeed() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

int Main(const std::vector<std::string>& arguments) {
  if (!arguments.empty() && arguments.front() == "print") {
    return PrintCommand(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  }
  const ParseOutcome parsed = ParseArguments(arguments, ClockSeed(), std::thread::hardware_concurrency());
  if (parsed.validation) {
    if (const std::optional<std::string> failure = RunValidation(*parsed.validation, std::cerr)) {
      std::cerr << *failure << "\n";
      return 1;
    }
    return 0;
  }
  if (parsed.merge) return MergeMain(*parsed.merge, std::cout, std::cerr);
  if (!parsed.request) {
    std::cout << parsed.output;
    std::cerr << parsed.error;
    std::cout.flush();
    return parsed.exitCode;
  }
  if (!parsed.warning.empty()) std::cerr << parsed.warning << "\n";
  const Request& request = *parsed.request;
  const bool terminal = isatty(STDERR_FILENO) == 1;
  // Each run is written (and its pictures drawn) as soon as it ends, then dropped.
  ResultWriter writer(std::cout, request.format, request.timing);
  const std::uint64_t runs = request.runs.Count();
  std::vector<SweepPoint> plotted;  // what the plot needs of every run
  for (std::uint64_t i = 0; i < runs; ++i) {
    const RunPlan plan = request.runs.Plan(i);
    ProgressCounter done{0};
    ProgressCounter expected{0};
    RunOptions options;
    options.electrons = request.electrons;
    options.seed = request.seed;
    options.threads = request.threads;
    options.mode = request.mode;
    options.precision = request.precision;
    options.firstChunk = request.firstChunk;
    options.chunkCount = request.chunkCount;
    options.done = &done;
    options.expected = &expected;
    std::optional<ElectronLog> log;
    const std::string logName = PictureFileName(request.electronLog, plan, runs > 1);
    if (!request.electronLog.empty()) {
      log.emplace(logName, plan.program);
      if (!log->Good()) {
        writer.Finish();
        std::cerr << "emcsim: could not write the electron log " << logName << "\n";
        return 1;
      }
      options.recordCount = request.electronLogCount;
      options.records = [&log](const std::vector<ElectronRecord>& records) { log->Write(records); };
    }
    std::optional<RunResult> result;
    {
      const ProgressBar bar(done, expected, terminal);
      result = RunElectrons(plan, options);
    }
    writer.Add(*result);
    if (!request.plotFile.empty()) plotted.push_back(SweepPointOf(*result));
    std::optional<std::string> failure = WritePictures(request, *result);
    if (log && !log->Close() && !failure) failure = "emcsim: could not write the electron log " + logName;
    if (i + 1 == runs || failure) writer.Finish();
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "emcsim: could not write the results to standard output\n";
      return 1;
    }
    if (failure) {
      std::cerr << *failure << "\n";
      return 1;
    }
  }
  if (!request.plotFile.empty()) {
    const std::string bytes =
        RenderFigure(SweepFigure(plotted, request.seed), *PlotFormatOf(request.plotFile));
    if (bytes.empty() || !platform::WriteOutputFile(request.plotFile, bytes)) {
      std::cerr << "emcsim: could not write the plot " << request.plotFile << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace emc::batch
