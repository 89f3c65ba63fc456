// The tracks picture as SVG: the recorded paths of a run's first electrons as polylines in the
// specimen's own units (bulk micrometres, film Angstrom), with the specimen's surfaces, the beam, a
// scale bar and a legend of the outcome colours.
//
// Structure (what a reader of the file can rely on): one <polyline class="OUTCOME"> per electron in
// <g id="paths">, whose points are "across,depth" pairs in micrometres or Angstrom (the group's
// transform maps them to the page); <g id="surfaces">, <g id="scale-bar"> and <g id="legend">, the
// legend with one <g class="entry OUTCOME"> per outcome of the program. OUTCOME is backscattered,
// absorbed (bulk), transmitted or discarded (film, shown as "M.I.A.").
#pragma once

#include <string>
#include <vector>

#include "batch/pictures.h"
#include "batch/runs.h"

namespace emc::batch {

inline constexpr int kTracksSvgWidth = 800;   // px
inline constexpr int kTracksSvgHeight = 640;  // px

// The SVG document of `tracks`, recorded from `result` by RecordTracks.
std::string TracksSvg(const RunResult& result, const std::vector<Track>& tracks);

// A length for a scale bar about `target` long: 1, 2 or 5 times a power of ten, at most `target`.
double ScaleBarLength(double target);

}  // namespace emc::batch
