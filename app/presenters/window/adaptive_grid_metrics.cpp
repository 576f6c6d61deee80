/*
 * Computes column count and width for an adaptive grid after forcing the inputs into a usable
 * range, which keeps the divisor at 1 or more.
 */
#include "app/presenters/window/adaptive_grid_metrics.hpp"

#include <algorithm>
#include <cstdint>

namespace quorvel {

AdaptiveGridMetrics adaptiveGridMetrics(int width, int minimum, int maximum, int spacing) {
    width = std::max(width, 0);
    minimum = std::max(minimum, 1);
    spacing = std::max(spacing, 0);
    maximum = std::max(maximum, minimum);
    // In 64 bits: a width near INT_MAX plus the spacing must not wrap.
    const std::int64_t fit = (std::int64_t{width} + spacing) / (std::int64_t{minimum} + spacing);
    const int columns = static_cast<int>(std::max<std::int64_t>(1, fit));
    // Width 1000, minimum 300 and spacing 20 give 1020 / 320 = 3 columns, 960 of room and cells of
    // 320.
    const std::int64_t room = std::int64_t{width} - std::int64_t{spacing} * (columns - 1);
    const std::int64_t cell = std::max<std::int64_t>(0, room / columns);
    return {columns, static_cast<int>(std::min<std::int64_t>(cell, maximum))};
}

}  // namespace quorvel
