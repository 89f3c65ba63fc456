/*
 * Draws the electron paths of a run as SVG text or as PNG bytes, both from the one layout that
 * LayoutOf works out. Each writer puts down surfaces, paths, scale bar, legend and title. The SVG
 * keeps its path points in nm and leaves the mapping to a group transform, while the PNG maps each
 * point to pixels itself. Colours, line widths and text positions are written out in both, so a
 * change to one needs the same change in the other.
 */
#include "batch/sample_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include <cairo.h>

#include "batch/number_texts.h"
#include "batch/tracks_svg.h"

namespace emc::batch {
namespace {

// The page: x from -width to width and z from -0.1 depth to 1.05 depth of the paths (nm), kept in
// proportion, with room for the title above and the scale bar below.
struct Layout {
  double width = 1.0;  // nm, the widest |x| of any path (at least 1)
  double depth = 1.0;  // nm, the deepest z of any path or the stack's bottom (at least 1)
  double scale = 1.0;  // px per nm
  double originX = 0.0;
  double originY = 0.0;
};

// The starting values of 1 keep both divisors above zero when there are no tracks or no points. A
// bottom of 0 leaves the depth to the paths.
Layout LayoutOf(const SampleTracks& t) {
  Layout l;
  for (const SampleTrack& track : t.tracks) {
    for (const auto& [x, z] : track.pointsNm) {
      l.width = std::max(l.width, std::fabs(x));
      l.depth = std::max(l.depth, z);
    }
  }
  l.depth = std::max(l.depth, t.bottomNm);
  const double viewX = 2 * l.width;
  const double viewZ = 1.15 * l.depth;
  // The smaller ratio fits both directions at one scale and leaves at least 20 px at each side.
  l.scale = std::min((kTracksSvgWidth - 40) / viewX, (kTracksSvgHeight - 80) / viewZ);
  l.originX = kTracksSvgWidth / 2.0;
  // Puts z = -0.1 depth at y = 30, so z = 1.05 depth lands 50 px or more above the page's lower
  // edge.
  l.originY = 30 + 0.1 * l.depth * l.scale;
  return l;
}

// The legend's row order in both pictures. CountOf compares these texts exactly with a track's
// outcome, and they are class names in the SVG, so their spelling has to match the style sheet.
constexpr const char* kOutcomes[] = {"backscattered", "transmitted", "absorbed"};

struct Rgb {
  double r, g, b;
};

// The outcome colours of the SVG's style sheet (#d62728, #2ca02c, #1f77b4).
Rgb OutcomeColour(const std::string& outcome) {
  if (outcome == "backscattered") return {0xd6 / 255.0, 0x27 / 255.0, 0x28 / 255.0};
  if (outcome == "transmitted") return {0x2c / 255.0, 0xa0 / 255.0, 0x2c / 255.0};
  // Every text other than the two above takes the absorbed colour.
  return {0x1f / 255.0, 0x77 / 255.0, 0xb4 / 255.0};
}

long CountOf(const SampleTracks& t, const char* outcome) {
  return std::count_if(t.tracks.begin(), t.tracks.end(),
                       [outcome](const SampleTrack& track) { return track.outcome == outcome; });
}

// Cairo hands over the PNG in successive pieces; closure is the string that collects them.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Draws in the current source colour, which callers set first; y is the text's baseline.
void Text(cairo_t* cr, double x, double y, const std::string& text) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

}  // namespace

std::string SampleTracksSvg(const SampleTracks& t) {
  const Layout l = LayoutOf(t);
  std::ostringstream svg;
  char buffer[256];
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kTracksSvgWidth << "\" height=\""
      << kTracksSvgHeight << "\" viewBox=\"0 0 " << kTracksSvgWidth << " " << kTracksSvgHeight << "\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<style>polyline{fill:none;stroke-width:0.8px;vector-effect:non-scaling-stroke}"
         "polyline.backscattered{stroke:#d62728}polyline.transmitted{stroke:#2ca02c}"
         "polyline.absorbed{stroke:#1f77b4}.entry.backscattered text{fill:#d62728}"
         ".entry.transmitted text{fill:#2ca02c}.entry.absorbed text{fill:#1f77b4}</style>\n";
  // A point (x, z) lands at originX + x * scale, originY + z * scale, the same sums as pageX and
  // pageY in the PNG.
  std::snprintf(buffer, sizeof buffer, "<g id=\"paths\" transform=\"translate(%g %g) scale(%g)\">\n",
                l.originX, l.originY, l.scale);
  svg << buffer;
  svg << "<g id=\"surfaces\">";
  for (std::size_t i = 0; i < t.surfacesNm.size(); ++i) {
    std::snprintf(buffer, sizeof buffer,
                  "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"#444\" stroke-width=\"1px\" "
                  "vector-effect=\"non-scaling-stroke\"%s/>",
                  -l.width, t.surfacesNm[i], l.width, t.surfacesNm[i],
                  i == 0 ? "" : " stroke-dasharray=\"4 3\"");
    svg << buffer;
  }
  svg << "</g>\n";
  for (const SampleTrack& track : t.tracks) {
    svg << "<polyline class=\"" << track.outcome << "\" points=\"";
    for (const auto& [x, z] : track.pointsNm) {
      // Six significant digits: 1234.567 nm is written as 1234.57.
      std::snprintf(buffer, sizeof buffer, "%.6g,%.6g ", x, z);
      svg << buffer;
    }
    svg << "\"/>\n";
  }
  // The nm group ends here, since the scale bar and legend are placed in page pixels.
  svg << "</g>\n";
  // The argument is a quarter of the drawn span of 2 * width; the PNG passes the same value, so
  // both bars agree.
  const double bar = ScaleBarLength(l.width / 2);
  std::snprintf(buffer, sizeof buffer,
                "<g id=\"scale-bar\"><line x1=\"20\" y1=\"%d\" x2=\"%g\" y2=\"%d\" stroke=\"black\" "
                "stroke-width=\"2\"/>",
                kTracksSvgHeight - 20, 20 + bar * l.scale, kTracksSvgHeight - 20);
  svg << buffer << "<text x=\"20\" y=\"" << kTracksSvgHeight - 26 << "\" font-size=\"12\">" << Shortest(bar)
      << " nm</text></g>\n";
  svg << "<g id=\"legend\" font-size=\"12\">";
  int row = 0;
  for (const char* outcome : kOutcomes) {
    svg << "<g class=\"entry " << outcome << "\"><text x=\"" << kTracksSvgWidth - 170 << "\" y=\""
        << 20 + 16 * row << "\">" << outcome << ": " << CountOf(t, outcome) << "</text></g>";
    ++row;
  }
  svg << "<text x=\"10\" y=\"18\">" << t.title << "</text></g>\n</svg>\n";
  return svg.str();
}

std::string SampleTracksPng(const SampleTracks& t) {
  const Layout l = LayoutOf(t);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, kTracksSvgWidth, kTracksSvgHeight);
  cairo_t* cr = cairo_create(surface);
  // An RGB24 image starts out black, so the page is painted white first.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // Page coordinates of a point in nm.
  const auto pageX = [&l](double x) { return l.originX + x * l.scale; };
  const auto pageY = [&l](double z) { return l.originY + z * l.scale; };
  static constexpr double kDashes[] = {4, 3};
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, 0x44 / 255.0, 0x44 / 255.0, 0x44 / 255.0);
  for (std::size_t i = 0; i < t.surfacesNm.size(); ++i) {
    // A dash count of 0 gives a solid line, used for the first surface.
    cairo_set_dash(cr, kDashes, i == 0 ? 0 : 2, 0);
    cairo_move_to(cr, pageX(-l.width), pageY(t.surfacesNm[i]));
    cairo_line_to(cr, pageX(l.width), pageY(t.surfacesNm[i]));
    cairo_stroke(cr);
  }
  cairo_set_dash(cr, nullptr, 0, 0);
  // Points are already in pixels here, so the style sheet's 0.8 px needs no scaling.
  cairo_set_line_width(cr, 0.8);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (const SampleTrack& track : t.tracks) {
    // front() below needs at least one point.
    if (track.pointsNm.empty()) continue;
    const Rgb c = OutcomeColour(track.outcome);
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_move_to(cr, pageX(track.pointsNm.front().first), pageY(track.pointsNm.front().second));
    for (const auto& [x, z] : track.pointsNm) cairo_line_to(cr, pageX(x), pageY(z));
    cairo_stroke(cr);
  }
  const double bar = ScaleBarLength(l.width / 2);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, 20, kTracksSvgHeight - 20);
  cairo_line_to(cr, 20 + bar * l.scale, kTracksSvgHeight - 20);
  cairo_stroke(cr);
  Text(cr, 20, kTracksSvgHeight - 26, Shortest(bar) + " nm");
  int row = 0;
  for (const char* outcome : kOutcomes) {
    const Rgb c = OutcomeColour(outcome);
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    Text(cr, kTracksSvgWidth - 170, 20 + 16 * row,
         std::string(outcome) + ": " + std::to_string(CountOf(t, outcome)));
    ++row;
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  Text(cr, 10, 18, t.title);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::string bytes;
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
                  cairo_surface_write_to_png_stream(surface, Append, &bytes) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  // Pieces collected before a failed write are dropped.
  return ok ? bytes : std::string();
}

}  // namespace emc::batch
