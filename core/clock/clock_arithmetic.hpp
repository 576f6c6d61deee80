#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The instant arithmetic that every clock computation shares, so that host and
// receiver, built from the same code, land on the same nanosecond.

namespace quorvel {

// a − b as a double, without ever passing through a signed 64-bit integer: the
// magnitude is taken in unsigned arithmetic, converted (round to nearest) and
// negated when b is the larger.
double signedDifference(std::uint64_t a, std::uint64_t b);

// The median of a non-empty list; callers never pass an empty one.
double median(std::span<const double> values);
// The same median, sorting `values` in place instead of copying them.
double medianInPlace(std::span<double> values);

// `base` moved by `delta` nanoseconds, the delta rounded half away from zero.
// Absent when the delta is not finite or the result leaves the unsigned 64-bit
// range: an instant is never wrapped or clamped.
std::optional<std::uint64_t> offsetTime(std::uint64_t base, double delta);

}  // namespace quorvel
