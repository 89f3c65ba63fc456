// The printer port on a FIFO: never waited on in the open, busy without a reader, and a reader that has
// gone away is an I/O error, never the end of the program; the print-screen service's notes.
#include "platform/printer.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/display.h"

namespace emc::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kNotBusy = 0x80;
constexpr std::uint8_t kSelected = 0x10;
constexpr std::uint8_t kIoError = 0x08;

fs::path Fifo() {
  static std::atomic<int> counter{0};
  const fs::path folder = fs::temp_directory_path() /
                          ("emcsim-printer-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path fifo = folder / "lpt1";
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  return fifo;
}

TEST(FilePrinterPort, AFifoWithoutReaderIsBusyNotAHang) {
  const fs::path fifo = Fifo();
  FilePrinterPort printer(fifo.string());
  std::future<std::uint8_t> status = std::async(std::launch::async, [&] { return printer.Initialise(); });
  if (status.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Release the open that is waiting for a reader, so the test can end.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    status.wait();
    ::close(reader);
    FAIL() << "the open of the printer waited for a reader";
  }
  const std::uint8_t initial = status.get();
  EXPECT_EQ(initial & (kNotBusy | kSelected | kIoError), kSelected);  // selected, busy
  EXPECT_EQ(printer.Status() & kNotBusy, 0);
  // A reader that comes within the caller's time limit gets the bytes.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(printer.Status() & (kNotBusy | kIoError), kNotBusy);
  printer.Send('A');
  char byte = 0;
  EXPECT_EQ(::read(reader, &byte, 1), 1);
  EXPECT_EQ(byte, 'A');
  ::close(reader);
  fs::remove_all(fifo.parent_path());
}

TEST(FilePrinterPort, AReaderThatGoesAwayIsAnIoErrorNotSigpipe) {
  const fs::path fifo = Fifo();
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  FilePrinterPort printer(fifo.string());
  EXPECT_EQ(printer.Initialise() & (kNotBusy | kSelected | kIoError), kNotBusy | kSelected);
  printer.Send('A');
  ::close(reader);
  // Without a reader a write raises SIGPIPE, whose default action ends the process.
  printer.Send('B');
  EXPECT_NE(printer.Status() & kIoError, 0);
  fs::remove_all(fifo.parent_path());
}

}  // namespace
TEST(PrintScreenService, EachPrintScreenIsNotedWithItsFile) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("emcsim-printscreen-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::vector<std::string> notes;
  PrintScreenService service(folder.string(), [&notes](const std::string& note) { notes.push_back(note); });
  Display display;
  const std::string path = service.PrintScreen(display);
  EXPECT_EQ(path, (folder / "screen-001.png").string());
  EXPECT_EQ(notes, std::vector<std::string>{"printed " + path});
  std::filesystem::remove_all(folder);
}

}  // namespace emc::platform
