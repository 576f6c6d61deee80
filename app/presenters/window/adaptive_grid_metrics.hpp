#pragma once

#include <limits>

namespace quorvel {

// An adaptive grid: as many columns of at least `minimum` wide as fit in
// `width` with `spacing` between them (at least one), each column then as
// wide as the room allows but no wider than `maximum`.
struct AdaptiveGridMetrics {
    int columns = 1;
    int columnWidth = 0;

    bool operator==(const AdaptiveGridMetrics&) const = default;
};

inline constexpr int kUnboundedGridColumn = std::numeric_limits<int>::max();

// Pure: columns = max(1, ⌊(width + spacing) / (minimum + spacing)⌋); a
// width too small for one column gives one column of the whole width.
AdaptiveGridMetrics adaptiveGridMetrics(int width, int minimum, int maximum, int spacing);

}  // namespace quorvel
