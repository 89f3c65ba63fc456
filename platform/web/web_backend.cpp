// The web backend: presents the emulated screen on the page's <canvas> and feeds it the page's keys.
//
// The program runs on the browser's main thread and stays sequential: at its keyboard tests this
// backend presents the picture when a frame is due (at most 60 a second) and, at least once a frame,
// suspends the program through Asyncify (emcsim_yield) so that the browser can paint, run its timers
// and deliver key events. A program blocked on the keyboard sleeps until a key arrives or the next
// frame is due (the cursor blinks). Every sleep of the program (std::this_thread::sleep_for, the
// real-time pauses of the clock) suspends it the same way instead of spinning.
//
// Files the program writes for the user become downloads once they have stopped changing: whatever
// lands in the print-screen or capture folder, and each burst of bytes sent to the printer.
// The page script (page.js) owns the canvas, the key listener and window.emcsim; emcsim_library.js
// is the bridge between the two.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <emscripten.h>
#include <sys/stat.h>

#include "platform/backend.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/snapshot.h"
#include "platform/window.h"

// The bridge to the page (emcsim_library.js).
extern "C" {
// Shows `width` x `height` RGBA pixels on the canvas.
void emcsim_present(const std::uint8_t* rgba, int width, int height);
// The next key the page has taken (codes as in keyboard.h), or -1.
int emcsim_take_key();
// Suspends the program for about `timeoutMs` (0: just long enough for the browser to run its
// pending work); with `wakeOnKey`, a key press resumes it earlier.
void emcsim_yield(double timeoutMs, int wakeOnKey);
// Hands `size` bytes to the browser as a download named `name`.
void emcsim_download(const char* name, const std::uint8_t* bytes, int size);
// Tells the page that the machine is on (the program starts) and when it is off again: `ended` 1
// when the program ended (by itself, F10 or its script), 0 when it failed (a line on stderr follows).
void emcsim_machine_on();
void emcsim_machine_off(int ended);
// Shows the machine's title ("bulksim — speed 1") on the page.
void emcsim_set_title(const char* title);
// Puts the canvas on the whole screen, or back.
void emcsim_toggle_full_screen();
}

namespace emc::platform::web {
namespace {

constexpr double kFrameMs = 1000.0 / 60.0;
// The longest the program runs between two yields to the browser.
constexpr double kSliceMs = 12.0;
constexpr double kBlinkHalfPeriodMs = 267.0;
constexpr double kOutboxScanMs = 250.0;
// How long a file must stay unchanged before it is handed over: a print screen is written in one go,
// a hard copy arrives band by band.
constexpr double kFileQuietMs = 400.0;
constexpr double kPrinterQuietMs = 1000.0;

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// Finished files of the program, handed to the browser as downloads.
class Outbox {
 public:
  // `folders`: every file that appears or changes in them is downloaded under its own name.
  // `printerPath`: the printer's byte file; each burst of new bytes is downloaded as its own file.
  Outbox(std::vector<std::string> folders, std::string printerPath)
      : folders_(std::move(folders)), printerPath_(std::move(printerPath)) {}

  // Hands over what has settled by `nowMs`; `final` hands over every change at once (the machine is
  // switched off).
  void Scan(double nowMs, bool final = false) {
    const double fileQuietMs = final ? -1 : kFileQuietMs;
    const double printerQuietMs = final ? -1 : kPrinterQuietMs;
    namespace fs = std::filesystem;
    for (const std::string& folder : folders_) {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        // Hidden names are files still being written (a temporary file renamed when complete).
        if (!it->is_regular_file(ec) || name.empty() || name.front() == '.') continue;
        Watched& file = files_[path.string()];
        if (!SettledChange(file, path, nowMs, fileQuietMs)) continue;
        if (Download(path, name, 0, file.state->size)) file.handed = *file.state;
      }
    }
    if (printerPath_.empty()) return;
    const fs::path path(printerPath_);
    if (!SettledChange(printer_, path, nowMs, printerQuietMs)) return;
    // Only the bytes that came since the last burst; a file made anew starts from its beginning.
    const std::uintmax_t from = printer_.state->size < printer_.handed.size ? 0 : printer_.handed.size;
    if (printer_.state->size == from || Download(path, PrinterDownloadName(path), from, printer_.state->size))
      printer_.handed = *printer_.state;
  }

 private:
  struct FileState {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};
    bool operator==(const FileState&) const = default;
  };
  struct Watched {
    std::optional<FileState> state;  // at the last scan
    double changedMs = 0;            // when it was last seen to change
    FileState handed;                // when it was last handed over
  };

  // Whether the file has changed since it was last handed over and has then stayed unchanged for
  // `quietMs`.
  static bool SettledChange(Watched& file, const std::filesystem::path& path, double nowMs, double quietMs) {
    std::error_code sizeError;
    std::error_code timeError;
    const FileState now{std::filesystem::file_size(path, sizeError),
                        std::filesystem::last_write_time(path, timeError)};
    if (sizeError || timeError) return false;
    if (file.state != now) {
      file.state = now;
      file.changedMs = nowMs;
      if (quietMs >= 0) return false;
    }
    return nowMs - file.changedMs >= quietMs && now != file.handed;
  }

