// The page count of a PDF file, read by poppler-utils' pdfinfo (-1 when it cannot be read).
#pragma once

#include <cstdio>
#include <string>

namespace emc::testing {

inline int PdfPages(const std::string& path) {
  FILE* pipe = ::popen(("pdfinfo '" + path + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  if (::pclose(pipe) != 0) return -1;
  const std::size_t at = text.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(text.substr(at + 6));
}

}  // namespace emc::testing
