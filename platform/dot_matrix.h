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

#include <cstdint>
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
};

struct PrintedPage {
  std::vector<PrintedDot> dots;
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
  bool AtRest() const { return state_ == State::Ready && line_.empty(); }
  // Escape sequences skipped because this printer does not print them.
  long SkippedEscapes() const { return skipped_; }

 private:
  enum class State { Ready, Escape, Parameters, Image };
  void Command(std::uint8_t command);
  void RunCommand();
  void StartImage(int densityDpi, int columns, int bytesPerColumn);
  void ImageByte(std::uint8_t byte);
  void PrintCharacter(std::uint8_t code);
  void Mark(std::int32_t x720, int pin);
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
  std::int32_t x720_ = 0;
  std::int64_t y216_ = 108;       // of the print head from the top of the first page: top of form
  std::vector<PrintedDot> line_;  // the line buffer: dots with y as pin rows (0-8)
  std::vector<PrintedPage> pages_;
  long skipped_ = 0;
};

// Writes the pages as one PDF (cairo), one page per sheet of fanfold. False when it cannot be written.
bool WritePagesPdf(const std::vector<PrintedPage>& pages, const std::string& path);
// Writes the pages as PNG files at 360 dots per inch, `stem`-001.png, `stem`-002.png, ... where
// `path` is `stem`.png. Returns the files written (empty when one could not be written).
std::vector<std::string> WritePagesPng(const std::vector<PrintedPage>& pages, const std::string& path);
inline constexpr int kPagePngDpi = 360;

// Renders `printer`'s pages to `path` (.pdf: one PDF; .png: one PNG per page). Returns one line for
// the user when something went wrong or was skipped (empty when all is well); `wrote` is set to
// whether any file was written.
std::string RenderPages(DotMatrixPrinter& printer, const std::string& path, bool& wrote);

// Whether EMCSIM_PRINTER names a page printer (a file ending in .pdf or .png).
bool IsPagePrinterPath(const std::string& path);

// The printer port with a page printer on it (setting EMCSIM_PRINTER ending in .pdf or .png). Never
// busy. The pages are written whenever the machine waits for a key after something was printed (the
// printer at rest) and when the port closes (the program's end); a warning about skipped escape
// sequences or a failed write goes to stderr as one line with `program` in front.
class PagePrinterPort final : public PrinterPort {
 public:
  PagePrinterPort(std::string path, std::string program);
  ~PagePrinterPort() override;
  PagePrinterPort(const PagePrinterPort&) = delete;
  PagePrinterPort& operator=(const PagePrinterPort&) = delete;
  std::uint8_t Initialise() override;
  std::uint8_t Status() override;
  void Send(std::uint8_t byte) override;
  void Flush() override {}
  void Idle() override;

 private:
  std::string path_;
  std::string program_;
  DotMatrixPrinter printer_;
  bool unwritten_ = false;  // bytes came since the pages were last written
};

}  // namespace emc::platform
