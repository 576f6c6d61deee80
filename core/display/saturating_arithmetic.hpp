#pragma once

#include <cstdint>
#include <limits>

// Coordinate sums of the display space that stop at the int64 limits instead
// of wrapping: a decoded layout may carry any 64-bit origin or size, and a
// wrapped sum would turn a far-right display into a far-left one.

namespace quorvel {

constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return result;
}

constexpr std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return result;
}

}  // namespace quorvel
