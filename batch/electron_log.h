// emcsim's electron log: one row per electron of a run, as CSV or as JSON lines (the file name's
// extension says which), in the order of the electrons' indices.
//
// Columns: index, outcome (bulk: backscattered or absorbed; film: backscattered, transmitted or
// discarded), exitEnergy (keV), exitX, exitY, exitZ (the point where the electron crossed the surface;
// for an absorbed or discarded electron where it ended), exitCx, exitCy, exitCz (the direction cosines
// of its last step or flight as the model carries them: the bulk walk's are not unit vectors, norms of
// about 0.1 to 1.5, and are left as the walk has them), deepestX, deepestY, deepestZ (its deepest
// point), steps (bulk: the steps taken) or events (film: the scattering events), then exitUx, exitUy,
// exitUz (the unit vector along exitCx, exitCy, exitCz) and exitPolarAngle (its angle from +z, into the
// specimen, in degrees: above 90 for a backscattered electron). Lengths in um (bulk) or Angstrom (film).
// Numbers are written with 17 significant digits, so they read back as the same doubles.
#pragma once

#include <string>
#include <vector>

#include "batch/runs.h"
#include "platform/output_file.h"

namespace emc::batch {

// An electron's exit direction as a unit vector, and its polar angle from +z (into the specimen) in
// degrees. The bulk walk carries direction cosines whose squares do not sum to 1 (its rotation formula
// does not keep the norm; norms of about 0.1 to 1.5 occur), so acos(exitCz) may not even be defined;
// the unit vector along them gives the direction and angle. NaN for a zero or non-finite vector.
struct ExitDirection {
  double ux, uy, uz, polarAngleDeg;
};
ExitDirection UnitExitDirection(const ElectronRecord& record);

class ElectronLog {
 public:
  // Opens `path` as an output file (platform/output_file.h: the rows stream into a temporary file that
  // replaces `path` only when Close succeeds, so a failed log never costs the previous one; a FIFO
  // without a reader fails at once) and writes the CSV header; a name ending in .jsonl writes JSON lines.
  ElectronLog(const std::string& path, models::Program program);

  // Appends the rows of `records` (nothing once a write has failed).
  void Write(const std::vector<ElectronRecord>& records);
  // Whether the file is open and every write so far went through.
  bool Good() const;
  // Ends the log: the file is put in place; false if it could not be opened or written (the path is then
  // left as it was).
  bool Close();

 private:
  void Put(const std::string& text);

  platform::OutputFile file_;
  bool good_ = false;
  bool jsonLines_ = false;
  const char* countName_ = "steps";
};

}  // namespace emc::batch
