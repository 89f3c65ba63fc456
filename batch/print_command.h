// emcsim print FILE.prn --to FILE.pdf|FILE.png: puts a printer byte file (what EMCSIM_PRINTER=lpt1.prn
// collected) on paper with the emulated 9-pin printer: one PDF, or one PNG per page (FILE-001.png, ...).
#pragma once

#include <string>
#include <vector>

namespace emc::batch {

// `arguments` are those after "print". Exit codes: 0 pages written; 1 the byte file cannot be read,
// holds nothing to print, or the pages cannot be written; 2 bad arguments (one line on stderr).
int PrintCommand(const std::vector<std::string>& arguments);

}  // namespace emc::batch
