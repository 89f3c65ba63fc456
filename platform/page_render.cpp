// The printed pages on paper: PDF and PNG files drawn with cairo.
#include <cstdio>
#include <string>
#include <string_view>

#include <cairo-pdf.h>
#include <cairo.h>

#include "platform/dot_matrix.h"
#include "platform/output_file.h"

namespace emc::platform {

namespace {

// cairo's output function: into an OutputFile's stream.
cairo_status_t WriteToStream(void* closure, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                  : CAIRO_STATUS_WRITE_ERROR;
}

// One sheet of fanfold, in inches: paper, tractor holes, the perforations of the strips, the dots.
void DrawSheet(cairo_t* cr, const PrintedPage& page) {
  cairo_set_source_rgb(cr, 1.0, 1.0, 0.985);
  cairo_rectangle(cr, 0, 0, kPaperWidthInches, kPaperHeightInches);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
  for (double y = 0.25; y < kPaperHeightInches; y += 0.5) {
    for (const double x : {kTractorStripInches / 2, kPaperWidthInches - kTractorStripInches / 2}) {
      cairo_new_sub_path(cr);
      cairo_arc(cr, x, y, 5.0 / 64.0, 0, 2 * 3.141592653589793);
    }
  }
  cairo_fill(cr);
  const double dash[] = {0.03, 0.03};
  cairo_set_dash(cr, dash, 2, 0);
  cairo_set_line_width(cr, 0.006);
  cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
  for (const double x : {kTractorStripInches, kPaperWidthInches - kTractorStripInches}) {
    cairo_move_to(cr, x, 0);
    cairo_line_to(cr, x, kPaperHeightInches);
  }
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  cairo_set_source_rgb(cr, 0.08, 0.08, 0.1);
  // Each dot once, as a point stroked with a round pen of the dot's diameter: a disc, in a tenth of
  // the bytes and time of a drawn circle (a page of text has some 100,000 dots).
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, kPinPitchInches);
  page.ForEachDot([cr](std::int32_t x720, std::int32_t y216) {
    const double x = kPrintLineLeftInches + (x720 + 3) / 720.0;
    const double y = (y216 + 1.5) / 216.0;
    cairo_move_to(cr, x, y);
    cairo_close_path(cr);
  });
  cairo_stroke(cr);
}

cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The PNG file of one sheet.
std::string EncodeSheetPng(const PrintedPage& page) {
  const auto width = static_cast<int>(kPaperWidthInches * kPagePngDpi);
  const auto height = static_cast<int>(kPaperHeightInches * kPagePngDpi);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kPagePngDpi, kPagePngDpi);
  DrawSheet(cr, page);
  cairo_destroy(cr);
  std::string bytes;
  if (cairo_surface_write_to_png_stream(surface, &AppendToString, &bytes) != CAIRO_STATUS_SUCCESS)
    bytes.clear();
  cairo_surface_destroy(surface);
  return bytes;
}

}  // namespace

bool WritePagesPdf(const std::vector<PrintedPage>& pages, const std::string& path) {
  OutputFile file;
  if (!file.Open(path)) return false;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      &WriteToStream, file.Stream(), kPaperWidthInches * 72, kPaperHeightInches * 72);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, 72, 72);
  for (const PrintedPage& page : pages) {
    DrawSheet(cr, page);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok && file.Commit();
}

std::string PagePngName(const std::string& path, std::size_t index) {
  // The extension as the user wrote it (x.PNG gives x-001.PNG).
  const std::string stem = path.size() >= 4 ? path.substr(0, path.size() - 4) : path;
  const std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : std::string(".png");
  char number[32];
  std::snprintf(number, sizeof number, "-%03zu", index + 1);
  return stem + number + extension;
}

bool WritePagePng(const PrintedPage& page, const std::string& file) {
  if (page.Blank()) {
    // Every blank sheet is the same picture: it is drawn and encoded once.
    static const std::string kBlankSheet = EncodeSheetPng(PrintedPage{});
    return !kBlankSheet.empty() && WriteOutputFile(file, kBlankSheet);
  }
  const std::string bytes = EncodeSheetPng(page);
  return !bytes.empty() && WriteOutputFile(file, bytes);
}

std::vector<std::string> WritePagesPng(const std::vector<PrintedPage>& pages, const std::string& path) {
  std::vector<std::string> written;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string file = PagePngName(path, i);
    if (!WritePagePng(pages[i], file)) return {};
    written.push_back(file);
  }
  return written;
}

}  // namespace emc::platform
