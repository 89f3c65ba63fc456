// The first parallel port and the system print-screen service of the emulated PC.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

namespace emc::platform {

class Display;

// The printer on the first parallel port (PC BIOS printer service: initialise, status, send).
class PrinterPort {
 public:
  virtual ~PrinterPort() = default;
  // Initialises the port; returns the status byte (bit 4 = selected, bit 7 = not busy,
  // bit 3 = I/O error).
  virtual std::uint8_t Initialise() = 0;
  // Reads the status byte.
  virtual std::uint8_t Status() = 0;
  // Sends one byte (the caller has seen "not busy").
  virtual void Send(std::uint8_t byte) = 0;
  // Marks the end of a burst (a printed band): the sink flushes.
  virtual void Flush() = 0;
  // The machine waits for a key: a printer that renders pages may put what it has on paper now.
  virtual void Idle() {}
  // Called often while the program runs (a few times a second at least): a printer that renders
  // pages puts them on paper once the port has been quiet for a while.
  virtual void Poll() {}
  // The program has ended: a printer that renders pages puts the rest on paper. False when a printed
  // page is not on paper in the end (its failure was told in one line).
  virtual bool Close() { return true; }
};

// A printer that appends every byte to a file (setting EMCSIM_PRINTER). A regular file is never busy.
// When the file cannot be opened the status reports an I/O error and not selected, and bytes are
// dropped. A FIFO (or a device) is never waited on: without a reader it reports busy, and the open is
// tried again at every status read, so the caller's busy time limit decides; while it cannot take a
// byte it is busy; a reader that has gone is an I/O error (never a SIGPIPE).
class FilePrinterPort final : public PrinterPort {
 public:
  explicit FilePrinterPort(std::string path);
  ~FilePrinterPort() override;
  std::uint8_t Initialise() override;
  std::uint8_t Status() override;
  void Send(std::uint8_t byte) override;
  void Flush() override;
  const std::string& Path() const { return path_; }

 private:
  bool Open();
  std::string path_;
  int fd_ = -1;
  bool failed_ = false;
  bool waitingForReader_ = false;  // a FIFO that had no reader at the last open
};

// The system print-screen service: writes the screen as it is (text or graphics, with the mode's
// palette, shown 4:3) as a PNG named screen-NNN.png, the next free number, into a folder (setting
// EMCSIM_PRINTSCREEN_DIR). Returns the path written, or an empty string when it could not be written.
// `note` hears "printed screen-001.png" (the path) after each print screen; with a `program` name a
// print screen that could not be written is told on stderr in one line with that name in front.
class PrintScreenService {
 public:
  explicit PrintScreenService(std::string folder, std::function<void(const std::string&)> note = {},
                              std::string program = {});
  std::string PrintScreen(const Display& display);
  // Whether a print screen could not be written.
  bool Failed() const { return failed_; }

 private:
  std::string WriteScreen(const Display& display);

  std::string folder_;
  std::function<void(const std::string&)> note_;
  std::string program_;
  bool failed_ = false;
};

}  // namespace emc::platform
