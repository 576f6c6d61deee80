#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>

// The closed-interval checks and the 0...1 clamps the validators and scorers
// share. They differ only in how a value that is not finite is treated, and
// each name says which way it goes; pick by that, not by taste.

namespace quorvel {

// lowest <= value <= highest. A NaN fails (it compares false); an infinity
// passes only against an infinite bound; -0.0 is 0, so a bound of 0 takes it.
constexpr bool within(double value, double lowest, double highest) {
    return value >= lowest && value <= highest;
}

// The same for whole numbers of one type, compared as that type (a count or
// a duration in nanoseconds is never rounded through a double).
template <std::integral T>
constexpr bool within(T value, T lowest, T highest) {
    return value >= lowest && value <= highest;
}

// lowest <= value <= highest for a finite value: an infinity fails whatever
// the bounds, a NaN as well.
inline bool finiteWithin(double value, double lowest, double highest) {
    return std::isfinite(value) && value >= lowest && value <= highest;
}

// 0...1: above 1 becomes 1 (+infinity included); 0 or below, and a NaN,
// become 0.
constexpr double unitClamped(double value) {
    return value > 0 ? std::min(value, 1.0) : 0.0;
}

// 0...1 for a finite value; an infinity or a NaN becomes 0.
inline double finiteUnitClamped(double value) {
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

}  // namespace quorvel
