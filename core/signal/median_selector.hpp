#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

// Picks the value of a given rank among non-negative doubles in two linear
// passes: a histogram of the values' top 16 bits (for non-negative doubles
// their order is the order of the bit patterns), then a selection among the
// few values that share the rank's bucket. The result is exactly the element
// std::nth_element would place at that rank; only its cost differs, since a
// partition over tens of thousands of scores mispredicts at every step.
//
// Keeps its histogram and scratch between calls: once it has seen a span of
// a size, a call on one no longer allocates. One thread at a time.
class MedianSelector {
public:
    // The value at `rank` (0-based) of `values` in ascending order. Needs
    // rank < values.size() and every value ≥ 0 (no NaN).
    double select(std::span<const double> values, std::size_t rank);

    // The upper median, values[count / 2] of the sorted values.
    double median(std::span<const double> values) { return select(values, values.size() / 2); }

private:
    std::vector<std::uint32_t> histogram_;
    std::vector<double> bucket_;
};

}  // namespace quorvel
