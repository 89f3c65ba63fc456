// The digit-string route of the number texts: the texts built on the decimal digit string itself
// (std::to_chars, then rounding and layout on the characters), exactly as the formats are defined.
// The product builds them by a shorter integer route; the tests check it against this one character
// for character, and a benchmark times the two.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace emc::common::reference {

std::string PlainNumber(double value);
std::string PlainNumber(std::int64_t value);
std::string NumberText(double value);
std::string NumberText(std::int64_t value);
std::string PictureNumber(std::string_view picture, double value);
std::string PictureNumber(std::string_view picture, std::int64_t value);

}  // namespace emc::common::reference
