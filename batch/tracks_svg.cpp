/*
 * Draws the paths of a run's electrons as a standalone SVG picture, with depth running down the
 * page and both directions at one scale. TracksSvg measures the region the paths need, fits it to
 * the page and writes the parts in painting order, since later SVG elements cover earlier ones.
 * Surfaces and paths are written in specimen units inside a scaled group, while labels, scale bar
 * and legend use page units so that their text keeps its size. The paths must be written before
 * the legend, which shows the counts they return.
 */
#include "batch/tracks_svg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "batch/number_texts.h"

namespace emc::batch {
namespace {

// The outcome classes and colours of the legend, and the legend's texts.
struct OutcomeStyle {
  TrackOutcome outcome;
  const char* name;    // the class name in the file
  const char* label;   // the legend text
  const char* colour;  // stroke colour
};

// The order here is the order of the legend and also the index into the counts that WritePaths
// returns.
constexpr std::array<OutcomeStyle, 4> kStyles{{
    {TrackOutcome::Backscattered, "backscattered", "backscattered", "#d62728"},
    {TrackOutcome::Absorbed, "absorbed", "absorbed", "#1f77b4"},
    {TrackOutcome::Transmitted, "transmitted", "transmitted", "#2ca02c"},
    {TrackOutcome::Discarded, "discarded", "M.I.A.", "#7f7f7f"},
}};

// Must return the entry itself and not a copy, because WritePaths works out the index from its
// address.
const OutcomeStyle& StyleOf(TrackOutcome outcome) {
  for (const OutcomeStyle& s : kStyles) {
    if (s.outcome == outcome) return s;
  }
  return kStyles[0];
}

// Reads the input one character at a time, so the ampersands of the inserted entities are not
// escaped again.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The region the picture shows, in the specimen's units.
struct Extent {
  // Depth grows downwards from 0 at the entry surface, so `top` ends up negative.
  double left = 0.0;
  double right = 0.0;
  double top = 0.0;
  double bottom = 0.0;
};

Extent ExtentOf(const RunResult& result, const std::vector<Track>& tracks) {
  const bool bulk = result.plan.program == models::Program::Bulk;
  Extent e;
  // A film is shown down to its exit surface even if no path gets that far, while a bulk picture
  // follows the depth of the paths.
  e.bottom = bulk ? 0.0 : result.plan.conditions.thickness;
  for (const Track& t : tracks) {
    for (const TrackPoint& p : t.points) {
      // Both sides start from 0, so the entry point stays inside the picture.
      e.left = std::min(e.left, p.across);
      e.right = std::max(e.right, p.across);
      e.bottom = std::max(e.bottom, p.depth);
    }
  }
  // A picture of paths that never left the entry point still shows some of the specimen.
  const double fallback = bulk ? result.GetBulkModel().rangeMicrons : result.plan.conditions.thickness;
  double height = e.bottom;
  // Height and width must both end up above 0, because Page divides by the size of the region.
  if (!(height > 0.0)) height = fallback > 0.0 ? fallback : 1.0;
  if (!(e.right - e.left > 0.0)) {
    e.left = -height / 2;
    e.right = height / 2;
  }
  // Paths from -1 to 1 across and 3 deep in a bulk specimen give a margin of 0.12, so the region
  // runs from -1.12 to 1.12 across and from -0.66 to 3.12 in depth.
  const double margin = 0.04 * std::max(e.right - e.left, height);
  e.left -= margin;
  e.right += margin;
  e.top = -0.18 * height - margin;  // room for the beam above the entry surface
  // `height` may be the fallback while `bottom` is still 0, hence the larger of the two.
  e.bottom = std::max(e.bottom, height) + margin;
  return e;
}

std::string Title(const RunResult& result, std::size_t count, const char* unit) {
  const models::Material& m = result.plan.material;
  std::string material = m.symbol;
  if (m.symbol == "User") {
    material = "Z " + std::to_string(m.atomicNumber) + ", A " + SixDigits(m.atomicWeight) + " g/mol, " +
               SixDigits(m.density) + " g/cm\u00b3";
  }
  std::string text = material + ", " + SixDigits(result.plan.conditions.beamEnergy) + " keV, ";
  if (result.plan.program == models::Program::Bulk) {
    text += "tilt " + SixDigits(result.plan.conditions.tilt) + "\u00b0";
  } else {
    text += SixDigits(result.plan.conditions.thickness) + " \u00c5 film";
  }
  text += ": the first " + std::to_string(count) + " electrons (seed " + std::to_string(result.seed) +
          "), lengths in " + unit;
  return text;
}

// Where the specimen lies on the page: the plot area, the page units per specimen unit and the page
// point of the entry point.
struct Page {
  // Of the 124 units taken off the height, 44 lie above the plot area for the title and 80 below
  // it for the scale bar and the legend.
  static constexpr double kLeft = 20, kTop = 44, kWidth = kTracksSvgWidth - 40,
                          kHeight = kTracksSvgHeight - 124;
  double scale = 1.0;
  double originX = 0.0;
  double originY = 0.0;
  double line = 1.0;  // one page unit in specimen units

