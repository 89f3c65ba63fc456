// The tracks picture of an emcsim sample run: the paths of its first electrons in true coordinates
// (nm), across (x) and depth (z), coloured by outcome, with the layer boundaries, a scale bar, a legend
// with the count of each outcome and a title. One picture, written as SVG (the paths as polylines in
// nm, which a reader can take out again) or as PNG (the same layout drawn with cairo, pixel for pixel
// the SVG's page of kTracksSvgWidth x kTracksSvgHeight).
//
// SVG structure: <g id="paths"> holds one <polyline class="OUTCOME"> per electron, its points "x,z"
// in nm (the group's transform maps them to the page), and <g id="surfaces"> the boundaries (the top
// surface solid, the others dashed); then <g id="scale-bar"> and <g id="legend">, the legend with one
// <g class="entry OUTCOME"> per outcome. OUTCOME is backscattered, transmitted or absorbed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace emc::batch {

struct SampleTrack {
  std::string outcome;                              // backscattered, transmitted or absorbed
  std::vector<std::pair<double, double>> pointsNm;  // (x, z) from the beam's entry, z into the stack
};

struct SampleTracks {
  std::vector<SampleTrack> tracks;
  std::vector<double> surfacesNm;  // the depths of the boundaries drawn, the top surface (0) first
  double bottomNm = 0.0;           // the stack's bottom, or 0 for a substrate
  std::string title;               // "AU 20 nm / C, 20 keV"
};

std::string SampleTracksSvg(const SampleTracks& tracks);

// The same picture as PNG bytes; empty when cairo could not make them.
std::string SampleTracksPng(const SampleTracks& tracks);

}  // namespace emc::batch
