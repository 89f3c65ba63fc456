// A 9-pin dot-matrix printer of the period (Epson ESC/P) that prints what it receives onto fanfold
// paper: the pages of a printer port whose EMCSIM_PRINTER ends in .pdf or .png, and of `emcsim print`.
//
// The printer keeps a line buffer like the real one: text and bit images go into the current line
// and are put on paper at carriage return, line feed, form feed or ESC J (CAN empties the buffer).
// Understood: ESC @, ESC 0/1/2/3 n/A n (line spacing), ESC J n, the bit-image modes ESC K, L, Y, Z,
// ESC * m (densities 60 to 240 dots per inch) and ESC ^ m (nine pins), CR, LF, FF, BS, HT, CAN and
// printable ASCII (10 characters per inch, the 8 x 8 font). Any other escape sequence is skipped and
// counted; a stream cut off inside a command prints what it holds.
//
// Paper: US fanfold, 9.5 x 11 inch with half-inch tractor strips; the 8-inch print line starts a
// quarter inch inside the left strip, and the first line of a page half an inch below its top.
#pragma once

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/printer.h"

namespace emc::platform {

// Positions on a page: across in 1/720 inch from the start of the print line (every density divides
// it), down in 1/216 inch from the top of the page (the line-spacing unit). A dot is the mark of one
// pin; its centre is 1/240 inch right of and 1/144 inch below its position.
struct PrintedDot {
  std::int32_t x720 = 0;
  std::int32_t y216 = 0;
  bool operator==(const PrintedDot&) const = default;
};

// One sheet as the dots the pins left on it: a raster at the printer's pitch (1/720 inch across,
// 1/216 inch down), so a dot printed twice is one dot and a page never holds more than its raster.
// Only the rows that hold dots take memory (720 bytes each).
class PrintedPage {
 public:
  static constexpr std::int32_t kColumns = 8 * 720;  // the 8-inch print line
  static constexpr std::int32_t kRows = 11 * 216;    // the 11-inch sheet
  static constexpr std::size_t kWords = kColumns / 64;
  using Row = std::array<std::uint64_t, kWords>;

  // Puts a dot at (x720, y216); one outside the sheet is not printed.
  void Mark(std::int32_t x720, std::int32_t y216);
  bool Blank() const { return rows_.empty(); }
  std::size_t DotCount() const { return dotCount_; }
  // Grows by one with every new dot: a page whose revision is unchanged looks the same.
  std::uint64_t Revision() const { return dotCount_; }
  // The dots, top row first and each row left to right.
  std::vector<PrintedDot> Dots() const;
  // Calls `visit(x720, y216)` for every dot in the order of Dots().
  template <class Visit>
  void ForEachDot(Visit&& visit) const {
    for (const auto& [y, row] : rows_) {
      for (std::size_t w = 0; w < kWords; ++w) {
        for (std::uint64_t bits = row[w]; bits != 0; bits &= bits - 1) {
          visit(static_cast<std::int32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))), y);
        }
      }
    }
  }

 private:
  std::map<std::int32_t, Row> rows_;
  std::size_t dotCount_ = 0;
};

// clang-format off
inline constexpr double kPaperWidthInches = 9.5;
inline constexpr double kPaperHeightInches = 11.0;
inline constexpr double kTractorStripInches = 0.5;
inline constexpr double kPrintLineLeftInches = 0.75;  // from the paper's left edge
inline constexpr double kPrintLineInches = 8.0;
inline constexpr double kTopOfFormInches = 0.5;       // first line below the top of a page
inline constexpr double kPinPitchInches = 1.0 / 72.0; // also the diameter of a dot
// clang-format on

// A print job (a program's run on the port, a byte file of `emcsim print`) stops putting dots on paper
// after this many sheets; the sheets the paper would have gone on to are counted (one warning line).
inline constexpr std::size_t kMaxPagesPerJob = 1000;

