#include "bulk/hard_copy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

#include "common/print_screen.h"
#include "core/rounding.h"

namespace emc::bulk {
namespace {

// Status bits of the PC printer service (INT 17h).
constexpr std::uint8_t kNotBusy = 0x80;
constexpr std::uint8_t kSelected = 0x10;
constexpr std::uint8_t kIoError = 0x08;

constexpr int kBandColumns = 960;  // ESC "L" 192 3: 192 + 3 * 256 columns
constexpr int kBandRows = 8;       // one pin per screen row

constexpr std::initializer_list<std::uint8_t> kLineSpacing8Dots = {0x1B, 0x33, 0x18};     // 24/216 inch
constexpr std::initializer_list<std::uint8_t> kLineSpacing6PerInch = {0x1B, 0x33, 0x24};  // 36/216 inch
constexpr std::initializer_list<std::uint8_t> kBandHeader = {0x1B, 0x4C, 0xC0, 0x03};
constexpr std::initializer_list<std::uint8_t> kLineEnd = {0x0D, 0x0A};
constexpr std::initializer_list<std::uint8_t> kAbort = {0x1B, 0x18, 0x1B, 0x33, 0x24, 0x0D, 0x0A};

// A printer that stays busy this long is taken as off line, so a dead printer cannot stop the program.
constexpr int kBusyLimitSeconds = 20;
// Status reads between two one-second pauses of the busy wait; a port read takes about a microsecond.
constexpr int kBusyPollsPerPause = 10000;

class Sender {
 public:
  explicit Sender(platform::Machine& machine) : machine_(machine) {}

  // Sends bytes one by one, each after the printer has shown "not busy". False once the printer has
  // failed (busy for too long, or an I/O error); nothing more is sent then.
  template <class Bytes>
  bool Send(const Bytes& bytes) {
    for (const std::uint8_t byte : bytes) {
      if (!WaitNotBusy()) return false;
      machine_.printer.Send(byte);
    }
    return true;
  }

  bool Flush() {
    if (failed_) return false;
    machine_.printer.Flush();
    failed_ = (machine_.printer.Status() & kIoError) != 0;
    return !failed_;
  }

 private:
  bool WaitNotBusy() {
    if (failed_) return false;
    for (int second = 0;; ++second) {
      for (int poll = 0; poll < kBusyPollsPerPause; ++poll) {
        const std::uint8_t status = machine_.printer.Status();
        if ((status & kIoError) != 0) break;
        if ((status & kNotBusy) != 0) return true;
      }
      if ((machine_.printer.Status() & kIoError) != 0 || second >= kBusyLimitSeconds) break;
      machine_.clock.Pause(1);
    }
    failed_ = true;
    return false;
  }

  platform::Machine& machine_;
  bool failed_ = false;
};

void ReportNotReady(platform::Machine& machine) {
  common::ShowPrinterMessage(machine, "PRINTER NOT READY");
}

}  // namespace

void HardCopy(platform::Machine& machine, const common::DisplayProfile& profile) {
  const std::uint8_t status = machine.printer.Initialise();
  if ((status & kIoError) != 0 || (status & kSelected) == 0) {
    ReportNotReady(machine);
    return;
  }
  Sender printer(machine);
  if (!printer.Send(kLineSpacing8Dots)) {
    ReportNotReady(machine);
    return;
  }

  const int lastColumn = std::min<int>(profile.maxX, kBandColumns - 1);
  const int lastRow = profile.maxY;
  const std::int32_t bandCount = core::RoundToInt32((lastRow + 1) / static_cast<double>(kBandRows));
  std::array<std::uint8_t, kBandColumns> bandBytes{};
  for (std::int32_t band = 0; band < bandCount; ++band) {
    bandBytes.fill(0);
    if (machine.keyboard.KeyWaiting()) {
      machine.keyboard.ReadKey();
      if (!printer.Send(kAbort) || !printer.Flush()) ReportNotReady(machine);
      return;
    }
    const int top = band * kBandRows;
    for (int column = 0; column <= lastColumn; ++column) {
      for (int k = 0; k < kBandRows && top + k <= lastRow; ++k) {
        if (machine.display.ReadPixel(column, top + k) != 0) {
          bandBytes[column] |= static_cast<std::uint8_t>(0x80U >> k);
        }
      }
    }
    if (!printer.Send(kBandHeader) || !printer.Send(bandBytes) || !printer.Send(kLineEnd) ||
        !printer.Flush()) {
      ReportNotReady(machine);
      return;
    }
  }
  // A complete copy also puts the printer back at one-sixth-inch line spacing, as an aborted one does,
  // so that whatever is printed next (a listing, a letter) is not set eight dots apart.
  if (!printer.Send(kLineSpacing6PerInch) || !printer.Flush()) ReportNotReady(machine);
}

void PrintScreen(platform::Machine& machine, const common::DisplayProfile& profile) {
  common::PrintScreen(machine, [&machine, &profile] { HardCopy(machine, profile); });
}

}  // namespace emc::bulk