  static bool Download(const std::filesystem::path& path, const std::string& name, std::uintmax_t from,
                       std::uintmax_t to) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(static_cast<std::streamoff>(from));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(to - from));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) return false;
    emcsim_download(name.c_str(), bytes.data(), static_cast<int>(bytes.size()));
    return true;
  }

  // lpt1.prn -> lpt1-001.prn, lpt1-002.prn, ... one name per printed burst.
  std::string PrinterDownloadName(const std::filesystem::path& path) {
    char number[16];
    std::snprintf(number, sizeof number, "-%03d", ++printerJobs_);
    return path.stem().string() + number + path.extension().string();
  }

  std::vector<std::string> folders_;
  std::string printerPath_;
  std::map<std::string, Watched> files_;
  Watched printer_;
  int printerJobs_ = 0;
};

class WebBackend;
// The backend of the running program, for window.emcsim (the page reads the screen between frames).
WebBackend* current = nullptr;

class WebBackend final : public Backend {
 public:
  explicit WebBackend(Outbox outbox) : outbox_(std::move(outbox)) {
    current = this;
    emcsim_machine_on();
  }
  // The machine is switched off after everything in it: files written as it went off (a recording
  // finished) are handed over too.
  ~WebBackend() override {
    outbox_.Scan(emscripten_get_now(), true);
    if (current == this) current = nullptr;
    emcsim_machine_off(ended_ ? 1 : 0);
  }
  WebBackend(const WebBackend&) = delete;
  WebBackend& operator=(const WebBackend&) = delete;

  void Pump(const Display& display, Keyboard& keyboard, bool waiting) override {
    display_ = &display;
    // Reading the browser's clock costs a call out of the program; at full speed the backend reads it
    // only every few polls, as many as keep the checks about half a millisecond apart.
    if (!waiting && --pollsUntilCheck_ > 0) return;
    const double now = emscripten_get_now();
    const double sinceCheck = now - lastCheck_;
    lastCheck_ = now;
    if (sinceCheck < 0.25 && pollsPerCheck_ < 65536) pollsPerCheck_ *= 2;
    if (sinceCheck > 1.0 && pollsPerCheck_ > 1) pollsPerCheck_ /= 2;
    pollsUntilCheck_ = pollsPerCheck_;

    TakeKeys(keyboard);
    PresentIfDue(display, now);
    if (now - lastScan_ >= kOutboxScanMs) {
      lastScan_ = now;
      outbox_.Scan(now);
    }
    if (waiting) {
      emcsim_yield(kFrameMs, 1);
    } else if (now - lastYield_ >= kSliceMs) {
      emcsim_yield(0, 0);
    } else {
      return;
    }
    lastYield_ = emscripten_get_now();
    TakeKeys(keyboard);
  }

  // While the program runs, Pump only counts the polls between two readings of the clock, presents a
  // frame when one is due and yields to the browser every kSliceMs: none of that suffers when the
  // keyboard leaves out the calls of a scripted {WAIT n}'s quick tests (at most Keyboard::kPollEvery
  // in a row, well under a millisecond of a run). Keys and buttons of the page reach the program at
  // the next call, as they do between two frames.
  bool QuietWhileRunning() const override { return true; }
  bool VirtualClockWithStart() const override { return true; }

  void ProgramEnded(const Display& display) override {
    Present(display, false);
    finalText_ = SnapshotText(display);
    finalPicture_ = display.Frame();
    display_ = nullptr;
    ended_ = true;
  }

  void SetTitle(const std::string& title) override { emcsim_set_title(title.c_str()); }
  void ToggleFullScreen() override { emcsim_toggle_full_screen(); }

  // The screen for window.emcsim: the live display while the program runs, its last screen after.
  std::string Text() const { return display_ != nullptr ? SnapshotText(*display_) : finalText_; }
  const Picture& Frame() const { return display_ != nullptr ? display_->Frame() : finalPicture_; }

 private:
  static void TakeKeys(Keyboard& keyboard) {
    for (int key = emcsim_take_key(); key >= 0; key = emcsim_take_key()) keyboard.Push(key);
  }

  void PresentIfDue(const Display& display, double now) {
    const bool blinkOn = static_cast<std::int64_t>(now / kBlinkHalfPeriodMs) % 2 == 0;
    const bool cursorShown = display.CursorVisible() && blinkOn;
    if (display.Revision() == shownRevision_ && cursorShown == shownCursor_) return;
    if (now - lastFrame_ < kFrameMs) return;
    lastFrame_ = now;
    Present(display, cursorShown);
  }

