// emcsim sample: the research model (models/research_model.h) over a stack of layers.
//
//   emcsim sample --layer LAYER [--layer LAYER ...] --energy KEV[,KEV...] [--tilt DEG[,DEG...]]
//                 [--beam-fwhm NM] [--cutoff KEV] [--elastic browning|screened-rutherford]
//                 [--bse-detector MIN:MAX[:EMIN:EMAX]] [--transmitted-detector MIN:MAX]
//                 [--electrons N] [--seed S] [--threads T] [--format text|json|csv] [--no-timing]
//                 [--electron-log FILE.csv|.jsonl [--electron-log-count N]] [--precision REL]
//                 [--chunks FIRST:COUNT] [--tracks FILE.svg|png [--track-count M]]
//                 [--chart FILE.png|svg|pdf] [--plot FILE.png|svg|pdf]
//   LAYER: MATERIAL[:THICKNESS_NM][:DENSITY], from the beam side down; a last layer without a thickness is
//   a substrate. One layer may give a comma list of thicknesses (AU:10,20,50), a sweep.
// The runs are every combination of the sweep's thicknesses, then the energies, then the tilts. Chunk k
// of 1024 electrons of a run draws from its own engine seeded with ChunkSeed(seed, k), and every tally adds
// up the same in any order, so a run gives the same result on any number of threads.
#pragma once

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch/runs.h"
#include "batch/tallies.h"
#include "models/research_model.h"

namespace emc::batch {

// The electron log handed to the caller in place of an --electron-log file (the Python module's
// log=): the first `count` electrons of every run (of the shard), in index order, with the run's place
// among the runs written (from 0). Lengths in nm; `steps` is the electron's elastic events.
struct SampleRecords {
  std::uint64_t count = 0;
  std::function<void(std::size_t run, const std::vector<ElectronRecord>& records)> take;
};

// Runs `emcsim sample` with the arguments after "sample"; returns the exit code (0, 1 for an output
// failure, 2 for a bad argument, with one line on `err`). `cancel`, when given, stops every run at its
// next chunk (RunOptions::cancel); `done`, when given, counts the electrons finished over all runs;
// `records`, when given, takes every run's electron log.
int SampleMain(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
               unsigned cores, const std::atomic<bool>* cancel = nullptr, ProgressCounter* done = nullptr,
               const SampleRecords* records = nullptr);

// The figures of one run of the research model that the validation report reads.
struct SamplePoint {
  Fraction backscatter;
  Fraction transmitted;
  double meanBackscatterEnergyKev = 0.0;  // 0 when nothing was backscattered
  double meanBackscatterEnergyError = 0.0;
  std::uint64_t electrons = 0;
};

// Runs `electrons` electrons into `layers` at `energyKev` and `tiltDeg` (point beam, cut-off
// `cutoffKev`) with base seed `seed` on `threads` threads, as emcsim sample does.
SamplePoint RunSamplePoint(std::vector<models::Layer> layers, double energyKev, double tiltDeg,
                           models::ElasticModel elastic, double cutoffKev, std::uint64_t electrons,
                           std::uint64_t seed, unsigned threads);

// Whether `run`, an entry of the "runs" of emcsim's JSON output, is a run of emcsim sample.
bool IsSampleRun(const nlohmann::ordered_json& run);

// emcsim merge for shards of sample runs: `runs[f]` are the runs of `files[f]` (every file holding the
// same number of runs). Writes the merged runs in `format` ("text", "json" or "csv") and returns the
// exit code (0; 1 for an output failure; 2 for shards refused, with one line on `err`).
int MergeSampleRuns(const std::vector<std::string>& files,
                    std::vector<std::vector<nlohmann::ordered_json>> runs, const std::string& format,
                    bool timing, std::ostream& out, std::ostream& err);

}  // namespace emc::batch
