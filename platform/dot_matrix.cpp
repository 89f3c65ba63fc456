#include "platform/dot_matrix.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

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
      line_.clear();
      break;
    case 0x08:
      x720_ = std::max(0, x720_ - kCharacterUnits);
      break;
    case 0x09:
      x720_ = (x720_ / kTabUnits + 1) * kTabUnits;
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
      line_.clear();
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
      line_.clear();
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
    case '$':  // absolute position in 1/60 inch
      x720_ = (p(0) + 256 * p(1)) * (kUnitsPerInch / 60);
      break;
    case '\\':  // relative position in 1/120 inch
      x720_ = std::max(0, x720_ + static_cast<std::int16_t>(p(0) + 256 * p(1)) * (kUnitsPerInch / 120));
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
    x720_ += imageStep720_;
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
  line_.push_back(PrintedDot{x720, pin});
}

void DotMatrixPrinter::PrintLine() {
  for (const PrintedDot& dot : line_) {
    const std::int64_t y = y216_ + dot.y216 * kPinPitch216;
    const auto page = static_cast<std::size_t>(y / kPageUnits216);
    if (pages_.size() <= page) pages_.resize(page + 1);
    pages_[page].dots.push_back(PrintedDot{dot.x720, static_cast<std::int32_t>(y % kPageUnits216)});
  }
  line_.clear();
}

void DotMatrixPrinter::Advance(std::int64_t units216) {
  y216_ += units216;
}

void DotMatrixPrinter::FormFeed() {
  PrintLine();
  x720_ = 0;
  y216_ = (y216_ / kPageUnits216 + 1) * kPageUnits216 + kTopOfForm216;
}

void DotMatrixPrinter::End() {
  // A bit image cut off has put its columns into the line already; a half-received command is dropped.
  state_ = State::Ready;
  PrintLine();
}

bool IsPagePrinterPath(const std::string& path) {
  const std::string_view p(path);
  return p.size() > 4 && (p.ends_with(".pdf") || p.ends_with(".png"));
}

namespace {

// Writes the pages the printer has finished; the message for the user (empty when all went well).
std::string WritePages(const DotMatrixPrinter& printer, const std::string& path, bool& wrote) {
  wrote = false;
  if (printer.Pages().empty()) return {};
  const bool ok = std::string_view(path).ends_with(".pdf") ? WritePagesPdf(printer.Pages(), path)
                                                           : !WritePagesPng(printer.Pages(), path).empty();
  if (!ok) return "cannot write the printed pages to " + path;
  wrote = true;
  return {};
}

}  // namespace

std::string RenderPages(DotMatrixPrinter& printer, const std::string& path, bool& wrote) {
  printer.End();
  std::string failure = WritePages(printer, path, wrote);
  if (!failure.empty()) return failure;
  if (printer.SkippedEscapes() > 0) {
    return "the printer skipped " + std::to_string(printer.SkippedEscapes()) +
           " escape sequence(s) it does not print";
  }
  return {};
}

PagePrinterPort::PagePrinterPort(std::string path, std::string program)
    : path_(std::move(path)), program_(std::move(program)) {}

PagePrinterPort::~PagePrinterPort() {
  if (!unwritten_ && printer_.SkippedEscapes() == 0) return;
  bool wrote = false;
  const std::string message = RenderPages(printer_, path_, wrote);
  if (!message.empty()) std::fprintf(stderr, "%s: %s\n", program_.c_str(), message.c_str());
}

void PagePrinterPort::Idle() {
  if (!unwritten_ || !printer_.AtRest()) return;
  bool wrote = false;
  const std::string failure = WritePages(printer_, path_, wrote);
  unwritten_ = false;
  if (!failure.empty()) std::fprintf(stderr, "%s: %s\n", program_.c_str(), failure.c_str());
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
}

}  // namespace emc::platform
