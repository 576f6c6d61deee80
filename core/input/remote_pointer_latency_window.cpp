/*
 * Keeps two bounded sliding windows, one of receipt-to-injection latencies and one of gaps between
 * successive injections. record() feeds both through append(), and summary() ranks sorted copies,
 * so reading never disturbs the arrival order that eviction relies on. The stored last injection
 * instant links one record to the next.
 */
#include "core/input/remote_pointer_latency_window.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel {

namespace {

// Nearest rank: the element at ceil(p * n) - 1, clamped; 0 of nothing.
double percentileMilliseconds(const std::vector<std::uint64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto n = static_cast<double>(sorted.size());
    // Ten samples at p = 0.95 give ceil(9.5) - 1 = 9, the largest; at p = 0.5 they give index 4,
    // the fifth.
    const auto rank = static_cast<std::int64_t>(std::ceil(p * n)) - 1;
    const auto index =
        static_cast<std::size_t>(std::clamp<std::int64_t>(rank, 0, std::ssize(sorted) - 1));
    return static_cast<double>(sorted[index]) / 1e6;
}

std::vector<std::uint64_t> sortedCopy(const std::deque<std::uint64_t>& samples) {
    std::vector<std::uint64_t> sorted(samples.begin(), samples.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

}  // namespace

RemotePointerLatencyWindow::RemotePointerLatencyWindow(std::int64_t maximumSampleCount)
    : maximumSampleCount_(std::clamp<std::int64_t>(maximumSampleCount, 2, 10'000)) {}

bool RemotePointerLatencyWindow::hasSamples(std::int64_t atLeast) const {
    return sampleCount() >= std::max<std::int64_t>(atLeast, 1);
}

void RemotePointerLatencyWindow::append(std::deque<std::uint64_t>& samples,
                                        std::uint64_t value) const {
    // Evicting before the push keeps the size within the limit; the limit is at least 2, so the
    // deque popped here is not empty.
    if (std::ssize(samples) >= maximumSampleCount_) samples.pop_front();
    samples.push_back(value);
}

void RemotePointerLatencyWindow::record(std::uint64_t receivedAtNanoseconds,
                                        std::uint64_t injectedAtNanoseconds) {
    // The difference is unsigned and would wrap to a huge latency.
    if (injectedAtNanoseconds < receivedAtNanoseconds) return;
    append(latency_, injectedAtNanoseconds - receivedAtNanoseconds);
    // An injection older than the previous one adds its latency but no gap, and still becomes the
    // instant the next gap starts from.
    if (lastInjectionNanoseconds_ && injectedAtNanoseconds >= *lastInjectionNanoseconds_) {
        append(injectionGap_, injectedAtNanoseconds - *lastInjectionNanoseconds_);
    }
    lastInjectionNanoseconds_ = injectedAtNanoseconds;
}

std::optional<RemotePointerLatencySummary> RemotePointerLatencyWindow::summary() const {
    if (latency_.empty()) return std::nullopt;
    const auto latency = sortedCopy(latency_);
    const auto gaps = sortedCopy(injectionGap_);
    return RemotePointerLatencySummary{
        sampleCount(),
        percentileMilliseconds(latency, 0.5),
        percentileMilliseconds(latency, 0.95),
        static_cast<double>(latency.back()) / 1e6,
        percentileMilliseconds(gaps, 0.5),
        percentileMilliseconds(gaps, 0.95),
        gaps.empty() ? 0.0 : static_cast<double>(gaps.back()) / 1e6,
    };
}

}  // namespace quorvel
