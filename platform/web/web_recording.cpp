// Recordings in the browser build: none. The page's C library has no giflib, so a recording cannot
// start (the page says so when Ctrl+F7 is pressed); captures (PNG) work as in the window.
#include "platform/capture.h"

namespace emc::platform {

GifRecording::~GifRecording() = default;

bool GifRecording::Start(const std::string& /*path*/, const Picture& /*picture*/, double /*seconds*/) {
  return false;
}

GifRecording::Step GifRecording::Advance(const Picture& /*picture*/, double /*seconds*/) {
  return Step::Failed;
}

bool GifRecording::Finish(const Picture& /*picture*/) {
  return true;
}

}  // namespace emc::platform
