#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// The number forms the window's texts share, written once: whole numbers in
// the C locale without grouping, percentages of 0…1 fractions, sizes and
// the lower-case device identifiers of per-device controls. Pure; any
// thread.
namespace UINumberFormat {

// The fraction times 100, rounded to the nearest whole number with halves
// away from zero; a value that is not finite, or too large for a whole
// number, counts as 0 and is never converted.
std::int64_t percentValue(double fraction);
// percentValue followed by "%" (0.85 gives "85%").
std::string percentText(double fraction);

// A whole number in plain decimal, without grouping, whatever the locale.
std::string integerText(std::int64_t value);

// Width "×" (U+00D7) height, plain decimal.
std::string sizeText(std::int64_t width, std::int64_t height);

// The minus of a button's label (U+2212), for a signed amount shown on a
// button ("−5%"); positive amounts get "+".
inline constexpr std::string_view buttonMinus = "\u2212";

}  // namespace UINumberFormat

}  // namespace quorvel
