#include "platform/dot_matrix.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/errors.h"
#include "platform/fonts.h"

namespace emc::platform {
namespace {

constexpr std::int32_t kUnitsPerInch = 720;
constexpr std::int32_t kLineUnits = 8 * kUnitsPerInch;  // the 8-inch print line
constexpr std::int64_t kPageUnits216 = std::int64_t{11} * 216;
constexpr std::int64_t kTopOfForm216 = 216 / 2;
constexpr std::int64_t kPinPitch216 = 3;  // 1/72 inch
constexpr std::int32_t kCharacterUnits = kUnitsPerInch / 10;
constexpr std::int32_t kTabUnits = 8 * kCharacterUnits;

constexpr std::uint8_t kEsc = 0x1B;

// ESC/P commands this printer takes with their parameters but does not print (type styles, margins,
// pitches and the like): the number of parameter bytes of each.
// clang-format off
constexpr struct { char command; int parameters; } kSkippedCommands[] = {
  {'E', 0}, {'F', 0}, {'G', 0}, {'H', 0}, {'4', 0}, {'5', 0}, {'M', 0}, {'P', 0}, {'g', 0}, {'8', 0},
  {'9', 0}, {'<', 0}, {'O', 0}, {'T', 0}, {'7', 0}, {'6', 0}, {'#', 0}, {'=', 0}, {'>', 0},
  {'-', 1}, {'W', 1}, {'x', 1}, {'l', 1}, {'Q', 1}, {'!', 1}, {'S', 1}, {'U', 1}, {'w', 1}, {'p', 1},
  {'k', 1}, {'N', 1}, {'R', 1}, {'t', 1}, {'j', 1}, {'a', 1}, {'I', 1}, {'s', 1}, {'C', 1}, {'i', 1},
};
// clang-format on

int SkippedParameters(std::uint8_t command) {
  for (const auto& entry : kSkippedCommands) {
    if (entry.command == static_cast<char>(command)) return entry.parameters;
  }
  return -1;
}

}  // namespace

void DotMatrixPrinter::Put(std::uint8_t byte) {
  switch (state_) {
    case State::Escape:
      Command(byte);
      return;
    case State::Parameters:
      parameters_.push_back(byte);
      if (parameters_.size() == parametersWanted_) RunCommand();
      return;
    case State::Image:
      ImageByte(byte);
      return;
    case State::Ready:
      break;
  }
  switch (byte) {
    case kEsc:
      state_ = State::Escape;
      break;
    case 0x0D:  // carriage return
      PrintLine();
      x720_ = 0;
      break;
    case 0x0A:  // line feed (with a return, as ESC/P printers do)
      PrintLine();
      x720_ = 0;
      Advance(lineSpacing216_);
      break;
    case 0x0C:
      FormFeed();
      break;
    case 0x18:  // CAN: the line buffer is emptied
      ClearLine();
      break;
    case 0x08:
      x720_ = std::max(0, x720_ - kCharacterUnits);
      break;
    case 0x09:  // the next tab stop; the head stops at the right margin
      x720_ = std::min(kLineUnits, (x720_ / kTabUnits + 1) * kTabUnits);
      break;
    default:
      if (byte >= 0x20 && byte < 0x7F) PrintCharacter(byte);
      break;  // other control codes (pitch, double width) change nothing on this paper
  }
}

void DotMatrixPrinter::Command(std::uint8_t command) {
  command_ = command;
  parameters_.clear();
  state_ = State::Ready;
  switch (command) {
    case '@':  // initialise
      ClearLine();
      lineSpacing216_ = 36;
      x720_ = 0;
      return;
    case '0':
      lineSpacing216_ = 27;  // 1/8 inch
      return;
    case '1':
      lineSpacing216_ = 21;  // 7/72 inch
      return;
    case '2':
      lineSpacing216_ = 36;  // 1/6 inch
      return;
    case 0x18:  // ESC CAN, as CAN
      ClearLine();
      return;
    case '3':
    case 'A':
    case 'J':
      parametersWanted_ = 1;
      break;
    case 'K':
    case 'L':
    case 'Y':
    case 'Z':
    case '$':
    case '\\':
      parametersWanted_ = 2;
      break;
    case '*':
    case '^':
      parametersWanted_ = 3;
      break;
    default: {
      ++skipped_;
      const int wanted = SkippedParameters(command);
      if (wanted <= 0) return;  // unknown: only ESC and the command byte are skipped
      command_ = 0;             // take the parameters, do nothing with them
      parametersWanted_ = static_cast<std::size_t>(wanted);
      break;
    }
  }
  state_ = State::Parameters;
}

void DotMatrixPrinter::RunCommand() {
  state_ = State::Ready;
  const auto p = [this](std::size_t i) { return static_cast<int>(parameters_[i]); };
  switch (command_) {
    case '3':
      lineSpacing216_ = p(0);
      break;
    case 'A':
      lineSpacing216_ = std::int64_t{3} * p(0);
      break;
    case 'J':
      PrintLine();
      Advance(p(0));
      break;
    case 'K':
      StartImage(60, p(0) + 256 * p(1), 1);
      break;
    case 'L':
    case 'Y':
      StartImage(120, p(0) + 256 * p(1), 1);
      break;
    case 'Z':
      StartImage(240, p(0) + 256 * p(1), 1);
      break;
    case '$':  // absolute position in 1/60 inch (at most 65535/60 inch: no overflow before the clamp)
      x720_ = std::min(kLineUnits, (p(0) + 256 * p(1)) * (kUnitsPerInch / 60));
      break;
    case '\\':  // relative position in 1/120 inch, within the print line
      x720_ = std::clamp(x720_ + static_cast<std::int16_t>(p(0) + 256 * p(1)) * (kUnitsPerInch / 120), 0,
                         kLineUnits);
      break;
    case '*': {
      constexpr int kDensities[] = {60, 120, 120, 240, 80, 72, 90};
      const int mode = p(0);
      const int columns = p(1) + 256 * p(2);
      if (mode >= 0 && mode < 7) {
        StartImage(kDensities[mode], columns, 1);
      } else {
        ++skipped_;  // a 24-pin mode: its columns are taken and not printed
        StartImage(0, columns, mode >= 32 ? 3 : 1);
      }
      break;
    }
    case '^':  // nine-pin graphics: two bytes a column, the ninth pin in bit 7 of the second
      StartImage(p(0) == 0 ? 60 : 120, p(1) + 256 * p(2), 2);
      break;
    default:
      break;
  }
}

void DotMatrixPrinter::StartImage(int densityDpi, int columns, int bytesPerColumn) {
  imageStep720_ = densityDpi > 0 ? kUnitsPerInch / densityDpi : 0;
  bytesPerColumn_ = bytesPerColumn;
  columnByte_ = 0;
  imageBytesLeft_ = static_cast<long>(columns) * bytesPerColumn;
  state_ = imageBytesLeft_ > 0 ? State::Image : State::Ready;
}

void DotMatrixPrinter::ImageByte(std::uint8_t byte) {
  if (imageStep720_ > 0) {
    if (columnByte_ == 0) {
      for (int pin = 0; pin < 8; ++pin) {
        if ((byte & (0x80U >> pin)) != 0) Mark(x720_, pin);
      }
    } else if (bytesPerColumn_ == 2 && (byte & 0x80U) != 0) {
      Mark(x720_, 8);
    }
  }
  if (++columnByte_ == bytesPerColumn_) {
    columnByte_ = 0;
    // Columns beyond the right margin are taken and not printed: the head stays there.
    x720_ = std::min(kLineUnits, x720_ + imageStep720_);
  }
  if (--imageBytesLeft_ == 0) state_ = State::Ready;
}

void DotMatrixPrinter::PrintCharacter(std::uint8_t code) {
  if (x720_ + kCharacterUnits > kLineUnits) {  // the line is full: the printer starts the next one
    PrintLine();
    x720_ = 0;
    Advance(lineSpacing216_);
  }
  const std::uint8_t* glyph = Glyph8x8(code);
  for (int row = 0; row < 8; ++row) {
    for (int column = 0; column < 8; ++column) {
      if ((glyph[row] & (0x80U >> column)) != 0) Mark(x720_ + column * (kUnitsPerInch / 120), row);
    }
  }
  x720_ += kCharacterUnits;
}

void DotMatrixPrinter::Mark(std::int32_t x720, int pin) {
  if (x720 < 0 || x720 >= kLineUnits) return;  // off the print line
  line_[static_cast<std::size_t>(pin)][static_cast<std::size_t>(x720 / 64)] |= std::uint64_t{1}
                                                                               << (x720 % 64);
  lineHasDots_ = true;
}

void DotMatrixPrinter::ClearLine() {
  if (!lineHasDots_) return;
  for (PrintedPage::Row& row : line_) row.fill(0);
  lineHasDots_ = false;
}

void DotMatrixPrinter::PrintLine() {
  if (!lineHasDots_) return;
  for (std::size_t pin = 0; pin < line_.size(); ++pin) {
    const std::int64_t y = y216_ + static_cast<std::int64_t>(pin) * kPinPitch216;
    const std::int64_t page = y / kPageUnits216;
    const PrintedPage::Row& row = line_[pin];
    if (std::all_of(row.begin(), row.end(), [](std::uint64_t w) { return w == 0; })) continue;
    if (page >= static_cast<std::int64_t>(kMaxPagesPerJob)) {
      pagesNotPrinted_ = std::max(pagesNotPrinted_, page + 1 - static_cast<std::int64_t>(kMaxPagesPerJob));
      continue;
    }
    if (pages_.size() <= static_cast<std::size_t>(page)) pages_.resize(static_cast<std::size_t>(page) + 1);
    PrintedPage& sheet = pages_[static_cast<std::size_t>(page)];
    const auto y216 = static_cast<std::int32_t>(y % kPageUnits216);
    for (std::size_t w = 0; w < row.size(); ++w) {
      for (std::uint64_t bits = row[w]; bits != 0; bits &= bits - 1) {
        sheet.Mark(static_cast<std::int32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))),
                   y216);
      }
    }
  }
  ClearLine();
}

