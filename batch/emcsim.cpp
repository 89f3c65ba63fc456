#include "batch/emcsim.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "batch/arguments.h"
#include "batch/electron_log.h"
#include "batch/merge.h"
#include "batch/output.h"
#include "batch/pictures.h"
#include "batch/plot.h"
#include "batch/print_command.h"
#include "batch/runs.h"
#include "batch/sample.h"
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

// EMCSIM_FAST_LANES: 4 holds the fast walk to four lanes where the processor has eight (for tests and
// benchmarks; the electrons are the same), 8 or unset lets it take the widest; nullopt for another value.
std::optional<int> FastLanesAsked() {
  const char* value = std::getenv("EMCSIM_FAST_LANES");
  if (value == nullptr || std::string_view(value).empty() || std::string_view(value) == "8") return 0;
  if (std::string_view(value) == "4") return 4;
  return std::nullopt;
}

// The files of a bulk or film invocation, each checked before its first electron.
std::optional<OutputRefusal> CheckOutputs(const Request& request) {
  const std::uint64_t runs = request.runs.Count();
  const std::vector<OutputPaths> kinds = {{"--chart", "chart", request.chartFile, true},
                                          {"--tracks", "tracks", request.tracksFile, true},
                                          {"--electron-log", "electron log", request.electronLog, true},
                                          {"--plot", "plot", request.plotFile, false}};
  return CheckOutputPaths(kinds, runs, [&](const std::string& given, std::uint64_t run) {
    return PictureFileName(given, request.runs.Plan(run), runs > 1);
  });
}

}  // namespace

// Checks every file an invocation will write, before the first electron: no two may share a path
// (a later one would silently overwrite an earlier one), and each must be writable now, so that a bad
// folder fails at once instead of after all the work. Paths are compared as absolute, lexically
// normal paths. For a sweep of many runs only 64-bit hashes of the names are held, and names whose
// hashes meet are formed again and compared.
std::optional<OutputRefusal> CheckOutputPaths(const std::vector<OutputPaths>& kinds, std::uint64_t runs,
                                              const RunFileNamer& runFileName) {
  namespace fs = std::filesystem;
  const std::uint64_t kindCount = kinds.size();
  auto pathOf = [&](std::uint64_t kind, std::uint64_t run) {
    const OutputPaths& k = kinds[kind];
    return k.perRun ? runFileName(k.given, run) : k.given;
  };
  auto normal = [](const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? fs::path(path) : absolute).lexically_normal().string();
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>>
      names;                      // (hash of the normal path, run * kinds + kind)
  std::set<std::string> folders;  // folders already found writable
  for (std::uint64_t kind = 0; kind < kindCount; ++kind) {
    if (kinds[kind].given.empty()) continue;
    for (std::uint64_t run = 0; run < (kinds[kind].perRun ? runs : 1); ++run) {
      const std::string path = pathOf(kind, run);
      const std::string full = normal(path);
      names.emplace_back(std::hash<std::string>{}(full), run * kindCount + kind);
      // A plain new or regular file needs only a writable folder, probed once per folder.
      std::error_code ec;
      const fs::file_status status = fs::symlink_status(path, ec);
      const bool plain = status.type() == fs::file_type::not_found || status.type() == fs::file_type::regular;
      const std::string folder = fs::path(full).parent_path().string();
      if (plain && folders.count(folder) > 0) continue;
      if (!platform::CanWriteOutputFile(path)) {
        return OutputRefusal{"emcsim: could not write the " + std::string(kinds[kind].what) + " " + path, 1};
      }
      if (plain) folders.insert(folder);
    }
  }
  std::sort(names.begin(), names.end());
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (names[i].first != names[i - 1].first) continue;
    const std::uint64_t a = names[i - 1].second;
    const std::uint64_t b = names[i].second;
    const std::string path = pathOf(a % kindCount, a / kindCount);
    if (normal(path) != normal(pathOf(b % kindCount, b / kindCount))) continue;  // only the hashes met
    const std::string first = kinds[a % kindCount].option;
    const std::string second = kinds[b % kindCount].option;
    return OutputRefusal{"emcsim: " +
                             (first == second ? first + " would write " + path + " for two runs"
                                              : first + " and " + second + " would both write " + path) +
                             "; every output needs a file of its own",
                         2};
  }
  return std::nullopt;
}

int Main(const std::vector<std::string>& arguments) {
  if (!arguments.empty() && arguments.front() == "print") {
    return PrintCommand(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  }
  if (!arguments.empty() && arguments.front() == "sample") {
    return SampleMain(std::vector<std::string>(arguments.begin() + 1, arguments.end()), std::cout, std::cerr,
                      std::thread::hardware_concurrency());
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
  const std::optional<int> lanes = FastLanesAsked();
  if (!lanes) {
    std::cerr << "emcsim: EMCSIM_FAST_LANES must be 4 or 8 (the most lanes of the fast walk)\n";
    return 2;
  }
  if (!parsed.warning.empty()) std::cerr << parsed.warning << "\n";
  const Request& request = *parsed.request;
  if (const std::optional<OutputRefusal> refused = CheckOutputs(request)) {
    std::cerr << refused->message << "\n";
    return refused->exitCode;
  }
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
    options.lanes = *lanes;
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
