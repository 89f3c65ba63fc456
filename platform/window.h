// The window backend a program gets when it was built with SDL2 (EMCSIM_VIDEO=window).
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
#else
inline WindowBackendFactory DefaultWindowBackend() {
  return nullptr;
}
#endif

}  // namespace emc::platform
