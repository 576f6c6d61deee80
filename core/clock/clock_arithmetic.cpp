#include "core/clock/clock_arithmetic.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <vector>

namespace quorvel {

double signedDifference(std::uint64_t a, std::uint64_t b) {
    if (a >= b) return static_cast<double>(a - b);
    return -static_cast<double>(b - a);
}

double medianInPlace(std::span<double> values) {
    assert(!values.empty());
    // NaN sorts last so that a stray one can never break the sort's ordering
    // contract (which would let it run outside the list); finite lists sort as
    // with a plain `<`.
    std::sort(values.begin(), values.end(),
              [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    const std::size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

double median(std::span<const double> values) {
    std::vector<double> copy(values.begin(), values.end());
    return medianInPlace(copy);
}

std::optional<std::uint64_t> offsetTime(std::uint64_t base, double delta) {
    if (!std::isfinite(delta)) return std::nullopt;
    const double rounded = std::round(delta);
    constexpr double twoTo64 = 18446744073709551616.0;
    if (rounded >= 0.0) {
        if (rounded >= twoTo64) return std::nullopt;
        const auto step = static_cast<std::uint64_t>(rounded);
        if (step > std::numeric_limits<std::uint64_t>::max() - base) return std::nullopt;
        return base + step;
    }
    if (rounded <= -twoTo64) return std::nullopt;
    const auto step = static_cast<std::uint64_t>(-rounded);
    if (step > base) return std::nullopt;
    return base - step;
}

}  // namespace quorvel
