#pragma once

#include <string_view>

namespace quorvel {

// The ordering people expect of names in lists: case-insensitive, with runs
// of digits compared by value, so "en2" comes before "en10" and "Receiver 9"
// before "Receiver 10". Returns <0, 0 or >0. Any thread.
int localizedStandardCompare(std::string_view a, std::string_view b);

inline bool localizedStandardLess(std::string_view a, std::string_view b) {
    return localizedStandardCompare(a, b) < 0;
}

}  // namespace quorvel
