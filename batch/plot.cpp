/*
 * Turns a Figure into the bytes of a PNG, SVG or PDF document with cairo. RenderFigure creates the
 * surface for the chosen format and Draw paints on it: the data ranges are worked out once, and
 * the grid and the series are then placed through the same Axes, so ticks and points agree. All
 * layout is in page points, and only the PNG is scaled up to pixels. Colour, dash and line width
 * stay set in the cairo context from one step to the next, so each drawing step sets or resets
 * what it depends on.
 */
#include "batch/plot.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

namespace emc::batch {
namespace {

struct Colour {
  double r, g, b;
};

// The ten colours of the Tableau palette, in order; distinct in print and for most colour vision.
constexpr std::array<Colour, 10> kPalette{{{0.122, 0.467, 0.706},
                                           {0.839, 0.153, 0.157},
                                           {0.173, 0.627, 0.173},
                                           {1.000, 0.498, 0.055},
                                           {0.580, 0.404, 0.741},
                                           {0.549, 0.337, 0.294},
                                           {0.890, 0.467, 0.761},
                                           {0.498, 0.498, 0.498},
                                           {0.737, 0.741, 0.133},
                                           {0.090, 0.745, 0.812}}};
constexpr Colour kGrey{0.25, 0.25, 0.25};

// Indexes past the palette start over: 12 gives entry 2, the same green as index 2. The negative
// test has to come before the cast, which would turn -1 into a huge index.
Colour ColourOf(int index) {
  if (index < 0) return kGrey;
  return kPalette[static_cast<std::size_t>(index) % kPalette.size()];
}

// The page layout in points.
constexpr double kAreaLeft = 62;
constexpr double kAreaTop = 34;
// The 170 points to the right of the plot area hold the legend, which starts 12 points from the
// frame.
constexpr double kAreaRight = kPlotWidth - 170;
// The 52 points below hold, from the top, the tick labels, the x label and the footnote.
constexpr double kAreaBottom = kPlotHeight - 52;
constexpr const char* kFont = "DejaVu Sans";

struct Range {
  // An empty range is held as low > high, so the first Add sets both ends and Pad can tell that
  // nothing was added.
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void Add(double v) {
    // One NaN or infinity would otherwise spoil the mapping of every other point.
    if (!std::isfinite(v)) return;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  // Widened by `fraction` of its span on both sides; a range of one value gets a span of its own.
  void Pad(double fraction) {
    // No finite value was added: fall back to 0 to 1, so that the axes can still be drawn.
    if (!(low <= high)) {
      low = 0;
      high = 1;
    }
    // A single value would make Px and Py divide by zero. 50 becomes 45 to 55, and 0 becomes -0.5
    // to 0.5, before the padding below.
    if (high == low) {
      const double half = low == 0 ? 0.5 : std::abs(low) * 0.1;
      low -= half;
      high += half;
    }
    const double span = high - low;
    low -= fraction * span;
    high += fraction * span;
  }
};

// `step` serves only to judge what counts as zero: rounding residue, or the -0 that AxisTicks can
// yield, is printed as "0".
std::string TickText(double v, double step) {
  if (std::abs(v) < step * 1e-9) v = 0;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", v);
  return buffer;
}

// The arrays hold alternating on and off lengths in points, and the count passed must match the
// array. The pattern stays in force until the next call, so callers go back to Solid after a
// styled line.
void SetDash(cairo_t* cr, LineStyle style) {
  static constexpr double kDashed[] = {6, 3.5};
  static constexpr double kDotted[] = {1.2, 2.4};
  static constexpr double kDashDot[] = {6, 2.5, 1.2, 2.5};
  switch (style) {
    case LineStyle::Solid:
      cairo_set_dash(cr, nullptr, 0, 0);
      break;
    case LineStyle::Dashed:
      cairo_set_dash(cr, kDashed, 2, 0);
      break;
    case LineStyle::Dotted:
      cairo_set_dash(cr, kDotted, 2, 0);
      break;
    case LineStyle::DashDot:
      cairo_set_dash(cr, kDashDot, 4, 0);
      break;
  }
}

void SetColour(cairo_t* cr, Colour c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// Writes `text` with its reference point at (x, y): `alignX` 0 left, 0.5 centre, 1 right; the baseline
// at y.
void Text(cairo_t* cr, double x, double y, const std::string& text, double size, double alignX = 0.0) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  // The advance is the width the text takes up including its side spacing: at alignX 0.5, a text
  // 40 points wide starts 20 points left of x.
  cairo_move_to(cr, x - alignX * extents.x_advance, y);
  cairo_show_text(cr, text.c_str());
}

void Marker(cairo_t* cr, double x, double y) {
  // Without a new sub-path, cairo would join any current point, such as the one left by
  // cairo_show_text, to the start of the arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, 2.6, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
}

// The data ranges of a figure (every point with its error bar, every reference line), padded, and the
// mapping of data to page points.
struct Axes {
  Range xs;
  Range ys;
  double Px(double x) const {
    return kAreaLeft + (x - xs.low) / (xs.high - xs.low) * (kAreaRight - kAreaLeft);
  }
  // Page y grows downwards, so values are measured up from the bottom edge. Both mappings need a
  // range with a span above zero, which Pad provides.
  double Py(double y) const {
    return kAreaBottom - (y - ys.low) / (ys.high - ys.low) * (kAreaBottom - kAreaTop);
  }
};

Axes AxesOf(const Figure& figure) {
  Axes axes;
  Range& xs = axes.xs;
  Range& ys = axes.ys;
  for (const PlotSeries& s : figure.series) {
    for (const PlotPoint& p : s.points) {
      xs.Add(p.x);
      // Both ends of the error bar count, so that bars are not cut off by the clipping in
      // DrawSeries.
      ys.Add(p.y - p.error);
      ys.Add(p.y + p.error);
    }
  }
  for (const PlotLine& l : figure.lines) {
    for (const auto& [x, y] : l.points) {
      xs.Add(x);
      ys.Add(y);
    }
  }
  if (figure.yFromZero) ys.Add(0.0);
  xs.Pad(0.04);
  // Tested before padding, because Pad moves a low end of 0 below zero. Data from 2 to 10 becomes
  // 0 to 10 with the added zero, then -0.6 to 10.6, and finally 0 to 10.6. With negative data the
  // padded low end stays.
  const bool fromZero = figure.yFromZero && ys.low >= 0;
  ys.Pad(0.06);
  if (fromZero) ys.low = 0;
  return axes;
}

// Grid, ticks and their labels, the frame of the plot area, and the title, axis labels and footnote
// around it.
void DrawAxes(cairo_t* cr, const Figure& figure, const Axes& axes) {
  cairo_set_line_width(cr, 0.5);
  const std::vector<double> xTicks = AxisTicks(axes.xs.low, axes.xs.high, 7);
  const std::vector<double> yTicks = AxisTicks(axes.ys.low, axes.ys.high, 6);
  // The spacing is read back from the first two ticks. With fewer, 1 stands in, which affects only
  // the zero test in TickText.
  const double xStep = xTicks.size() > 1 ? xTicks[1] - xTicks[0] : 1;
  const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : 1;
  for (const double x : xTicks) {
    SetColour(cr, {0.88, 0.88, 0.88});
    cairo_move_to(cr, axes.Px(x), kAreaTop);
    cairo_line_to(cr, axes.Px(x), kAreaBottom);
    cairo_stroke(cr);
    SetColour(cr, {0, 0, 0});
    cairo_move_to(cr, axes.Px(x), kAreaBottom);
    cairo_line_to(cr, axes.Px(x), kAreaBottom + 4);
    cairo_stroke(cr);
    Text(cr, axes.Px(x), kAreaBottom + 14, TickText(x, xStep), 9, 0.5);
  }
  for (const double y : yTicks) {
    SetColour(cr, {0.88, 0.88, 0.88});
    cairo_move_to(cr, kAreaLeft, axes.Py(y));
    cairo_line_to(cr, kAreaRight, axes.Py(y));
    cairo_stroke(cr);
    SetColour(cr, {0, 0, 0});
    cairo_move_to(cr, kAreaLeft - 4, axes.Py(y));
    cairo_line_to(cr, kAreaLeft, axes.Py(y));
    cairo_stroke(cr);
    Text(cr, kAreaLeft - 6, axes.Py(y) + 3, TickText(y, yStep), 9, 1.0);
  }
  // The frame is drawn after the grid, so that grid lines at the edges do not cover it.
  SetColour(cr, {0, 0, 0});
  cairo_set_line_width(cr, 0.8);
  cairo_rectangle(cr, kAreaLeft, kAreaTop, kAreaRight - kAreaLeft, kAreaBottom - kAreaTop);
  cairo_stroke(cr);

  Text(cr, kAreaLeft, 20, figure.title, 11.5);
  Text(cr, (kAreaLeft + kAreaRight) / 2, kAreaBottom + 30, figure.xLabel, 10, 0.5);
  if (!figure.footnote.empty()) Text(cr, kAreaLeft, kPlotHeight - 6, figure.footnote, 8);
  // The origin is moved to the label's place first and then turned a quarter, so the text reads
  // upwards, centred on the plot area's height. The restore gives later drawing its upright
  // coordinates back.
  cairo_save(cr);
  cairo_translate(cr, 16, (kAreaTop + kAreaBottom) / 2);
  cairo_rotate(cr, -std::numbers::pi / 2);
  Text(cr, 0, 0, figure.yLabel, 10, 0.5);
  cairo_restore(cr);
}

// The reference lines, then every series (its points joined, error bars and markers), clipped to the
// plot area.
void DrawSeries(cairo_t* cr, const Figure& figure, const Axes& axes) {
  // A cairo clip can only be narrowed, not widened, so it is undone by the restore at the end;
  // otherwise the legend, outside the plot area, would not appear.
  cairo_save(cr);
  cairo_rectangle(cr, kAreaLeft, kAreaTop, kAreaRight - kAreaLeft, kAreaBottom - kAreaTop);
  cairo_clip(cr);
  for (const PlotLine& l : figure.lines) {
    if (l.points.empty()) continue;
    SetColour(cr, ColourOf(l.colour));
    SetDash(cr, l.style);
    cairo_set_line_width(cr, 1.2);
    cairo_move_to(cr, axes.Px(l.points[0].first), axes.Py(l.points[0].second));
    for (std::size_t i = 1; i < l.points.size(); ++i)
      cairo_line_to(cr, axes.Px(l.points[i].first), axes.Py(l.points[i].second));
    cairo_stroke(cr);
  }
  // The dash of the last reference line would otherwise carry over to the series and their error
  // bars.
  SetDash(cr, LineStyle::Solid);
  for (const PlotSeries& s : figure.series) {
    SetColour(cr, ColourOf(s.colour));
    cairo_set_line_width(cr, 0.7);
    // Points are joined in the order they are stored, without sorting by x. A single point leaves
    // no line, only its marker and bar.
    for (std::size_t i = 0; i < s.points.size(); ++i) {
      const PlotPoint& p = s.points[i];
      if (i == 0) {
        cairo_move_to(cr, axes.Px(p.x), axes.Py(p.y));
      } else {
        cairo_line_to(cr, axes.Px(p.x), axes.Py(p.y));
      }
    }
    cairo_stroke(cr);
    cairo_set_line_width(cr, 0.9);
    for (const PlotPoint& p : s.points) {
      // The bar and its two caps, each 5 points wide, are stroked as one path; the marker follows,
      // so it lies on top.
      if (p.error > 0) {
        const double x = axes.Px(p.x);
        cairo_move_to(cr, x, axes.Py(p.y - p.error));
        cairo_line_to(cr, x, axes.Py(p.y + p.error));
        cairo_move_to(cr, x - 2.5, axes.Py(p.y - p.error));
        cairo_line_to(cr, x + 2.5, axes.Py(p.y - p.error));
        cairo_move_to(cr, x - 2.5, axes.Py(p.y + p.error));
        cairo_line_to(cr, x + 2.5, axes.Py(p.y + p.error));
        cairo_stroke(cr);
      }
      Marker(cr, axes.Px(p.x), axes.Py(p.y));
    }
  }
  cairo_restore(cr);
}

// The legend right of the plot area, one row per entry; where the rows run out, the last row counts
// the entries left out.
class Legend {
 public:
  // `entries` must be the number of rows that will be offered, since Entry uses it to recognise
  // the last one and to count those left out.
  Legend(cairo_t* cr, std::size_t entries) : cr_(cr), entries_(entries) {}

