/*
 * Turns a file of printer bytes into pages: the arguments are parsed, the output name is checked
 * before any input is read, the whole file is fed byte by byte to an emulated printer, and its
 * pages are then rendered. A failing step prints a line on stderr and returns at once, so the
 * success line on stdout appears just when pages were written.
 */
#include "batch/print_command.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "platform/dot_matrix.h"

namespace emc::batch {
namespace {

// The whole of the file `path` into `bytes`; false when it cannot be opened or read (a folder opens but
// cannot be read, with EISDIR).
bool ReadWhole(const std::string& path, std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  // A short read ends the loop at end of file and on an error alike; ferror tells them apart and
  // must be asked before fclose. An empty file is a successful read of no bytes.
  const bool read = std::ferror(file) == 0;
  std::fclose(file);
  return read;
}

}  // namespace

int PrintCommand(const std::vector<std::string>& arguments) {
  CLI::App app{"emcsim print: render a printer byte file as pages of a 9-pin dot-matrix printer",
               "emcsim print"};
  std::string input;
  std::string output;
  app.add_option("FILE.prn", input, "the printer's bytes (as EMCSIM_PRINTER=lpt1.prn collects them)")
      ->required();
  app.add_option("--to", output, "FILE.pdf (one PDF) or FILE.png (FILE-001.png, FILE-002.png, ...)")
      ->required();
  // CLI11 takes a vector of arguments last one first, hence the reversed copy.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::Success& e) {
    // A request for help arrives here as an exception. Success derives from ParseError, so this
    // handler has to come first or help would exit with 2.
    return app.exit(e, std::cout, std::cerr);
  } catch (const CLI::ParseError& e) {
    std::cerr << "emcsim print: " << e.what() << "\n";
    return 2;
  }
  if (!platform::IsPagePrinterPath(output)) {
    std::cerr << "emcsim print: --to must name a file ending in .pdf or .png (got \"" << output << "\")\n";
    return 2;
  }
  std::string bytes;
  if (!ReadWhole(input, bytes)) {
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(input, ec);
    std::cerr << "emcsim print: cannot read " << input << (folder ? ": it is a folder" : "") << "\n";
    return 1;
  }
  platform::DotMatrixPrinter printer;
  // The cast keeps bytes above 127 positive where char is signed.
  for (const char byte : bytes) printer.Put(static_cast<std::uint8_t>(byte));
  bool wrote = false;
  const std::string message = platform::RenderPages(printer, output, wrote);
  // Printed whatever `wrote` says, as the exit code depends on the pages and on `wrote`, not on
  // the message.
  if (!message.empty()) std::cerr << "emcsim print: " << message << "\n";
  if (printer.Pages().empty()) {
    std::cerr << "emcsim print: " << input << " holds nothing to print\n";
    return 1;
  }
  if (!wrote) return 1;
  std::cout << output << ": " << printer.Pages().size() << (printer.Pages().size() == 1 ? " page" : " pages")
            << "\n";
  return 0;
}

}  // namespace emc::batch
