#include "platform/printer.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "platform/display.h"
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
  if (file_ != nullptr) std::fclose(file_);
}

bool FilePrinterPort::Open() {
  if (file_ != nullptr) return true;
  file_ = std::fopen(path_.c_str(), "ab");
  failed_ = file_ == nullptr;
  return !failed_;
}

std::uint8_t FilePrinterPort::Initialise() {
  failed_ = false;
  Open();
  return Status();
}

std::uint8_t FilePrinterPort::Status() {
  // Never busy: a printer that cannot take bytes reports an error instead of making the caller wait.
  return failed_ ? static_cast<std::uint8_t>(kNotBusy | kIoError)
                 : static_cast<std::uint8_t>(kNotBusy | kSelected);
}

void FilePrinterPort::Send(std::uint8_t byte) {
  if (!Open()) return;
  if (std::fputc(byte, file_) == EOF) failed_ = true;
}

void FilePrinterPort::Flush() {
  if (file_ != nullptr && std::fflush(file_) != 0) failed_ = true;
}

PrintScreenService::PrintScreenService(std::string folder) : folder_(std::move(folder)) {}

std::string PrintScreenService::PrintScreen(const Display& display) {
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
    return WritePng(path.string(), picture, picture.width, height) ? path.string() : std::string();
  }
  return {};
}

}  // namespace emc::platform
