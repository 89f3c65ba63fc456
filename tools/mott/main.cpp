// mott_tables: computes the Mott elastic-scattering tables of models/mott_data/ from the atomic data in
// third_party/atomic/ (see docs/MOTT.md).
//
//   mott_tables [--data DIR] [--output DIR] [--elements all|Z,Z,...] [--threads N] [--model dirac-fock|dhfs]
//   mott_tables --show Z --energy KEV    one energy of one element: checks and the angular distribution
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>

#include "tools/mott/table.h"

namespace mott = emc::tools::mott;

namespace {

// The result is ascending and free of duplicates: "29,6,29" gives 6 and 29. Run relies on this,
// since each position in the list gets one table and one output file. An empty text gives an empty
// list, with which Run computes no points and just rewrites the index.
std::vector<int> ParseElements(const std::string& text) {
  std::vector<int> out;
  if (text == "all") {
    for (int z = 1; z <= 92; ++z) out.push_back(z);
    return out;
  }
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, ',')) {
    std::size_t used = 0;
    int z = 0;
    try {
      z = std::stoi(item, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // std::stoi stops at the first character that is not a digit, so "6x" has used = 1 against a
    // size of 2 and is refused. An empty item, as in "6,,8", makes stoi throw; both lengths are
    // then 0, but z is still 0 and fails the range test.
    if (used != item.size() || z < 1 || z > 92)
      throw std::runtime_error("bad element '" + item + "' (1 to 92)");
    if (std::find(out.begin(), out.end(), z) == out.end()) out.push_back(z);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // Inserting into a stream that did not open leaves it failed, so this one test reports a bad
  // path as well as a failed insertion.
  if (!out) throw std::runtime_error("cannot write " + path);
}

int Run(int argc, char** argv) {
  CLI::App app{"Mott elastic-scattering tables from Dirac partial waves"};
  std::string dataDir = "third_party/atomic", outputDir = "models/mott_data", elementText = "all",
              model = "dirac-fock";
  // hardware_concurrency may return 0 when the count is unknown; at least one worker must exist or
  // no job would be taken.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  // 0 means that --show was not given: the option itself accepts 1 to 92.
  int show = 0;
  double showEnergy = 10;
  mott::TableOptions options;
  app.add_option("--data", dataDir, "folder of the atomic data");
  app.add_option("--output", outputDir, "folder of the generated sources");
  app.add_option("--elements", elementText, "all, or a comma list of atomic numbers");
  app.add_option("--threads", threads, "worker threads")->check(CLI::Range(1u, 256u));
  app.add_option("--model", model, "atom model")->check(CLI::IsMember({"dirac-fock", "dhfs"}));
  app.add_option("--step", options.phase.stepPerRadian, "mesh steps per radian of the local wave (coarse)");
  app.add_option("--switch", options.phase.switchPhase, "phase below which the eikonal tail may start");
  app.add_option("--show", show, "print one energy of this element")->check(CLI::Range(1, 92));
  app.add_option("--energy", showEnergy, "energy (keV) for --show")->check(CLI::Range(0.01, 1000.0));
  // Bad arguments exit with 2 (help and version with 0), failures of the data or the output with 1.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  std::vector<int> elements;
  try {
    elements = ParseElements(elementText);
  } catch (const std::exception& e) {
    std::cerr << "mott_tables: " << e.what() << "\n";
    return 2;
  }
  options.model = model == "dhfs" ? mott::AtomModel::Dhfs : mott::AtomModel::DiracFock;
  try {
    if (show > 0) {
      const mott::Atom atom(show, options.model, dataDir);
      // The clock starts after the atom is loaded, so the printed seconds cover the computation
      // alone.
      const auto t0 = std::chrono::steady_clock::now();
      const mott::EnergyPoint p = mott::ComputeEnergyPoint(atom, showEnergy, options);
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf(
          "Z %d E %g keV: sigma %.6e nm2 (optical %.6e), transport %.6e nm2, waves %d (radial %d), "
          "R %.2f bohr, eikonal %.2e, mesh %.2e, last %.1e, <mu> error %.2e, %.2f s\n",
          show, showEnergy, p.totalNm2, p.opticalTotalNm2, p.transportNm2, p.partialWaves, p.exactWaves,
          p.outerRadius, p.eikonalMismatch, p.meshError, p.lastPhase, p.meanMuError, secs);
      // The partial-wave cross section against the Born approximation of the static potential.
      const double energy = mott::HartreeFromKev(showEnergy);
      // With false the field leaves out the exchange term, so that both columns of the comparison
      // describe the same static potential.
      const mott::AtomField field(atom, energy, false);
      const mott::RadialField rV = [&field](double r) { return field(r); };
      const double outer = mott::OuterRadius(rV, energy, atom.OuterRadius(), options.outerTolerance);
      const mott::PhaseShifts shifts = mott::ComputePhaseShifts(rV, energy, outer, options.phase);
      // mu = (1 - cos theta)/2, so 0.5 is scattering by 90 degrees and 1.0 is straight back.
      const std::vector<double> mu = {1e-8, 1e-6, 1e-5, 1e-4, 1e-3, 0.01, 0.1, 0.5, 1.0};
      const std::vector<double> pw = mott::DifferentialCrossSection(shifts, mu);
      const std::vector<double> born = mott::BornCrossSection(atom, energy, mu);
      for (std::size_t j = 0; j < mu.size(); ++j)
        std::printf("  mu %.1e  static dcs %.5e bohr2  Born %.5e  ratio %.4f\n", mu[j], pw[j], born[j],
                    pw[j] / born[j]);
      return 0;
    }
    const std::vector<double> energies = mott::EnergyGridKev();
    std::vector<mott::Atom> atoms;
    atoms.reserve(elements.size());
    // Loading the atoms before a thread starts makes a bad data file end the run early. atoms[i],
    // tables[i] and elements[i] belong together.
    for (int z : elements) atoms.emplace_back(z, options.model, dataDir);
    std::vector<mott::ElementTable> tables(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      tables[i].atomicNumber = elements[i];
      // The points get their full size here because the threads later write to separate slots
      // without a lock; a vector growing meanwhile would move them.
      tables[i].points.resize(energies.size());
    }
    // The high energies take longest: they go first, so the threads end together.
    std::vector<std::pair<std::size_t, std::size_t>> jobs;
    // The test runs before the decrement takes effect in the body, so the unsigned e goes from
    // size - 1 down to 0 without wrapping.
    for (std::size_t e = energies.size(); e-- > 0;)
      for (std::size_t i = 0; i < elements.size(); ++i) jobs.emplace_back(i, e);
    if (!std::filesystem::is_directory(outputDir)) throw std::runtime_error("no folder " + outputDir);
    std::atomic<std::size_t> next{0};
    std::mutex printMutex;
    std::exception_ptr failure;
    std::vector<std::thread> pool;
    // Points still to compute for each element. Atomics can be neither copied nor moved, so the
    // vector is built at its final size and filled afterwards.
    std::vector<std::atomic<int>> left(elements.size());
    for (auto& l : left) l = static_cast<int>(energies.size());
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        // An exception leaving a thread's function would terminate the program, so it is kept here
        // and thrown again after the join.
        try {
          for (std::size_t j; (j = next++) < jobs.size();) {
            const auto [i, e] = jobs[j];
            tables[i].points[e] = mott::ComputeEnergyPoint(atoms[i], energies[e], options);
            // Just one thread sees the count reach 0, and the atomic decrement makes the points
            // stored by the others visible to it. It can therefore write the table without a lock.
            if (--left[i] == 0) {
              char name[32];
              std::snprintf(name, sizeof name, "/mott_z%03d.cpp", elements[i]);
              WriteFile(outputDir + name, mott::ElementSource(tables[i], options));
              const std::lock_guard<std::mutex> lock(printMutex);
              std::cout << mott::Summary(tables[i]) << std::endl;
            }
          }
        } catch (...) {
          // The first failure ends the run: the other threads take no more jobs.
          const std::lock_guard<std::mutex> lock(printMutex);
          if (!failure) failure = std::current_exception();
          next = jobs.size();
        }
      });
    }
    // The join comes before `failure` is read, which then needs no lock, and before the locals
    // captured by reference go away.
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    // The index names every element with a table file in the output folder.
    std::vector<int> present;
    for (int z = 1; z <= 92; ++z) {
      char name[32];
      std::snprintf(name, sizeof name, "/mott_z%03d.cpp", z);
      // Files left by earlier runs count too: a run with --elements 29 keeps the other elements in
      // the index.
      if (std::ifstream(outputDir + name)) present.push_back(z);
    }
    WriteFile(outputDir + "/mott_index.cpp", mott::IndexSource(present, options));
  } catch (const std::exception& e) {
    std::cerr << "mott_tables: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

// Catches what Run does not turn into an exit code itself, such as an exception while the options
// are being set up.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "mott_tables: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "mott_tables: unexpected error\n";
  }
  return 1;
}
