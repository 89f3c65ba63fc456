// emcsim's pictures: a run's results screen (--chart) and its run screen with the paths of the first
// electrons (--tracks), drawn by the programs' own screen code on a headless 640 x 480 VGA screen
// (mode 12) and written as PNG files.
//
// File names: a single run writes the name as given. With several runs every name gets the run's
// conditions before its extension, "-" separated: the element symbol (or Z<z>-A<a>-D<density> for a
// typed-in material), the beam energy with "kev", then for bulk the tilt with "deg" unless it is 0 and
// for film the thickness with "A". Numbers are written in their shortest exact form:
//   chart.png -> chart-CU-20kev.png, chart-CU-20kev-45deg.png, tracks-AU-100kev-500A.png
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/request.h"
#include "batch/runs.h"
#include "common/display_profile.h"
#include "models/bulk_model.h"
#include "models/film_model.h"
#include "platform/display.h"

namespace emc::batch {

// The profile of the pictures' screen: mode 12 as the display menu sets it up.
common::DisplayProfile PictureProfile();

// The file name of a picture of the run `plan` (see above); `severalRuns` false keeps `given`.
std::string PictureFileName(const std::string& given, const RunPlan& plan, bool severalRuns);

// The results screen's tally and histogram from a run's counts, as they are (both are 64-bit).
struct BulkChartCounts {
  models::BulkTally tally;
  models::EnergyHistogram histogram{};
};
BulkChartCounts ChartCounts(const BulkCounts& counts);
// The same for a film run: its radius histogram.
models::RadiusHistogram ChartCounts(const FilmCounts& counts);

// Draws the results screen of `result` on `display` (opened in mode 12 here).
void DrawChart(platform::Display& display, const RunResult& result);

// Draws the run screen of `result` with the paths of its first `count` electrons (at most the run's
// electrons) on `display` (opened in mode 12 here): the same random numbers as the run, chunk k seeded
// with ChunkSeed(seed, k), the counters panel and the energy readout as the program leaves them after those
// electrons. The status line is left blank.
void DrawTracks(platform::Display& display, const RunResult& result, std::uint64_t count);

// One electron's path as the tracks pictures show it, in the specimen's own units (bulk micrometres,
// film Angstrom): `across` horizontal from the beam's entry point, positive to the right of the run
// screen (against the tilt), `depth` below the entry surface.
struct TrackPoint {
  double across = 0.0;
  double depth = 0.0;
};
enum class TrackOutcome : std::uint8_t { Backscattered, Absorbed, Transmitted, Discarded };
struct Track {
  TrackOutcome outcome = TrackOutcome::Absorbed;
  std::vector<TrackPoint> points;  // from the entry point; a leaving path ends on the surface it crossed
};

// The paths of the first `count` electrons of `result` (at most the run's electrons): the same
// electrons as DrawTracks draws. Bulk paths are the model's positions after every step; film paths are
// the film view's plot points (the lateral one held within the view, as on the screen) times viewScale.
std::vector<Track> RecordTracks(const RunResult& result, std::uint64_t count);

// Writes the pictures `request` asks for of one run of its sweep. Returns the one line to report for a
// file that could not be written, or nothing when all were written.
std::optional<std::string> WritePictures(const Request& request, const RunResult& result);

}  // namespace emc::batch