  // One row: a swatch of the line (with a marker for a series) and the label. False once the rows
  // have run out, from then on without drawing.
  bool Entry(Colour colour, LineStyle style, bool marker, const std::string& label) {
    if (ended_) return false;
    // When no further row fits below this one, this row becomes the count, unless it is the very
    // last entry, which can still take it. With room for 8 rows, 10 entries show 7 and then "and 3
    // more", while 8 entries all show.
    if (y_ + kRow > kLast && rows_ + 1 != entries_) {
      SetColour(cr_, {0, 0, 0});
      Text(cr_, kLeft, y_ + 3, "\u2026 and " + std::to_string(entries_ - rows_) + " more", 9);
      ended_ = true;
      return false;
    }
    SetColour(cr_, colour);
    SetDash(cr_, style);
    cairo_set_line_width(cr_, 1.2);
    cairo_move_to(cr_, kLeft, y_);
    cairo_line_to(cr_, kLeft + 20, y_);
    cairo_stroke(cr_);
    SetDash(cr_, LineStyle::Solid);
    if (marker) Marker(cr_, kLeft + 10, y_);
    SetColour(cr_, {0, 0, 0});
    Text(cr_, kLeft + 26, y_ + 3, label, 9);
    y_ += kRow;
    ++rows_;
    return true;
  }