class DotMatrixPrinter {
 public:
  void Put(std::uint8_t byte);
  void Put(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) Put(b);
  }
  // The stream is over: a command cut short prints what it got, and the line buffer is printed.
  void End();

  // Every page the paper has reached (the last one may be partly printed).
  const std::vector<PrintedPage>& Pages() const { return pages_; }
  // Whether the printer is between commands with an empty line buffer (all it got is on paper).
  bool AtRest() const { return state_ == State::Ready && !lineHasDots_; }
  // Escape sequences skipped because this printer does not print them.
  long SkippedEscapes() const { return skipped_; }
  // Sheets beyond kMaxPagesPerJob that received dots, which were not printed (0 when none).
  std::int64_t PagesNotPrinted() const { return pagesNotPrinted_; }

 private:
  enum class State { Ready, Escape, Parameters, Image };
  void Command(std::uint8_t command);
  void RunCommand();
  void StartImage(int densityDpi, int columns, int bytesPerColumn);
  void ImageByte(std::uint8_t byte);
  void PrintCharacter(std::uint8_t code);
  void Mark(std::int32_t x720, int pin);
  void ClearLine();
  void PrintLine();
  void Advance(std::int64_t units216);
  void FormFeed();

  State state_ = State::Ready;
  std::uint8_t command_ = 0;
  std::vector<std::uint8_t> parameters_;
  std::size_t parametersWanted_ = 0;
  // Bit image being received.
  int imageStep720_ = 0;
  long imageBytesLeft_ = 0;
  int bytesPerColumn_ = 1;
  int columnByte_ = 0;

  std::int64_t lineSpacing216_ = 36;  // 1/6 inch
  // Of the print head from the start of the print line, 0 to the right margin (where the head stops).
  std::int32_t x720_ = 0;
  std::int64_t y216_ = 108;  // of the print head from the top of the first page: top of form
  // The line buffer: one raster row of the print line for each of the nine pins.
  std::array<PrintedPage::Row, 9> line_{};
  bool lineHasDots_ = false;
  std::vector<PrintedPage> pages_;
  long skipped_ = 0;
  std::int64_t pagesNotPrinted_ = 0;
};

// Writes the pages as one PDF (cairo), one page per sheet of fanfold. False when it cannot be written.
bool WritePagesPdf(const std::vector<PrintedPage>& pages, const std::string& path);
// Writes the pages as PNG files at 360 dots per inch, `stem`-001.png, `stem`-002.png, ... where
// `path` is `stem`.png. Returns the files written (empty when one could not be written).
std::vector<std::string> WritePagesPng(const std::vector<PrintedPage>& pages, const std::string& path);
// The file of page `index` (from 0) of WritePagesPng, and one page written there.
std::string PagePngName(const std::string& path, std::size_t index);
bool WritePagePng(const PrintedPage& page, const std::string& file);
inline constexpr int kPagePngDpi = 360;

// Renders `printer`'s pages to `path` (.pdf: one PDF; .png: one PNG per page). Returns one line for
// the user when something went wrong or was skipped (empty when all is well); `wrote` is set to
// whether any file was written.
std::string RenderPages(DotMatrixPrinter& printer, const std::string& path, bool& wrote);

// One line about what the printer did not print (skipped escape sequences, pages beyond the job's
// limit), or empty.
std::string PrinterWarning(const DotMatrixPrinter& printer);

// Whether EMCSIM_PRINTER names a page printer (a file ending in .pdf or .png, in either case), and
// whether it is the PDF one.
bool IsPagePrinterPath(const std::string& path);
bool IsPdfPath(const std::string& path);

// The printer port with a page printer on it (setting EMCSIM_PRINTER ending in .pdf or .png). Never
// busy. The pages are written once the port has been quiet for a second with the printer at rest
// (a print job is over: its form feed or its last line end came), whenever the machine waits for a
// key after something was printed, and when the port closes (Close, at the program's end, or the
// destructor). A PDF is written whole; of PNG pages only those that changed. `note` hears "printed
// page 2" after each write; a failed write or a warning (skipped escape sequences, pages beyond the
// limit) goes to stderr as one line with `program` in front. A write that failed is tried once more
// when the port closes; Close says whether the pages are on paper in the end.
class PagePrinterPort final : public PrinterPort {
 public:
  using Note = std::function<void(const std::string&)>;
  static constexpr std::chrono::seconds kQuietBeforePrinting{1};

  PagePrinterPort(std::string path, std::string program, Note note = {});
  ~PagePrinterPort() override;
  PagePrinterPort(const PagePrinterPort&) = delete;
  PagePrinterPort& operator=(const PagePrinterPort&) = delete;
  std::uint8_t Initialise() override;
  std::uint8_t Status() override;
  void Send(std::uint8_t byte) override;
  void Flush() override {}
  void Idle() override;
  void Poll() override { PollAt(std::chrono::steady_clock::now()); }
  bool Close() override;
  // Poll with the time given (for tests).
  void PollAt(std::chrono::steady_clock::time_point now);

 private:
  void WriteOut();

  std::string path_;
  std::string program_;
  Note note_;
  DotMatrixPrinter printer_;
  bool unwritten_ = false;       // bytes came since the pages were last written
  bool bytesSincePoll_ = false;  // bytes came since the last poll
  bool writeFailed_ = false;     // the last write failed (its line was printed)
  bool closed_ = false;
  std::chrono::steady_clock::time_point quietSince_{};
  std::vector<std::uint64_t> writtenRevisions_;  // of each page when it was last written
};

}  // namespace emc::platform