  void Present(const Display& display, bool cursorShown) {
    shownRevision_ = display.Revision();
    shownCursor_ = cursorShown;
    const Picture& picture = display.Frame();
    std::array<std::uint32_t, 16> colours{};
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const Rgb& c = picture.palette[i];
      // RGBA bytes in memory order: little-endian words 0xAABBGGRR.
      colours[i] = 0xFF000000u | (std::uint32_t{c.b} << 16) | (std::uint32_t{c.g} << 8) | c.r;
    }
    rgba_.resize(picture.pixels.size());
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) rgba_[i] = colours[picture.pixels[i] & 0x0F];
    if (cursorShown) DrawCursor(display, colours);
    emcsim_present(reinterpret_cast<const std::uint8_t*>(rgba_.data()), picture.width, picture.height);
  }

  // The typing cursor: an underline in the last two pixel rows of the cursor's cell.
  void DrawCursor(const Display& display, const std::array<std::uint32_t, 16>& colours) {
    const ModeGeometry& g = display.Geometry();
    const int width = display.Frame().width;
    const int height = display.Frame().height;
    const int x0 = (display.CursorColumn() - 1) * g.cellWidth;
    const int y0 = (display.CursorRow() - 1) * g.cellHeight;
    for (int y = std::max(0, y0 + g.cellHeight - 2); y < y0 + g.cellHeight && y < height; ++y) {
      for (int x = x0; x < x0 + g.cellWidth && x < width; ++x)
        rgba_[static_cast<std::size_t>(y) * width + x] = colours[g.defaultForeground & 0x0F];
    }
  }

  Outbox outbox_;
  const Display* display_ = nullptr;
  std::vector<std::uint32_t> rgba_;
  std::uint64_t shownRevision_ = ~std::uint64_t{0};
  bool shownCursor_ = false;
  double lastFrame_ = -1e9;
  double lastYield_ = 0;
  double lastScan_ = 0;
  double lastCheck_ = 0;
  int pollsPerCheck_ = 1;
  int pollsUntilCheck_ = 1;
  std::string finalText_;
  Picture finalPicture_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Backend> OpenWindowBackend(const std::string& /*title*/, std::string& /*error*/) {
  // Emscripten's C library starts with a file mode mask of 0777: every file the program made would
  // have no permissions at all, and could not be read back to be downloaded.
  ::umask(022);
  std::vector<std::string> folders;
  for (const char* setting : {"EMCSIM_PRINTSCREEN_DIR", "EMCSIM_CAPTURE_DIR"}) {
    if (std::string folder = Setting(setting); !folder.empty()) folders.push_back(std::move(folder));
  }
  return std::make_unique<WebBackend>(Outbox(std::move(folders), Setting("EMCSIM_PRINTER")));
}

}  // namespace emc::platform::web

// window.emcsim reads the screen through these (page.js); between frames the program is suspended
// inside a keyboard test, so the display is in a consistent state.
extern "C" {

EMSCRIPTEN_KEEPALIVE const char* emcsim_text() {
  static std::string text;
  text = emc::platform::web::current != nullptr ? emc::platform::web::current->Text() : std::string();
  return text.c_str();
}

namespace {
const emc::platform::Picture* CurrentFrame() {
  static const emc::platform::Picture none;
  return emc::platform::web::current != nullptr ? &emc::platform::web::current->Frame() : &none;
}
}  // namespace

EMSCRIPTEN_KEEPALIVE const std::uint8_t* emcsim_pixels() {
  return CurrentFrame()->pixels.data();
}
EMSCRIPTEN_KEEPALIVE int emcsim_pixels_width() {
  return CurrentFrame()->width;
}
EMSCRIPTEN_KEEPALIVE int emcsim_pixels_height() {
  return CurrentFrame()->height;
}
// The 16 palette colours as 48 bytes r, g, b.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* emcsim_palette() {
  return &CurrentFrame()->palette[0].r;
}

// In the model worker: runs a live run's model function on its state (common/model_feed_worker.h).
// `run` is the function's index in the program's function table, the same in both instances.
EMSCRIPTEN_KEEPALIVE void emcsim_ahead_run(std::uintptr_t run, void* state) {
  reinterpret_cast<void (*)(void*)>(run)(state);
}

// Sleeps of the program (std::this_thread::sleep_for, usleep) suspend it instead of spinning on the
// browser's main thread, which is what the C library does without threads.
int nanosleep(const struct timespec* request, struct timespec* remaining) {
  if (request == nullptr || request->tv_nsec < 0 || request->tv_nsec >= 1000000000L) {
    errno = EINVAL;
    return -1;
  }
  const double ms =
      static_cast<double>(request->tv_sec) * 1000.0 + static_cast<double>(request->tv_nsec) / 1e6;
  const double until = emscripten_get_now() + ms;
  for (double left = ms; left > 0; left = until - emscripten_get_now()) emcsim_yield(left, 0);
  if (remaining != nullptr) *remaining = timespec{};
  return 0;
}

}  // extern "C"
