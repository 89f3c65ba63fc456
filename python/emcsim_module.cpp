// emcsim._emcsim: the compiled half of the Python module. It takes the command line's own arguments
// (the Python half forms them from keywords), so a request is read, checked and refused exactly as
// `emcsim` does it, and runs it with batch/'s runner and JSON writer: a run's JSON here is the bytes
// the command line writes for it.
//
// A run goes on a thread of its own while the calling thread waits without the GIL, waking every
// 50 ms to let Python handle signals (Ctrl+C) and to call the progress callback. A Python exception
// there stops the run at its next chunk (RunOptions::cancel), joins every worker and is raised.
// `emcsim sample` runs the same way through its own entry point, given the same cancel flag and a
// taker of its electron log; `emcsim merge` runs through the command line's parser and merge.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "batch/arguments.h"
#include "batch/electron_log.h"
#include "batch/merge.h"
#include "batch/output.h"
#include "batch/references.h"
#include "batch/request.h"
#include "batch/runs.h"
#include "batch/sample.h"
#include "models/element_table.h"

namespace emc::python {
namespace {

namespace py = pybind11;
using batch::ElectronRecord;
using batch::RunResult;

// The outcomes of the electron log, by code (the Python half maps codes back to these names).
constexpr std::array<const char*, 4> kOutcomes{"backscattered", "absorbed", "transmitted", "discarded"};

std::uint8_t OutcomeCode(const char* outcome) {
  for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
    if (std::string_view(outcome) == kOutcomes[i]) return static_cast<std::uint8_t>(i);
  }
  return 0;
}

// What one run gives Python: its JSON entry with the timing (for the figures), the command line's
// whole document for it without timing, and the electrons of the log.
struct RunOutput {
  std::string entry;
  std::string document;
  std::vector<ElectronRecord> log;
};

std::uint64_t ClockSeed() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Work on a worker thread of its own, given a stop flag that it must honour. The destructor raises
// the flag and joins the thread, so no worker outlives the call on any way out (an exception from the
// progress callback or from a signal).
template <class Result>
class Background {
 public:
  template <class Work>
  explicit Background(Work work) {
    thread_ = std::thread([this, work = std::move(work)]() mutable {
      try {
        result_ = work(cancel_);
      } catch (...) {
        failure_ = std::current_exception();
      }
      const std::lock_guard<std::mutex> guard(lock_);
      finished_ = true;
      ended_.notify_all();
    });
  }
  ~Background() {
    cancel_ = true;
    if (!thread_.joinable()) return;
    try {
      const py::gil_scoped_release release;
      thread_.join();
    } catch (...) {
      // Joining our own joinable thread does not fail; nothing is left to do if it did.
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Waits for the work to end without the GIL, checking for Python signals (Ctrl+C raises
  // KeyboardInterrupt within 50 ms) and calling `report` every 200 ms; then gives its result
  // (rethrows what the work threw).
  template <class Report>
  Result Finish(Report report) {
    auto lastReport = std::chrono::steady_clock::now();
    for (;;) {
      bool finished = false;
      {
        const py::gil_scoped_release release;
        std::unique_lock<std::mutex> guard(lock_);
        finished = ended_.wait_for(guard, std::chrono::milliseconds(50), [this] { return finished_; });
      }
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (finished) break;
      if (std::chrono::steady_clock::now() - lastReport >= std::chrono::milliseconds(200)) {
        report();
        lastReport = std::chrono::steady_clock::now();
      }
    }
    {
      const py::gil_scoped_release release;
      thread_.join();
    }
    if (failure_) std::rethrow_exception(failure_);
    return std::move(*result_);
  }

 private:
  std::atomic<bool> cancel_{false};
  std::mutex lock_;
  std::condition_variable ended_;
  bool finished_ = false;
  std::optional<Result> result_;
  std::exception_ptr failure_;
  std::thread thread_;
};

// Runs a request given as the command line's arguments. Returns the runs' outputs and the command
// line's whole JSON document of the sweep (without timing). Bad arguments raise ValueError with the
// command line's message.
std::pair<std::vector<RunOutput>, std::string> Run(const std::vector<std::string>& arguments,
                                                   std::uint64_t logCount, const py::object& progress) {
  const batch::ParseOutcome parsed =
      batch::ParseArguments(arguments, ClockSeed(), std::max(1u, std::thread::hardware_concurrency()));
  if (!parsed.request) {
    std::string message = parsed.error.empty() ? parsed.output : parsed.error;
    if (message.rfind("emcsim: ", 0) == 0) message.erase(0, 8);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw py::value_error(message);
  }
  const batch::Request& request = *parsed.request;
  const std::uint64_t runs = request.runs.Count();
  std::vector<RunOutput> outputs;
  std::ostringstream sweepDocument;
  batch::ResultWriter sweepWriter(sweepDocument, batch::Format::Json, false);
  for (std::uint64_t i = 0; i < runs; ++i) {
    const batch::RunPlan plan = request.runs.Plan(i);
    batch::ProgressCounter done{0};
    batch::ProgressCounter expected{0};
    batch::RunOptions options;
    options.electrons = request.electrons;
    options.seed = request.seed;
    options.threads = request.threads;
    options.mode = request.mode;
    options.precision = request.precision;
    options.firstChunk = request.firstChunk;
    options.chunkCount = request.chunkCount;
    options.done = &done;
    options.expected = &expected;
    RunOutput output;
    if (logCount > 0) {
      // Called by the runner with its lock held, in electron order.
      options.recordCount = logCount;
      options.records = [&output](const std::vector<ElectronRecord>& records) {
        output.log.insert(output.log.end(), records.begin(), records.end());
      };
    }
    auto report = [&] {
      if (!progress.is_none()) progress(i, runs, done.load(), expected.load());
    };
    std::optional<RunResult> result;
    {
      Background<RunResult> background([plan, options](const std::atomic<bool>& cancel) mutable {
        options.cancel = &cancel;
        return batch::RunElectrons(plan, options);
      });
      result = background.Finish(report);
    }
    report();
    {
      const py::gil_scoped_release release;
      output.entry = batch::RunJson(*result, true).dump();
      std::ostringstream document;
      batch::ResultWriter writer(document, batch::Format::Json, false);
      writer.Add(*result);
      writer.Finish();
      output.document = document.str();
      sweepWriter.Add(*result);
    }
    outputs.push_back(std::move(output));
  }
  sweepWriter.Finish();
  return {std::move(outputs), sweepDocument.str()};
}

// The document the command line writes for one sample run without timing: emcsim sample writes each
// run as `RunJson(...).dump(2)` with its timing last, so it is the entry with that key taken out (a JSON
// number read back is written again as the same text).
std::string SampleDocument(nlohmann::ordered_json run) {
  run.erase("timing");
  return "{\"runs\": [\n" + run.dump(2) + "\n]}\n";
}

// Runs `emcsim sample` with these arguments (after "sample"; no output options), keeping the first
// `logCount` electrons of every run. Returns the runs' outputs and the command line's JSON document of
// the sweep without timing.
std::pair<std::vector<RunOutput>, std::string> RunSample(std::vector<std::string> arguments,
                                                         std::uint64_t logCount, const py::object& progress) {
  arguments.emplace_back("--format");
  arguments.emplace_back("json");
  std::vector<std::vector<ElectronRecord>> logs;
  batch::SampleRecords records;
  records.count = logCount;
  // Called by the runner with its lock held, in electron order, one run after another.
  records.take = [&logs](std::size_t run, const std::vector<ElectronRecord>& taken) {
    if (logs.size() <= run) logs.resize(run + 1);
    logs[run].insert(logs[run].end(), taken.begin(), taken.end());
  };
  batch::ProgressCounter done{0};
  using Outcome = std::tuple<int, std::string, std::string>;  // exit code, standard output and error
  auto report = [&] {
    if (!progress.is_none()) progress(done.load());
  };
  int code = 0;
  std::string out;
  std::string err;
  {
    Background<Outcome> background(
        [&done, &records, arguments = std::move(arguments)](const std::atomic<bool>& cancel) {
          std::ostringstream outStream;
          std::ostringstream errStream;
          const int exitCode = batch::SampleMain(arguments, outStream, errStream,
                                                 std::max(1u, std::thread::hardware_concurrency()), &cancel,
                                                 &done, records.count > 0 ? &records : nullptr);
          return Outcome{exitCode, outStream.str(), errStream.str()};
        });
    std::tie(code, out, err) = background.Finish(report);
  }
  report();
  std::string message = err;
  while (!message.empty() && message.back() == '\n') message.pop_back();
  if (code == 2) {
    for (const std::string_view prefix : {"emcsim sample: ", "emcsim: "}) {
      if (message.rfind(prefix, 0) == 0) {
        message.erase(0, prefix.size());
        break;
      }
    }
    throw py::value_error(message);
  }
  if (code != 0) throw std::runtime_error(message);
  if (out.empty()) throw py::value_error("sample: nothing to run");  // --help asked for
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(out);
  std::vector<RunOutput> outputs;
  std::string sweep = "{\"runs\": [";
  for (const nlohmann::ordered_json& run : document.at("runs")) {
    RunOutput output;
    output.entry = run.dump();
    nlohmann::ordered_json untimed = run;
    untimed.erase("timing");
    const std::string text = untimed.dump(2);
    output.document = SampleDocument(run);
    if (outputs.size() < logs.size()) output.log = std::move(logs[outputs.size()]);
    sweep += (outputs.empty() ? "\n" : ",\n") + text;
    outputs.push_back(std::move(output));
  }
  sweep += "\n]}\n";
  return {std::move(outputs), sweep};
}

// What a merge gives Python: the command line's exit code and its lines on stderr (refusals, or the
// note that the shards still leave chunks out), the merged runs, and the command line's JSON document
// of them without timing.
struct MergeOutcome {
  int exitCode = 0;
  std::string messages;
  std::vector<RunOutput> runs;
  std::string document;
};

// Runs `emcsim merge` over these shard files by the command line's own parser and merge. The document
// is what `emcsim merge FILES --no-timing` writes; each run's document what the command line writes for
// that run alone (for shards that cover a run: the bytes of the whole run's own document).
MergeOutcome Merge(const std::vector<std::string>& files) {
  const py::gil_scoped_release release;
  MergeOutcome outcome;
  std::vector<std::string> arguments{"merge"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  const batch::ParseOutcome parsed = batch::ParseArguments(arguments, 0, 1);
  if (!parsed.merge) {
    outcome.exitCode = parsed.exitCode;
    outcome.messages = parsed.error;
    return outcome;
  }
  batch::MergeRequest request = *parsed.merge;
  request.format = batch::Format::Json;
  std::ostringstream timed;
  std::ostringstream messages;
  outcome.exitCode = batch::MergeMain(request, timed, messages);
  outcome.messages = messages.str();
  if (outcome.exitCode != 0) return outcome;
  request.timing = false;
  std::ostringstream untimed;
  std::ostringstream ignored;  // the same lines again
  if (batch::MergeMain(request, untimed, ignored) != 0) {
    outcome.exitCode = 1;
    outcome.messages = ignored.str();
    return outcome;
  }
  outcome.document = untimed.str();
  const nlohmann::ordered_json merged = nlohmann::ordered_json::parse(timed.str());
  for (const nlohmann::ordered_json& run : merged.at("runs")) {
    RunOutput output;
    output.entry = run.dump();
    if (batch::IsSampleRun(run)) {
      output.document = SampleDocument(run);
    } else {
      // As the command line's writer puts one run: {"runs": [...]} with an indent of 2.
      nlohmann::ordered_json alone = run;
      alone.erase("timing");
      output.document =
          nlohmann::ordered_json{{"runs", nlohmann::ordered_json::array({alone})}}.dump(2) + "\n";
    }
    outcome.runs.push_back(std::move(output));
  }
  return outcome;
}

// The electron log as columns: name -> NumPy array (the outcome as codes into kOutcomes).
py::dict LogColumns(const std::vector<ElectronRecord>& log) {
  const auto n = static_cast<py::ssize_t>(log.size());
  py::array_t<std::uint64_t> index(n);
  py::array_t<std::uint8_t> outcome(n);
  py::array_t<std::int32_t> steps(n);
  std::array<py::array_t<double>, 14> numbers{};
  for (py::array_t<double>& column : numbers) column = py::array_t<double>(n);
  auto indexAt = index.mutable_unchecked<1>();
  auto outcomeAt = outcome.mutable_unchecked<1>();
  auto stepsAt = steps.mutable_unchecked<1>();
  std::array<double*, 14> at{};
  for (std::size_t c = 0; c < numbers.size(); ++c) at[c] = numbers[c].mutable_data();
  for (py::ssize_t k = 0; k < n; ++k) {
    const ElectronRecord& r = log[static_cast<std::size_t>(k)];
    indexAt(k) = r.index;
    outcomeAt(k) = OutcomeCode(r.outcome);
    stepsAt(k) = r.steps;
    const batch::ExitDirection unit = batch::UnitExitDirection(r);
    const std::array<double, 14> values{r.exitEnergy, r.exitX,  r.exitY,    r.exitZ,           r.exitCx,
                                        r.exitCy,     r.exitCz, r.deepestX, r.deepestY,        r.deepestZ,
                                        unit.ux,      unit.uy,  unit.uz,    unit.polarAngleDeg};
    for (std::size_t c = 0; c < values.size(); ++c) at[c][k] = values[c];
  }
  constexpr std::array<const char*, 14> kNames{
      "exit_energy", "exit_x",    "exit_y",    "exit_z",  "exit_cx", "exit_cy", "exit_cz",
      "deepest_x",   "deepest_y", "deepest_z", "exit_ux", "exit_uy", "exit_uz", "exit_polar_angle"};
  py::dict columns;
  columns["index"] = index;
  columns["outcome"] = outcome;
  for (std::size_t c = 0; c < numbers.size(); ++c) columns[kNames[c]] = numbers[c];
  columns["steps"] = steps;
  return columns;
}

}  // namespace
}  // namespace emc::python

PYBIND11_MODULE(_emcsim, module) {
  namespace py = pybind11;
  using emc::python::RunOutput;
  module.doc() = "emcsim's runner and JSON writer (use the emcsim package, not this module)";
  py::class_<RunOutput>(module, "RunOutput")
      .def_readonly("entry", &RunOutput::entry, "the run's JSON entry with its timing")
      .def_readonly("document", &RunOutput::document, "the command line's JSON document of the run")
      .def_property_readonly(
          "log", [](const RunOutput& r) { return emc::python::LogColumns(r.log); },
          "the electron log as columns of NumPy arrays");
  module.attr("OUTCOMES") = py::make_tuple("backscattered", "absorbed", "transmitted", "discarded");
  module.attr("CHUNK_SIZE") = emc::batch::kChunkSize;
  module.attr("__version__") = EMC_VERSION;
  py::list elements;
  for (const emc::models::Element& e : emc::models::ElementTable) {
    elements.append(py::make_tuple(std::string(e.symbol), e.atomicNumber, e.atomicWeight, e.density));
  }
  module.attr("ELEMENTS") = py::tuple(elements);

  // The empirical references the validation report and the plots draw, taking NumPy arrays too.
  py::module_ references = module.def_submodule(
      "references",
      "Empirical references the validation report compares the models with (NumPy arrays welcome).");
  using emc::batch::AppliedTiltRadians;
  using emc::batch::BeamBroadeningAngstrom;
  using emc::batch::HungerKuechlerBackscatter;
  using emc::batch::KanayaOkayamaRange;
  using emc::batch::MeanBackscatterEnergyFraction;
  using emc::batch::ReuterBackscatter;
  using emc::batch::TiltedBackscatter;
  references.def("reuter_backscatter", py::vectorize(ReuterBackscatter), py::arg("z"),
                 "Backscatter coefficient at normal incidence, Reuter's fit (1972) to measurements at 10-30 "
                 "keV: -0.0254 + 0.016 Z - 1.86e-4 Z^2 + 8.3e-7 Z^3.");
  references.def("hunger_kuechler_backscatter", py::vectorize(HungerKuechlerBackscatter), py::arg("z"),
                 py::arg("energy"),
                 "Backscatter coefficient at normal incidence, the Hunger-Kuechler fit (1979), energy in "
                 "keV: E^m C, m = 0.1382 - 0.9211 / sqrt(Z), C = 0.1904 - 0.2236 ln Z + 0.1292 (ln Z)^2 - "
                 "0.01491 (ln Z)^3.");
  references.def("tilted_backscatter", py::vectorize(TiltedBackscatter), py::arg("z"), py::arg("theta"),
                 "Backscatter coefficient of a specimen tilted by theta (radians), Arnal et al. (1969): "
                 "(1 + cos theta)^(-9 / sqrt(Z)).");
  references.def("applied_tilt_radians", py::vectorize(AppliedTiltRadians), py::arg("tilt"),
                 "The tilt in radians the bulk model gives the beam for a tilt in degrees (tilt / 57.4).");
  references.def("mean_backscatter_energy_fraction", py::vectorize(MeanBackscatterEnergyFraction),
                 py::arg("eta"),
                 "Mean energy of the backscattered electrons over E0 from eta (Sternglass-type fit quoted "
                 "by Reimer): 0.595 + eta / 3.7 + eta^4.55.");
  references.def("kanaya_okayama_range", py::vectorize(KanayaOkayamaRange), py::arg("z"), py::arg("a"),
                 py::arg("density"), py::arg("energy"),
                 "Electron range of Kanaya and Okayama (1972) in um; a in g/mol, density in g/cm3, energy in "
                 "keV: 0.0276 A E^1.67 / (Z^0.889 rho).");
  references.def("beam_broadening_angstrom", py::vectorize(BeamBroadeningAngstrom), py::arg("z"),
                 py::arg("a"), py::arg("density"), py::arg("energy"), py::arg("thickness"),
                 "Beam broadening in a film (Goldstein et al. 1977, single scattering): the diameter in "
                 "Angstrom holding 90% of the transmitted electrons; energy in keV, thickness in Angstrom.");

  module.def("run", &emc::python::Run, py::arg("arguments"), py::arg("log_count"), py::arg("progress"),
             "Runs the command line's arguments; returns (runs, the sweep's JSON document).");
  module.def("run_sample", &emc::python::RunSample, py::arg("arguments"), py::arg("log_count"),
             py::arg("progress"),
             "Runs emcsim sample's arguments (after \"sample\"); returns (runs, the sweep's JSON document).");
  module.def(
      "merge",
      [](const std::vector<std::string>& files) {
        emc::python::MergeOutcome m = emc::python::Merge(files);
        return py::make_tuple(m.exitCode, m.messages, std::move(m.runs), m.document);
      },
      py::arg("files"),
      "Runs emcsim merge over shard files; returns (exit code, stderr lines, runs, the JSON document).");
}
