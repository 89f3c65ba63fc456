#include "platform/printer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/display.h"
#include "platform/errors.h"
#include "platform/png.h"

namespace emc::platform {
namespace {

// Status bits of the PC printer service.
constexpr std::uint8_t kNotBusy = 0x80;
constexpr std::uint8_t kSelected = 0x10;
constexpr std::uint8_t kIoError = 0x08;

}  // namespace

FilePrinterPort::FilePrinterPort(std::string path) : path_(std::move(path)) {}

FilePrinterPort::~FilePrinterPort() {
  if (fd_ >= 0) ::close(fd_);
}

bool FilePrinterPort::Open() {
  if (fd_ >= 0) return true;
  // O_NONBLOCK: the open of a FIFO without a reader fails (ENXIO) at once instead of waiting for one,
  // and a full pipe shows as busy instead of stopping the program in a write.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  waitingForReader_ = fd_ < 0 && errno == ENXIO;
  failed_ = fd_ < 0 && !waitingForReader_;
  return fd_ >= 0;
}

std::uint8_t FilePrinterPort::Initialise() {
  failed_ = false;
  Open();
  return Status();
}

std::uint8_t FilePrinterPort::Status() {
  if (failed_) return static_cast<std::uint8_t>(kNotBusy | kIoError);
  if (fd_ < 0 && waitingForReader_) Open();
  if (fd_ < 0) {
    return failed_ ? static_cast<std::uint8_t>(kNotBusy | kIoError) : static_cast<std::uint8_t>(kSelected);
  }
  pollfd ready{fd_, POLLOUT, 0};
  if (::poll(&ready, 1, 0) < 0) return static_cast<std::uint8_t>(kSelected);
  if ((ready.revents & (POLLERR | POLLHUP)) != 0) {
    failed_ = true;
    return static_cast<std::uint8_t>(kNotBusy | kIoError);
  }
  return (ready.revents & POLLOUT) != 0 ? static_cast<std::uint8_t>(kNotBusy | kSelected)
                                        : static_cast<std::uint8_t>(kSelected);
}

void FilePrinterPort::Send(std::uint8_t byte) {
  if (!Open()) return;
  // A write into a pipe without a reader raises SIGPIPE, which would end the program: it is blocked
  // around the write, and one it raised is taken before the mask is restored, so EPIPE is an I/O error.
  sigset_t pipe;
  sigset_t previous;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &previous);
  ssize_t written = 0;
  do {
    written = ::write(fd_, &byte, 1);
  } while (written < 0 && errno == EINTR);
  const int error = errno;
  if (written < 0 && error == EPIPE) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (written != 1) failed_ = true;
}

void FilePrinterPort::Flush() {}

PrintScreenService::PrintScreenService(std::string folder, std::function<void(const std::string&)> note,
                                       std::string program)
    : folder_(std::move(folder)), note_(std::move(note)), program_(std::move(program)) {}

std::string PrintScreenService::PrintScreen(const Display& display) {
  std::string path = WriteScreen(display);
  if (path.empty()) {
    failed_ = true;
    if (!program_.empty()) {
      std::fprintf(stderr, "%s\n",
                   OneLine(program_ + ": cannot write a print screen into " + folder_).c_str());
    }
  }
  return path;
}

std::string PrintScreenService::WriteScreen(const Display& display) {
  namespace fs = std::filesystem;
  const Picture& picture = display.Frame();
  std::error_code ignored;
  fs::create_directories(fs::path(folder_), ignored);
  for (int n = 1; n <= 999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "screen-%03d.png", n);
    const fs::path path = fs::path(folder_) / name;
    std::error_code ec;
    if (fs::exists(path, ec)) continue;
    // Shown as a monitor would: the picture stretched to a 4:3 frame.
    const int height = picture.width * 3 / 4;
    if (!WritePng(path.string(), picture, picture.width, height)) return {};
    if (note_) note_("printed " + path.string());
    return path.string();
  }
  return {};
}

}  // namespace emc::platform
