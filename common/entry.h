// Reading the typed entries of the set-up dialogue: one line of text per prompt.
//
// The rules are those of a BASIC INPUT of one variable: a text entry is cut at the first comma and may
// be quoted; a numeric entry is the number the line begins with, anything after it ignored.
#pragma once

#include <string>
#include <string_view>

namespace emc::common {

// The text entry of a typed line: leading blanks dropped, then cut at the first comma (trailing blanks
// stay). A line that starts with a double quote (after the blanks) gives the text up to the next
// double quote, or to the end of the line when there is none; commas inside the quotes are kept.
std::string TextEntry(std::string_view line);

// The numeric entry of a typed line: leading blanks skipped, then an optional sign, digits, an
// optional decimal point with fraction digits and an optional exponent introduced by E or D (either
// case) with optional sign and digits. Whatever follows is ignored. The value is the double nearest to
// the decimal as typed. A line that does not begin with a number gives 0; so does a number too large
// for a double (the dialogue then asks again, as for any entry that is not a number).
double NumericEntry(std::string_view line);

}  // namespace emc::common