void DotMatrixPrinter::Advance(std::int64_t units216) {
  // Paper far beyond the last sheet a job prints is not followed further (no overflow however long
  // the stream): the head waits one sheet past it.
  constexpr std::int64_t kEndOfPaper216 = static_cast<std::int64_t>(kMaxPagesPerJob + 1) * kPageUnits216;
  if (y216_ < kEndOfPaper216 * 1024) y216_ += units216;
}

void DotMatrixPrinter::FormFeed() {
  PrintLine();
  x720_ = 0;
  constexpr std::int64_t kFarPage = static_cast<std::int64_t>(kMaxPagesPerJob) * 1024;
  if (y216_ / kPageUnits216 < kFarPage) y216_ = (y216_ / kPageUnits216 + 1) * kPageUnits216 + kTopOfForm216;
}

void PrintedPage::Mark(std::int32_t x720, std::int32_t y216) {
  if (x720 < 0 || x720 >= kColumns || y216 < 0 || y216 >= kRows) return;
  std::uint64_t& word = rows_[y216][static_cast<std::size_t>(x720 / 64)];
  const std::uint64_t bit = std::uint64_t{1} << (x720 % 64);
  if ((word & bit) != 0) return;
  word |= bit;
  ++dotCount_;
}

std::vector<PrintedDot> PrintedPage::Dots() const {
  std::vector<PrintedDot> dots;
  dots.reserve(dotCount_);
  ForEachDot([&dots](std::int32_t x720, std::int32_t y216) { dots.push_back(PrintedDot{x720, y216}); });
  return dots;
}

