// The window backend a program gets (EMCSIM_VIDEO=window): the SDL2 window when built with it, the
// web page's canvas in the browser build.
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"

namespace emc::platform {

// Opens the window backend with `title` on its window, or returns null with `error` set to one line
// saying why.
using WindowBackendFactory = std::unique_ptr<Backend> (*)(const std::string& title, std::string& error);

#if defined(EMC_WITH_SDL)
namespace sdl {
std::unique_ptr<Backend> OpenWindowBackend(const std::string& title, std::string& error);
}
inline WindowBackendFactory DefaultWindowBackend() {
  return &sdl::OpenWindowBackend;
}
#elif defined(EMC_WITH_WEB)
namespace web {
std::unique_ptr<Backend> OpenWindowBackend(const std::string& title, std::string& error);
}
inline WindowBackendFactory DefaultWindowBackend() {
  return &web::OpenWindowBackend;
}
#else
inline WindowBackendFactory DefaultWindowBackend() {
  return nullptr;
}
#endif

}  // namespace emc::platform
