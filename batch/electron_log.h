// emcsim's electron log: one row per electron of a run, as CSV or as JSON lines (the file name's
// extension says which), in the order of the electrons' indices.
//
// Columns: index, outcome (bulk: backscattered or absorbed; film: backscattered, transmitted or
// discarded), exitEnergy (keV), exitX, exitY, exitZ (the point where the electron crossed the surface;
// for an absorbed or discarded electron where it ended), exitCx, exitCy, exitCz (the direction cosines
// of its last step or flight), deepestX, deepestY, deepestZ (its deepest point), then steps (bulk: the
// steps taken) or events (film: the scattering events). Lengths in um (bulk) or Angstrom (film).
// Numbers are written with 17 significant digits, so they read back as the same doubles.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "batch/runs.h"

namespace emc::batch {

class ElectronLog {
 public:
  // Opens (and truncates) `path` and writes the CSV header; a name ending in .jsonl writes JSON lines.
  ElectronLog(const std::string& path, models::Program program);

  // Appends the rows of `records`.
  void Write(const std::vector<ElectronRecord>& records);
  // Whether the file is open and every write so far went through.
  bool Good() const;
  // Closes the file; false if it could not be opened or written.
  bool Close();

 private:
  std::ofstream out_;
  bool jsonLines_ = false;
  const char* countName_ = "steps";
};

}  // namespace emc::batch
