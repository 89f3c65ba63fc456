// Line plots with error bars, drawn with cairo into PNG, SVG or PDF: the sweep plots of emcsim and the
// figures of its validation report. A figure is data only (series of points with standard errors,
// reference curves, texts); RenderFigure lays it out on a page of kPlotWidth x kPlotHeight points
// (PNG: twice that in pixels) with the axes, ticks, grid and a legend to the right of the plot area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emc::batch {

inline constexpr int kPlotWidth = 600;   // pt (PNG: 2 px per pt)
inline constexpr int kPlotHeight = 400;  // pt
inline constexpr int kPlotPngScale = 2;

enum class PlotFormat : std::uint8_t { Png, Svg, Pdf };

// The format of a file name by its extension (.png, .svg, .pdf in any case), none for another.
std::optional<PlotFormat> PlotFormatOf(const std::string& fileName);

// A measured point: y with its standard error (drawn as a bar of +- error; 0 for none).
struct PlotPoint {
  double x = 0.0;
  double y = 0.0;
  double error = 0.0;
};

// Model results: markers with error bars joined by a thin line, in palette colour `colour`.
struct PlotSeries {
  std::string label;
  int colour = 0;
  std::vector<PlotPoint> points;
};

enum class LineStyle : std::uint8_t { Solid, Dashed, Dotted, DashDot };

// A reference curve. `colour` is a palette colour, or -1 for dark grey; an empty label leaves it out
// of the legend (the legend's style entries then say what the line style means).
struct PlotLine {
  std::string label;
  int colour = -1;
  LineStyle style = LineStyle::Dashed;
  std::vector<std::pair<double, double>> points;
};

// A legend row that explains a line style in dark grey ("dashed: Reuter fit").
struct StyleNote {
  std::string label;
  LineStyle style = LineStyle::Dashed;
};

struct Figure {
  std::string title;
  std::string xLabel;
  std::string yLabel;
  std::string footnote;   // one line under the plot area, e.g. what the error bars are
  bool yFromZero = true;  // the y axis starts at 0 (or below, for negative data)
  std::vector<PlotSeries> series;
  std::vector<PlotLine> lines;
  std::vector<StyleNote> styleNotes;
};

// The figure drawn in `format`: the bytes of the file.
std::string RenderFigure(const Figure& figure, PlotFormat format);

// Ticks for an axis from `low` to `high`: about `count` round values (1, 2 or 5 times a power of ten
// apart) within the range.
std::vector<double> AxisTicks(double low, double high, int count);

}  // namespace emc::batch