void DotMatrixPrinter::End() {
  // A bit image cut off has put its columns into the line already; a half-received command is dropped.
  state_ = State::Ready;
  PrintLine();
}

namespace {

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

bool IsPdfPath(const std::string& path) {
  return path.size() > 4 && EndsWithNoCase(path, ".pdf");
}

bool IsPagePrinterPath(const std::string& path) {
  return path.size() > 4 && (EndsWithNoCase(path, ".pdf") || EndsWithNoCase(path, ".png"));
}

namespace {

// Writes the pages the printer has finished; the message for the user (empty when all went well).
std::string WritePages(const DotMatrixPrinter& printer, const std::string& path, bool& wrote) {
  wrote = false;
  if (printer.Pages().empty()) return {};
  const bool ok =
      IsPdfPath(path) ? WritePagesPdf(printer.Pages(), path) : !WritePagesPng(printer.Pages(), path).empty();
  if (!ok) return "cannot write the printed pages to " + path;
  wrote = true;
  return {};
}

}  // namespace

std::string RenderPages(DotMatrixPrinter& printer, const std::string& path, bool& wrote) {
  printer.End();
  std::string failure = WritePages(printer, path, wrote);
  if (!failure.empty()) return failure;
  return PrinterWarning(printer);
}

std::string PrinterWarning(const DotMatrixPrinter& printer) {
  std::string warning;
  if (printer.SkippedEscapes() > 0) {
    warning = "the printer skipped " + std::to_string(printer.SkippedEscapes()) +
              " escape sequence(s) it does not print";
  }
  if (printer.PagesNotPrinted() > 0) {
    if (!warning.empty()) warning += "; ";
    warning += "the printer stops after " + std::to_string(kMaxPagesPerJob) +
               " pages: " + std::to_string(printer.PagesNotPrinted()) + " more page(s) were not printed";
  }
  return warning;
}

PagePrinterPort::PagePrinterPort(std::string path, std::string program, Note note)
    : path_(std::move(path)), program_(std::move(program)), note_(std::move(note)) {}

PagePrinterPort::~PagePrinterPort() {
  Close();
}

bool PagePrinterPort::Close() {
  if (closed_) return !writeFailed_;
  closed_ = true;
  printer_.End();
  if (unwritten_ || writeFailed_) WriteOut();  // a write that failed is tried once more at the end
  const std::string warning = PrinterWarning(printer_);
  if (!warning.empty()) std::fprintf(stderr, "%s\n", OneLine(program_ + ": " + warning).c_str());
  return !writeFailed_;
}

void PagePrinterPort::WriteOut() {
  unwritten_ = false;
  const std::vector<PrintedPage>& pages = printer_.Pages();
  if (pages.empty()) return;
  // The pages that changed since they were last written: a PDF is one file and is written whole,
  // PNG pages each once more only when they got new dots.
  std::size_t first = pages.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i < writtenRevisions_.size() && writtenRevisions_[i] == pages[i].Revision()) continue;
    first = std::min(first, i);
    last = i;
  }
  if (first == pages.size()) return;
  bool ok = true;
  if (IsPdfPath(path_)) {
    ok = WritePagesPdf(pages, path_);
  } else {
    for (std::size_t i = first; ok && i <= last; ++i) {
      if (i < writtenRevisions_.size() && writtenRevisions_[i] == pages[i].Revision()) continue;
      ok = WritePagePng(pages[i], PagePngName(path_, i));
    }
  }
  writeFailed_ = !ok;
  if (!ok) {
    const std::string line = OneLine(program_ + ": cannot write the printed pages to " + path_);
    std::fprintf(stderr, "%s\n", line.c_str());
    if (note_) note_("cannot write the printed pages to " + path_);
    writtenRevisions_.clear();  // written again, whole, at the next chance
    return;
  }
  writtenRevisions_.resize(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) writtenRevisions_[i] = pages[i].Revision();
  if (note_) {
    note_(first == last ? "printed page " + std::to_string(last + 1)
                        : "printed pages " + std::to_string(first + 1) + "-" + std::to_string(last + 1));
  }
}

void PagePrinterPort::Idle() {
  if (unwritten_ && printer_.AtRest()) WriteOut();
}

void PagePrinterPort::PollAt(std::chrono::steady_clock::time_point now) {
  if (!unwritten_) return;
  if (bytesSincePoll_) {
    bytesSincePoll_ = false;
    quietSince_ = now;
    return;
  }
  if (now - quietSince_ >= kQuietBeforePrinting && printer_.AtRest()) WriteOut();
}

std::uint8_t PagePrinterPort::Initialise() {
  return Status();
}

std::uint8_t PagePrinterPort::Status() {
  return 0x90;  // not busy, selected
}

void PagePrinterPort::Send(std::uint8_t byte) {
  printer_.Put(byte);
  unwritten_ = true;
  bytesSincePoll_ = true;
}

}  // namespace emc::platform
