/*
 * Selects by rank: counts the values per bucket, walks the counts to the bucket that holds the
 * rank, then partitions only that bucket's values.
 */
#include "core/signal/median_selector.hpp"

#include <algorithm>
#include <bit>
#include <cassert>

namespace quorvel {

namespace {

constexpr std::size_t kBuckets = std::size_t{1} << 15;

// The sign bit is dropped, so -0.0 shares +0.0's bucket, as it compares equal.
std::size_t bucketOf(double value) {
    // Exponent and top four mantissa bits remain: 1.0 lands in 0x3FF0, with everything up to but
    // not including 1.0625.
    return static_cast<std::size_t>(std::bit_cast<std::uint64_t>(value) >> 48) & (kBuckets - 1);
}

}  // namespace

double MedianSelector::select(std::span<const double> values, std::size_t rank) {
    assert(rank < values.size());
    histogram_.assign(kBuckets, 0);
    for (double value : values) {
        assert(value >= 0);
        ++histogram_[bucketOf(value)];
    }
    std::size_t bucket = 0;
    // Values in the buckets already passed: with counts 3 and 5, rank 4 is index 1 of the second
    // bucket.
    std::size_t below = 0;
    while (below + histogram_[bucket] <= rank) below += histogram_[bucket++];

    bucket_.clear();
    bucket_.reserve(histogram_[bucket]);
    for (double value : values) {
        if (bucketOf(value) == bucket) bucket_.push_back(value);
    }
    const auto at = bucket_.begin() + static_cast<std::ptrdiff_t>(rank - below);
    std::nth_element(bucket_.begin(), at, bucket_.end());
    return *at;
}

}  // namespace quorvel
