// The window backend: presents the emulated screen in an SDL2 window and feeds its keys.
//
// The program draws into the display's indexed framebuffer at full speed; this backend only looks at
// it when the program tests the keyboard, and presents at most 60 frames a second, always with a 4:3
// picture (640 x 200 and 720 x 348 are stretched as a monitor would) scaled with sharp pixels and
// centred in the resizable window. Below the picture the window shows the strip of machine controls
// (control_strip.h), unless it is turned off (EMCSIM_CONTROLS=off, or Ctrl+F9); in full screen the
// strip gives way to the picture and the status notes appear in a black bar beside it. Neither is ever
// drawn into the emulated screen.
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "platform/backend.h"
#include "platform/control_strip.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/keyboard.h"
#include "platform/window.h"

namespace emc::platform::sdl {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto kFrameInterval = std::chrono::microseconds(16667);
constexpr auto kInputInterval = std::chrono::milliseconds(2);
constexpr auto kBlinkHalfPeriod = std::chrono::milliseconds(267);
constexpr auto kFadeFrameInterval = std::chrono::milliseconds(50);

class SdlBackend final : public Backend {
 public:
  SdlBackend(SDL_Window* window, SDL_Renderer* renderer) : window_(window), renderer_(renderer) {
    SDL_StartTextInput();
  }
  ~SdlBackend() override {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (overlayTexture_ != nullptr) SDL_DestroyTexture(overlayTexture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  void Pump(const Display& display, Keyboard& keyboard, bool waiting) override {
    const auto now = SteadyClock::now();
    if (!waiting && now - lastInput_ < kInputInterval) return;
    lastInput_ = now;
    SDL_Event event;
    if (waiting) {
      // Blocked on the keyboard: sleep until input arrives or the next frame (cursor blink) is due.
      if (SDL_WaitEventTimeout(&event, 15) != 0) Handle(event, keyboard);
    }
    while (SDL_PollEvent(&event) != 0) Handle(event, keyboard);
    PresentIfDue(display, SteadyClock::now());
  }

  void SetTitle(const std::string& title) override { SDL_SetWindowTitle(window_, title.c_str()); }

  void ToggleFullScreen() override {
    fullScreen_ = !fullScreen_;
    // The desktop's own mode: no mode switch, the 4:3 picture is centred with black bars.
    SDL_SetWindowFullscreen(window_, fullScreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    forceRedraw_ = true;
  }

  void SetControlsShown(bool shown) override {
    if (shown == controlsShown_) return;
    controlsShown_ = shown;
    // The window keeps a 4:3 picture of the same size: it grows or shrinks by the strip.
    if (!fullScreen_) {
      int width = 0;
      int height = 0;
      SDL_GetWindowSize(window_, &width, &height);
      SDL_SetWindowSize(window_, width, height + (shown ? 1 : -1) * ControlStrip::kHeight);
    }
    forceRedraw_ = true;
  }

  void ShowState(const MachineState& state) override {
    if (state == strip_.State()) return;
    strip_.SetState(state);
    forceRedraw_ = true;
  }

  void Notify(const std::string& note) override {
    strip_.SetNote(note, SteadyClock::now());
    forceRedraw_ = true;
  }

 private:
  void Handle(const SDL_Event& event, Keyboard& keyboard) {
    switch (event.type) {
      case SDL_QUIT:
        throw ProgramEnd{0};
      case SDL_WINDOWEVENT:
        forceRedraw_ = true;
        break;
      case SDL_MOUSEBUTTONDOWN:  // a tap on a touch screen comes as a click as well
        if (event.button.button != SDL_BUTTON_LEFT) break;
        // Full screen has no strip: a double click (a double tap) is the way back, also on touch.
        if (fullScreen_ && event.button.clicks == 2) {
          keyboard.Push(keys::kAltEnter);
        } else {
          Click(event.button.x, event.button.y, keyboard);
        }
        break;
      case SDL_TEXTINPUT:
        for (const char* p = event.text.text; *p != '\0'; ++p) {
          const auto c = static_cast<unsigned char>(*p);
          if (c >= 32 && c < 127) keyboard.Push(c);
        }
        break;
      case SDL_KEYDOWN:
        if ((event.key.keysym.mod & KMOD_CTRL) != 0 && event.key.keysym.sym == SDLK_F9) {
          SetControlsShown(!controlsShown_);
          break;
        }
        if (const int machineKey = MachineKey(event.key.keysym); machineKey != 0) {
          keyboard.Push(machineKey);
          break;
        }
        switch (event.key.keysym.sym) {
          case SDLK_F10:
            keyboard.Push(keys::kF10);
            break;
          case SDLK_ESCAPE:
            keyboard.Push(keys::kEscape);
            break;
          case SDLK_RETURN:
          case SDLK_KP_ENTER:
            keyboard.Push(keys::kEnter);
            break;
          case SDLK_BACKSPACE:
            keyboard.Push(keys::kBackspace);
            break;
          case SDLK_TAB:
            keyboard.Push(keys::kTab);
            break;
          default:
            break;
        }
        break;
      default:
        break;
    }
  }

  // The machine's own keys (speed, pause, full screen, captures), or 0.
  static int MachineKey(const SDL_Keysym& key) {
    const bool ctrl = (key.mod & KMOD_CTRL) != 0;
    const bool alt = (key.mod & KMOD_ALT) != 0;
    switch (key.sym) {
      case SDLK_PAUSE:
        return keys::kPause;
      case SDLK_F12:
        return ctrl ? keys::kCtrlF12 : alt ? keys::kAltF12 : 0;
      case SDLK_F11:
        return ctrl ? keys::kCtrlF11 : 0;
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
        return alt ? keys::kAltEnter : 0;
      case SDLK_F5:
        return ctrl ? keys::kCtrlF5 : 0;
      case SDLK_F7:
        return ctrl ? keys::kCtrlF7 : 0;
      default:
        return 0;
    }
  }

  bool StripVisible() const { return controlsShown_ && !fullScreen_; }

  // The window's pixels per pixel of its coordinates (above 1 on a high-density screen).
  void OutputScale(double& sx, double& sy) const {
    int windowWidth = 0;
    int windowHeight = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    SDL_GetWindowSize(window_, &windowWidth, &windowHeight);
    SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight);
    sx = windowWidth > 0 ? static_cast<double>(outputWidth) / windowWidth : 1.0;
    sy = windowHeight > 0 ? static_cast<double>(outputHeight) / windowHeight : 1.0;
  }

  // A click at window coordinates (x, y): a button of the strip presses its key.
  void Click(int x, int y, Keyboard& keyboard) {
    if (!StripVisible()) return;
    double sx = 1.0;
    double sy = 1.0;
    OutputScale(sx, sy);
    int outputWidth = 0;
    int outputHeight = 0;
    SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight);
    const int px = static_cast<int>(x * sx);
    const int py = static_cast<int>(y * sy) - (outputHeight - ControlStrip::kHeight);
    const StripButton button = ControlStrip::ButtonAt(px, py, outputWidth);
    // A step is a blank typed while the machine is paused; running, the program would get it.
    if (button == StripButton::Step && !strip_.State().paused) return;
    if (const int key = StripButtonKey(button); key != 0) keyboard.Push(key);
  }

  void PresentIfDue(const Display& display, SteadyClock::time_point now) {
    const bool blinkOn = ((now.time_since_epoch() / kBlinkHalfPeriod) % 2) == 0;
    const bool cursorShown = display.CursorVisible() && blinkOn;
    double strength = 0.0;
    const bool noteShown = !strip_.Note(now, strength).empty() || noteWasShown_;
    const bool fading = noteShown && now - lastFrame_ >= kFadeFrameInterval;
    const bool changed =
        display.Revision() != shownRevision_ || cursorShown != shownCursor_ || forceRedraw_ || fading;
    if (!changed || now - lastFrame_ < kFrameInterval) return;
    lastFrame_ = now;
    shownRevision_ = display.Revision();
    shownCursor_ = cursorShown;
    forceRedraw_ = false;
    noteWasShown_ = !strip_.Note(now, strength).empty();
    Upload(display, cursorShown);
    int windowWidth = 0;
    int windowHeight = 0;
    SDL_GetRendererOutputSize(renderer_, &windowWidth, &windowHeight);
    const int stripHeight = StripVisible() ? std::min(ControlStrip::kHeight, windowHeight) : 0;
    const int pictureHeight = windowHeight - stripHeight;
    // The largest 4:3 rectangle that fits above the strip, centred.
    SDL_Rect target{0, 0, windowWidth, windowWidth * 3 / 4};
    if (target.h > pictureHeight) {
      target.h = pictureHeight;
      target.w = pictureHeight * 4 / 3;
    }
    target.x = (windowWidth - target.w) / 2;
    target.y = (pictureHeight - target.h) / 2;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    if (stripHeight > 0) {
      DrawOverlay(strip_.Draw(windowWidth, now), 0, pictureHeight);
    } else if (fullScreen_) {
      DrawNoteInBar(target, windowWidth, windowHeight, now);
    }
    SDL_RenderPresent(renderer_);
  }

  // Full screen: the note at the foot of the left bar, or in the bar below the picture; where the
  // picture fills the screen there is no bar and no note.
  void DrawNoteInBar(const SDL_Rect& picture, int windowWidth, int windowHeight,
                     SteadyClock::time_point now) {
    constexpr int kInset = 8;
    if (picture.x >= 2 * kInset + 40) {
      const ArgbImage note = strip_.DrawNote(picture.x - 2 * kInset, now);
      if (note.width > 0) DrawOverlay(note, kInset, windowHeight - note.height - kInset);
      return;
    }
    const int below = windowHeight - (picture.y + picture.h);
    const ArgbImage note = strip_.DrawNote(windowWidth - 2 * kInset, now);
    if (note.width > 0 && below >= note.height + 2 * kInset) {
      DrawOverlay(note, kInset, windowHeight - note.height - kInset);
    }
  }

  // Copies an ARGB picture of the platform's own (the strip, a note) to the window at (x, y).
  void DrawOverlay(const ArgbImage& image, int x, int y) {
    if (image.width <= 0 || image.height <= 0) return;
    if (overlayTexture_ == nullptr || overlayWidth_ < image.width || overlayHeight_ < image.height) {
      if (overlayTexture_ != nullptr) SDL_DestroyTexture(overlayTexture_);
      overlayWidth_ = std::max(overlayWidth_, image.width);
      overlayHeight_ = std::max(overlayHeight_, image.height);
      overlayTexture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                          overlayWidth_, overlayHeight_);
      if (overlayTexture_ == nullptr) return;
    }
    const SDL_Rect area{0, 0, image.width, image.height};
    if (SDL_UpdateTexture(overlayTexture_, &area, image.pixels.data(),
                          image.width * static_cast<int>(sizeof(std::uint32_t))) != 0) {
      return;
    }
    const SDL_Rect target{x, y, image.width, image.height};
    SDL_RenderCopy(renderer_, overlayTexture_, &area, &target);
  }

