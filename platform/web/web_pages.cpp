// Printed pages in the browser build: none. The page's C library has no cairo, so the page gives the
// printer's bytes as they are (a .prn download) and never names a page printer.
#include "platform/dot_matrix.h"

namespace emc::platform {

bool WritePagesPdf(const std::vector<PrintedPage>& /*pages*/, const std::string& /*path*/) {
  return false;
}

std::vector<std::string> WritePagesPng(const std::vector<PrintedPage>& /*pages*/,
                                       const std::string& /*path*/) {
  return {};
}

std::string PagePngName(const std::string& path, std::size_t /*index*/) {
  return path;
}

bool WritePagePng(const PrintedPage& /*page*/, const std::string& /*file*/) {
  return false;
}

}  // namespace emc::platform
