// The number texts of emcsim's outputs, file names and messages (the programs' own number texts are
// common/number_format.h).
#pragma once

#include <string>

namespace emc::batch {

// The shortest text that reads back as the same double (20, 0.5, 19.3, 1e-05), for file names and
// messages.
std::string Shortest(double value);

// printf's "%.17g": enough digits for every double to read back as itself (JSON, CSV, the electron log).
std::string SeventeenDigits(double value);

// printf's "%.6g": six significant digits, for labels and tables meant to be read (plots, pictures,
// the validation report).
std::string SixDigits(double value);

}  // namespace emc::batch