  // Members are initialised in the order of their declaration, so `scale` must stay first: the
  // other three are computed from it. The smaller ratio is taken so that the region fits both
  // ways, and the space left over is split evenly. On a plot area of 800 by 400, a region 2 wide
  // and 4 high gets the smaller of 400 and 100; it fills 200 of the 800 units and starts 300 into
  // the area.
  explicit Page(const Extent& e)
      : scale(std::min(kWidth / (e.right - e.left), kHeight / (e.bottom - e.top))),
        originX(kLeft + (kWidth - scale * (e.right - e.left)) / 2 - scale * e.left),
        originY(kTop + (kHeight - scale * (e.bottom - e.top)) / 2 - scale * e.top),
        line(1.0 / scale) {}
  double X(double across) const { return originX + scale * across; }
  double Y(double depth) const { return originY + scale * depth; }
  // The transform of a group drawn in specimen units.
  std::string Transform() const {
    // SVG applies the scaling first and the shift after it, which gives the same points as X and
    // Y.
    return "translate(" + SixDigits(originX) + " " + SixDigits(originY) + ") scale(" + SixDigits(scale) + ")";
  }
};

// The specimen (shaded), its surfaces and the beam, in specimen units; `bottom` is the depth of the
// shaded part (the film's exit surface).
void WriteSpecimen(std::ostream& svg, const RunResult& result, const Extent& e, const Page& page,
                   double bottom) {
  const bool bulk = result.plan.program == models::Program::Bulk;
  const double x0 = e.left;
  const double x1 = e.right;
  // Stroke widths are scaled along with the group, so they are given as multiples of this: at a
  // scale of 50 it is 0.02, which is drawn as 1 page unit.
  const double line = page.line;
  svg << "<g id=\"surfaces\" transform=\"" << page.Transform() << "\">\n";
  svg << "<rect x=\"" << SixDigits(x0) << "\" y=\"0\" width=\"" << SixDigits(x1 - x0) << "\" height=\""
      << SixDigits(bottom) << "\" fill=\"#eeeeee\"/>\n";
  svg << "<line class=\"surface\" x1=\"" << SixDigits(x0) << "\" y1=\"0\" x2=\"" << SixDigits(x1)
      << "\" y2=\"0\" stroke=\"#555555\" stroke-width=\"" << SixDigits(line) << "\"/>\n";
  if (!bulk) {
    svg << "<line class=\"surface\" x1=\"" << SixDigits(x0) << "\" y1=\"" << SixDigits(bottom) << "\" x2=\""
        << SixDigits(x1) << "\" y2=\"" << SixDigits(bottom) << "\" stroke=\"#555555\" stroke-width=\""
        << SixDigits(line) << "\"/>\n";
  }
  // The beam arrives along the tilt: it leans to the right of the entry point, as on the run screen.
  const double tilt = bulk ? result.plan.conditions.tilt / 57.4 : 0.0;
  // `top` is negative, so this is a positive length. Without tilt the beam starts at the top edge
  // of the region; with tilt it turns about the entry point and keeps that length.
  const double beam = -e.top;
  svg << "<line class=\"beam\" x1=\"" << SixDigits(beam * std::sin(tilt)) << "\" y1=\""
      << SixDigits(-beam * std::cos(tilt)) << "\" x2=\"0\" y2=\"0\" stroke=\"black\" stroke-width=\""
      << SixDigits(2 * line) << "\"/>\n";
  svg << "</g>\n";
}

// One polyline per electron, coloured by outcome; returns the count of each outcome, by style.
std::array<std::size_t, kStyles.size()> WritePaths(std::ostream& svg, const std::vector<Track>& tracks,
                                                   const Page& page) {
  // The fill is switched off because SVG would otherwise fill each polyline as a closed shape.
  svg << "<g id=\"paths\" fill=\"none\" stroke-width=\"" << SixDigits(0.8 * page.line) << "\" transform=\""
      << page.Transform() << "\">\n";
  std::array<std::size_t, kStyles.size()> counts{};
  for (const Track& t : tracks) {
    const OutcomeStyle& style = StyleOf(t.outcome);
    // The distance from the start of the table is the index of the entry, which holds only for an
    // element of kStyles itself.
    ++counts[static_cast<std::size_t>(&style - kStyles.data())];
    svg << "<polyline class=\"" << style.name << "\" stroke=\"" << style.colour << "\" points=\"";
    for (std::size_t i = 0; i < t.points.size(); ++i) {
      svg << (i == 0 ? "" : " ") << SixDigits(t.points[i].across) << "," << SixDigits(t.points[i].depth);
    }
    svg << "\"/>\n";
  }
  svg << "</g>\n";
  return counts;
}

// The labels of the surfaces, in page units.
void WriteSurfaceLabels(std::ostream& svg, bool bulk, double left, double bottom, const Page& page) {
  svg << "<g id=\"labels\" font-size=\"12\" fill=\"#555555\">\n";
  svg << "<text x=\"" << SixDigits(page.X(left) + 4) << "\" y=\"" << SixDigits(page.Y(0) - 4) << "\">"
      << (bulk ? "surface" : "entry surface") << "</text>\n";
  if (!bulk) {
    svg << "<text x=\"" << SixDigits(page.X(left) + 4) << "\" y=\"" << SixDigits(page.Y(bottom) + 14)
        << "\">exit surface</text>\n";
  }
  svg << "</g>\n";
}

// The scale bar of `length` specimen units at the bottom left, on the row `barY`.
void WriteScaleBar(std::ostream& svg, double length, const char* unit, double barY, const Page& page) {
  const double barX = Page::kLeft;
  const double barPage = page.scale * length;
  // The group's stroke would also outline the letters, so the text turns it off for itself.
  svg << "<g id=\"scale-bar\" stroke=\"black\" stroke-width=\"2\">\n"
      << "<line x1=\"" << SixDigits(barX) << "\" y1=\"" << SixDigits(barY) << "\" x2=\""
      << SixDigits(barX + barPage) << "\" y2=\"" << SixDigits(barY) << "\"/>\n"
      << "<line x1=\"" << SixDigits(barX) << "\" y1=\"" << SixDigits(barY - 5) << "\" x2=\""
      << SixDigits(barX) << "\" y2=\"" << SixDigits(barY + 5) << "\"/>\n"
      << "<line x1=\"" << SixDigits(barX + barPage) << "\" y1=\"" << SixDigits(barY - 5) << "\" x2=\""
      << SixDigits(barX + barPage) << "\" y2=\"" << SixDigits(barY + 5) << "\"/>\n"
      << "<text x=\"" << SixDigits(barX + barPage / 2) << "\" y=\"" << SixDigits(barY + 22)
      << "\" font-size=\"13\" text-anchor=\"middle\" stroke=\"none\">" << SixDigits(length) << " " << unit
      << "</text>\n</g>\n";
}

// The legend on the row `barY`: each outcome the model has, with its count.
void WriteLegend(std::ostream& svg, bool bulk, const std::array<std::size_t, kStyles.size()>& counts,
                 double barY) {
  svg << "<g id=\"legend\" font-size=\"13\">\n";
  // A film has three entries, starting 100 left of the middle and 75 and 250 right of it; a bulk
  // specimen uses the first two places.
  double entryX = kTracksSvgWidth / 2.0 - 100;
  for (std::size_t i = 0; i < kStyles.size(); ++i) {
    const OutcomeStyle& style = kStyles[i];
    const bool shown =
        bulk ? (style.outcome == TrackOutcome::Backscattered || style.outcome == TrackOutcome::Absorbed)
             : style.outcome != TrackOutcome::Absorbed;
    // Skipped before `entryX` moves on, so a hidden outcome leaves no gap.
    if (!shown) continue;
    svg << "<g class=\"entry " << style.name << "\">"
        << "<line x1=\"" << SixDigits(entryX) << "\" y1=\"" << SixDigits(barY) << "\" x2=\""
        << SixDigits(entryX + 24) << "\" y2=\"" << SixDigits(barY) << "\" stroke=\"" << style.colour
        << "\" stroke-width=\"3\"/>"
        << "<text x=\"" << SixDigits(entryX + 30) << "\" y=\"" << SixDigits(barY + 5) << "\">" << style.label
        << " (" << counts[i] << ")</text></g>\n";
    entryX += 175;
  }
  svg << "</g>\n";
}

}  // namespace

double ScaleBarLength(double target) {
  // The logarithm below needs a finite target above 0; the negated test also catches NaN.
  if (!(target > 0.0) || !std::isfinite(target)) return 1.0;
  // The power of ten at or below the target. For 0.37 it is 0.1; 0.5 is too long and 0.2 fits, so
  // the result is 0.2.
  const double decade = std::pow(10.0, std::floor(std::log10(target)));
  for (const double step : {5.0, 2.0, 1.0}) {
    if (step * decade <= target) return step * decade;
  }
  // Reached only if rounding puts the power of ten just above the target.
  return decade;
}

std::string TracksSvg(const RunResult& result, const std::vector<Track>& tracks) {
  const bool bulk = result.plan.program == models::Program::Bulk;
  const char* unit = bulk ? "\u00b5m" : "\u00c5";
  const Extent e = ExtentOf(result, tracks);
  const Page page(e);

  std::ostringstream svg;
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kTracksSvgWidth << "\" height=\""
      << kTracksSvgHeight << "\" viewBox=\"0 0 " << kTracksSvgWidth << " " << kTracksSvgHeight
      << "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n";
  svg << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg << "<text x=\"" << Page::kLeft << "\" y=\"28\" font-size=\"15\">"
      << Escaped(Title(result, tracks.size(), unit)) << "</text>\n";

  // A bulk specimen has no exit surface, so its shading runs to the lower edge of the region.
  const double bottom = bulk ? e.bottom : result.plan.conditions.thickness;
  WriteSpecimen(svg, result, e, page, bottom);
  const std::array<std::size_t, kStyles.size()> counts = WritePaths(svg, tracks, page);
  WriteSurfaceLabels(svg, bulk, e.left, bottom, page);
  // Scale bar and legend below the plot area.
  const double barY = kTracksSvgHeight - 48;
  // The bar aims at a quarter of the region's width or the next round length below: a width of
  // 2.24 asks for 0.56 and gets 0.5.
  WriteScaleBar(svg, ScaleBarLength(0.25 * (e.right - e.left)), unit, barY, page);
  WriteLegend(svg, bulk, counts, barY);
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace emc::batch