  void Upload(const Display& display, bool cursorShown) {
    const Picture& picture = display.Frame();
    if (texture_ == nullptr || textureWidth_ != picture.width || textureHeight_ != picture.height) {
      if (texture_ != nullptr) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   picture.width, picture.height);
      textureWidth_ = picture.width;
      textureHeight_ = picture.height;
    }
    std::uint32_t colours[16];
    for (int i = 0; i < 16; ++i) {
      const Rgb& c = picture.palette[static_cast<std::size_t>(i)];
      colours[i] = 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (texture_ == nullptr || SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return;
    for (int y = 0; y < picture.height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) +
                                                   static_cast<std::ptrdiff_t>(y) * pitch);
      const std::uint8_t* source = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width;
      for (int x = 0; x < picture.width; ++x) row[x] = colours[source[x] & 0x0F];
    }
    if (cursorShown) DrawCursor(display, pixels, pitch, colours);
    SDL_UnlockTexture(texture_);
  }

  // The typing cursor: an underline in the last two pixel rows of the cursor's cell.
  static void DrawCursor(const Display& display, void* pixels, int pitch, const std::uint32_t* colours) {
    const ModeGeometry& g = display.Geometry();
    const Picture& picture = display.Frame();
    const int x0 = (display.CursorColumn() - 1) * g.cellWidth;
    const int y0 = (display.CursorRow() - 1) * g.cellHeight;
    for (int y = y0 + g.cellHeight - 2; y < y0 + g.cellHeight; ++y) {
      if (y < 0 || y >= picture.height) continue;
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) +
                                                   static_cast<std::ptrdiff_t>(y) * pitch);
      for (int x = x0; x < x0 + g.cellWidth && x < picture.width; ++x)
        row[x] = colours[g.defaultForeground & 0x0F];
    }
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_ = nullptr;
  SDL_Texture* overlayTexture_ = nullptr;  // the strip and the notes
  int overlayWidth_ = 0;
  int overlayHeight_ = 0;
  ControlStrip strip_;
  bool controlsShown_ = true;
  bool noteWasShown_ = false;
  int textureWidth_ = 0;
  int textureHeight_ = 0;
  std::uint64_t shownRevision_ = ~std::uint64_t{0};
  bool shownCursor_ = false;
  bool forceRedraw_ = true;
  bool fullScreen_ = false;
  SteadyClock::time_point lastFrame_{};
  SteadyClock::time_point lastInput_{};
};

}  // namespace

