#include "batch/print_command.h"

#include <fstream>
#include <iostream>
#include <iterator>

#include <CLI/CLI.hpp>

#include "platform/dot_matrix.h"

namespace emc::batch {

int PrintCommand(const std::vector<std::string>& arguments) {
  CLI::App app{"emcsim print: render a printer byte file as pages of a 9-pin dot-matrix printer",
               "emcsim print"};
  std::string input;
  std::string output;
  app.add_option("FILE.prn", input, "the printer's bytes (as EMCSIM_PRINTER=lpt1.prn collects them)")
      ->required();
  app.add_option("--to", output, "FILE.pdf (one PDF) or FILE.png (FILE-001.png, FILE-002.png, ...)")
      ->required();
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::Success& e) {
    return app.exit(e, std::cout, std::cerr);
  } catch (const CLI::ParseError& e) {
    std::cerr << "emcsim print: " << e.what() << "\n";
    return 2;
  }
  if (!platform::IsPagePrinterPath(output)) {
    std::cerr << "emcsim print: --to must name a file ending in .pdf or .png (got \"" << output << "\")\n";
    return 2;
  }
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::cerr << "emcsim print: cannot read " << input << "\n";
    return 1;
  }
  platform::DotMatrixPrinter printer;
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it)
    printer.Put(static_cast<std::uint8_t>(*it));
  if (in.bad()) {
    std::cerr << "emcsim print: cannot read " << input << "\n";
    return 1;
  }
  bool wrote = false;
  const std::string message = platform::RenderPages(printer, output, wrote);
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
