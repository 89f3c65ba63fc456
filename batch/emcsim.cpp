#include "batch/emcsim.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include "batch/arguments.h"
#include "batch/output.h"
#include "batch/pictures.h"
#include "batch/plot.h"
#include "batch/print_command.h"
#include "batch/runs.h"
#include "batch/sweep_plot.h"

namespace emc::batch {
namespace {

// A progress bar on stderr, shown once a run has taken more than a second and only on a terminal.
class ProgressBar {
 public:
  ProgressBar(ProgressCounter& done, std::uint64_t total, bool enabled) : done_(done), total_(total) {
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
      const double fraction = static_cast<double>(done_.load()) / static_cast<double>(total_);
      const int filled = static_cast<int>(IntegerPart(40 * fraction));
      std::fprintf(stderr, "\r[%-40s] %5.1f%%  %.0f electrons/s", std::string(filled, '=').c_str(),
                   100 * fraction, static_cast<double>(done_.load()) / elapsed);
      std::fflush(stderr);
      shown = true;
    }
    if (shown) std::fprintf(stderr, "\r%78s\r", "");
  }

  ProgressCounter& done_;
  std::uint64_t total_;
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
  if (!parsed.request) {
    std::cout << parsed.output;
    std::cerr << parsed.error;
    std::cout.flush();
    return parsed.exitCode;
  }
  const Request& request = *parsed.request;
  const bool terminal = isatty(STDERR_FILENO) == 1;
  // Each run is written (and its pictures drawn) as soon as it ends, then dropped.
  ResultWriter writer(std::cout, request.format, request.timing);
  const std::uint64_t runs = request.runs.Count();
  std::vector<SweepPoint> plotted;  // what the plot needs of every run
  for (std::uint64_t i = 0; i < runs; ++i) {
    ProgressCounter done{0};
    std::optional<RunResult> result;
    {
      const ProgressBar bar(done, request.electrons, terminal);
      result = RunElectrons(request.runs.Plan(i), request.electrons, request.seed, request.threads, &done,
                            request.mode);
    }
    writer.Add(*result);
    if (!request.plotFile.empty()) plotted.push_back(SweepPointOf(*result));
    const std::optional<std::string> failure = WritePictures(request, *result);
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
        RenderFigure(SweepFigure(plotted, request.electrons, request.seed), *PlotFormatOf(request.plotFile));
    if (bytes.empty() || !WriteFileBytes(request.plotFile, bytes)) {
      std::cerr << "emcsim: could not write the plot " << request.plotFile << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace emc::batch