std::unique_ptr<Backend> OpenWindowBackend(const std::string& title, std::string& error) {
  // X11 converts window titles through the character type locale; in the C locale a title with a
  // dash outside ASCII ("bulksim — speed 1") would not reach the window manager.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  // Without a Wayland session, probing Wayland only prints the client library's own complaint.
  const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
  if (SDL_getenv("SDL_VIDEODRIVER") == nullptr && (wayland == nullptr || *wayland == '\0')) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm");
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error = std::string("no display found: ") + SDL_GetError();
    return nullptr;
  }
  // Without a display SDL falls back to drivers that show nothing; a window nobody can see would wait
  // for keys forever. They stay available when asked for by name (SDL_VIDEODRIVER).
  const std::string driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
  const char* requested = SDL_getenv("SDL_VIDEODRIVER");
  if ((driver == "offscreen" || driver == "dummy") && (requested == nullptr || driver != requested)) {
    error = "no display found";
    SDL_Quit();
    return nullptr;
  }
  // A 960 x 720 picture with the strip of controls below it (SetControlsShown takes it away again).
  SDL_Window* window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960,
                       720 + ControlStrip::kHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window == nullptr) {
    error = SDL_GetError();
    SDL_Quit();
    return nullptr;
  }
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
  if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (renderer == nullptr) {
    error = SDL_GetError();
    SDL_DestroyWindow(window);
    SDL_Quit();
    return nullptr;
  }
  return std::make_unique<SdlBackend>(window, renderer);
}

}  // namespace emc::platform::sdl