 private:
  static constexpr double kRow = 13.5;
  static constexpr double kLeft = kAreaRight + 12;
  static constexpr double kLast = kPlotHeight - 14;
  cairo_t* cr_;
  std::size_t entries_;
  // The height of the current row's swatch; the label's baseline sits 3 points lower.
  double y_ = kAreaTop + 8;
  std::size_t rows_ = 0;
  bool ended_ = false;
};

// The legend: series, labelled reference lines, then the style notes.
void DrawLegend(cairo_t* cr, const Figure& figure) {
  std::size_t entries = figure.series.size() + figure.styleNotes.size();
  // Unlabelled lines get no row, so they must be left out here just as in the loop below.
  for (const PlotLine& l : figure.lines) entries += !l.label.empty();
  Legend legend(cr, entries);
  for (const PlotSeries& s : figure.series) {
    // The break leaves only this loop. The later loops still call Entry, which then returns false
    // without drawing.
    if (!legend.Entry(ColourOf(s.colour), LineStyle::Solid, true, s.label)) break;
  }
  for (const PlotLine& l : figure.lines) {
    if (!l.label.empty() && !legend.Entry(ColourOf(l.colour), l.style, false, l.label)) break;
  }
  for (const StyleNote& note : figure.styleNotes) {
    if (!legend.Entry(kGrey, note.style, false, note.label)) break;
  }
}

void Draw(cairo_t* cr, const Figure& figure) {
  // The white ground comes first: a new RGB24 image is black, and an SVG or PDF page has no
  // background of its own.
  SetColour(cr, {1, 1, 1});
  cairo_paint(cr);
  const Axes axes = AxesOf(figure);
  DrawAxes(cr, figure, axes);
  DrawSeries(cr, figure, axes);
  DrawLegend(cr, figure);
}

// cairo hands over the document in pieces. `closure` must be a std::string that lives until the
// surface is finished.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::optional<PlotFormat> PlotFormatOf(const std::string& fileName) {
  const std::size_t dot = fileName.find_last_of('.');
  const std::size_t slash = fileName.find_last_of('/');
  // A dot in a folder name is no extension: "out.d/plot" gives nothing, while "plot.PDF" gives
  // Pdf.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string extension = fileName.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "png") return PlotFormat::Png;
  if (extension == "svg") return PlotFormat::Svg;
  if (extension == "pdf") return PlotFormat::Pdf;
  return std::nullopt;
}

// Ticks are multiples of 1, 2 or 5 times a power of ten, with the smallest such step that is no
// finer than the range divided by `count`. From 0 to 10.6 with count 6, the rough step is 1.77, so
// the step is 2 and the ticks are 0, 2, 4, 6, 8 and 10.
std::vector<double> AxisTicks(double low, double high, int count) {
  std::vector<double> ticks;
  // The negated comparison also turns away NaN; a range without a span gets no ticks.
  if (!(high > low) || !std::isfinite(low) || !std::isfinite(high) || count < 1) return ticks;
  const double rough = (high - low) / count;
  const double decade = std::pow(10.0, std::floor(std::log10(rough)));
  double step = decade;
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    step = factor * decade;
    if (step >= rough) break;
  }
  // Each tick is computed as k * step instead of adding up steps, so rounding errors do not build
  // up. The 1e-9 slack keeps a tick that falls on either end of the range.
  for (double k = std::ceil(low / step - 1e-9); k * step <= high + step * 1e-9; k += 1)
    ticks.push_back(k * step);
  return ticks;
}

// The result is empty when the surface reports an error. cairo returns an error surface instead of
// null and ignores drawing on it, so one status check at the end covers a failed creation too.
std::string RenderFigure(const Figure& figure, PlotFormat format) {
  std::string bytes;
  cairo_surface_t* surface = nullptr;
  switch (format) {
    case PlotFormat::Png:
      surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPlotWidth * kPlotPngScale,
                                           kPlotHeight * kPlotPngScale);
      break;
    case PlotFormat::Svg:
      surface = cairo_svg_surface_create_for_stream(Append, &bytes, kPlotWidth, kPlotHeight);
      cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PT);
      break;
    case PlotFormat::Pdf:
      surface = cairo_pdf_surface_create_for_stream(Append, &bytes, kPlotWidth, kPlotHeight);
      break;
  }
  cairo_t* cr = cairo_create(surface);
  // Lets Draw work in points for every format while the image has kPlotPngScale pixels to the
  // point.
  if (format == PlotFormat::Png) cairo_scale(cr, kPlotPngScale, kPlotPngScale);
  Draw(cr, figure);
  cairo_destroy(cr);
  if (format == PlotFormat::Png) {
    cairo_surface_flush(surface);
    cairo_surface_write_to_png_stream(surface, Append, &bytes);
  }
  // SVG and PDF output is complete only once the surface is finished, so this must come before
  // `bytes` is returned.
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok ? bytes : std::string();
}

}  // namespace emc::batch
