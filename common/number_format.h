// The number texts of every screen: the plain print-list form and the picture ("####.##") form.
//
// Both start from the same decimal digits of the number, at most 16 significant ones: a whole number
// below 10^16 gives all its digits; any other number gives the shortest digits that read back as the
// same double when there are at most 16 of them (8.96 gives 8.96, 1/3 sixteen 3s), and otherwise its
// exact value rounded to 16 significant digits, halves going to the even neighbour.
//
//   PlainNumber(26)      " 26 "          PlainNumber(0.97)   " .97 "      PlainNumber(0.05) " 5E-002 "
//   NumberText(5)        " 5"            PictureNumber("####.##_%", 100.0)  " 100.00%"
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace emc::common {

// The plain text of a number: a sign position ("-" or a blank), the digits, one trailing blank.
// Fixed form ("26", "55.85", ".97", no 0 before the point) for whole numbers below 10^16 and for
// magnitudes from 0.1 up; exponent form ("5E-002", "1.23E+016") for 10^16 and more and for numbers
// that are not whole and below 0.1. Integer arguments are exact.
std::string PlainNumber(double value);
std::string PlainNumber(std::int64_t value);

// PlainNumber without its trailing blank (the sign position stays): " 5", "-.25".
std::string NumberText(double value);
std::string NumberText(std::int64_t value);

// The picture with its numeric field filled in. The field is a run of p "#" optionally followed by
// "." and q "#"; the digits are rounded half away from zero to q places, the integer digits
// right-aligned in the p positions behind blanks, a "-" directly left of the first digit shown, a
// single 0 before the point for magnitudes below 1. When the integer digits (with the "-") need more
// than p positions the field becomes "%" and the plain text without its leading blank. Outside the
// field "_" makes the next character literal ("_%" shows "%"). A picture without "#" is copied.
std::string PictureNumber(std::string_view picture, double value);
std::string PictureNumber(std::string_view picture, std::int64_t value);

// One picture field shown again and again (a readout, a share in percent): Text(value) is always
// PictureNumber(picture, value), but where the value rounded to the field's places is certain (not
// within a hair of a half) the text is made from that whole number of places directly, and not made
// again while it stays the same. Other pictures and values take PictureNumber itself.
class PictureField {
 public:
  explicit PictureField(std::string_view picture);
  const std::string& Text(double value);

 private:
  std::string picture_;
  bool simple_ = false;  // "#" runs with an optional "." and decimal run first, no "#" in the rest
  int integerPlaces_ = 0;
  int decimalPlaces_ = 0;
  std::size_t fieldWidth_ = 0;  // the field's characters, the point included
  double scale_ = 1;            // 10^decimalPlaces_
  std::string tail_;            // the picture's text after the field
  std::int64_t shown_ = -1;     // text_ as a whole number of places; -1 when made by PictureNumber
  std::string text_;
};

// One count shown again and again (a counter of a run): Text(value) is always PlainNumber(value), the
// text kept while the count stays and counted up in place when it grows by one.
class CountField {
 public:
  const std::string& Text(std::int64_t value);

 private:
  bool made_ = false;
  std::int64_t shown_ = 0;  // the count text_ shows, once made_
  std::string text_;
};

// Other integer types (16- and 32-bit counters, sizes) are formatted exactly through the 64-bit form.
template <std::integral T>
requires(!std::same_as<T, std::int64_t>) std::string PlainNumber(T value) {
  return PlainNumber(static_cast<std::int64_t>(value));
}
template <std::integral T>
requires(!std::same_as<T, std::int64_t>) std::string NumberText(T value) {
  return NumberText(static_cast<std::int64_t>(value));
}
template <std::integral T>
requires(!std::same_as<T, std::int64_t>) std::string PictureNumber(std::string_view picture, T value) {
  return PictureNumber(picture, static_cast<std::int64_t>(value));
}

}  // namespace emc::common
