#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// The number formats of the window's texts, each written once: whole
// percentages of 0-to-1 values, signed percentages, sizes, integers and the
// minus sign of button labels. Numbers are written in the C locale whatever
// the user's, so a read-out never depends on the desktop's language. A value
// that is not finite (a fault upstream) is written as 0, never converted to
// an integer. Pure; any thread.

// U+2212, the minus of the button labels ("−5%", "−250 K").
inline constexpr const char* kMinusSign = "\u2212";
// U+00D7 between a width and a height.
inline constexpr const char* kTimesSign = "\u00D7";

// `value` × 100 rounded half away from zero: 0.125 gives 13, 0.7049 gives
// 70; 0 for a value that is not finite or beyond what an integer holds.
std::int64_t uiPercent(double value);
// "70%".
std::string percentText(double value);
// What a screen reader says of a percentage: "70퍼센트".
std::string spokenPercentText(double value);
// "+5%" from 1 upwards, "0%", "-10%" with the ASCII hyphen-minus.
std::string signedPercentText(double value);
// An integer in plain decimal, no grouping.
std::string integerText(std::int64_t value);
// "1920×1080".
std::string sizeText(std::int64_t width, std::int64_t height);

}  // namespace quorvel
