#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace quorvel {

// Percentiles of recent injections, in milliseconds.
struct RemotePointerLatencySummary {
    std::int64_t sampleCount = 0;
    double latencyP50Milliseconds = 0;
    double latencyP95Milliseconds = 0;
    double latencyMaximumMilliseconds = 0;
    double injectionGapP50Milliseconds = 0;
    double injectionGapP95Milliseconds = 0;
    double injectionGapMaximumMilliseconds = 0;
    bool operator==(const RemotePointerLatencySummary&) const = default;
};

// A bounded record of injection latencies (receipt to posting) and of the
// gaps between injections, with nearest-rank percentiles. Instants are
// uptime nanoseconds. Plain value; one thread at a time.
class RemotePointerLatencyWindow {
public:
    // Clamped into 2...10000 samples.
    explicit RemotePointerLatencyWindow(std::int64_t maximumSampleCount);

    std::int64_t maximumSampleCount() const { return maximumSampleCount_; }
    std::int64_t sampleCount() const { return static_cast<std::int64_t>(latency_.size()); }
    bool hasSamples(std::int64_t atLeast) const;

    // An injection before its receipt is ignored entirely.
    void record(std::uint64_t receivedAtNanoseconds, std::uint64_t injectedAtNanoseconds);
    // The next record starts no gap.
    void resetInjectionGap() { lastInjectionNanoseconds_.reset(); }
    std::optional<RemotePointerLatencySummary> summary() const;

private:
    void append(std::deque<std::uint64_t>& samples, std::uint64_t value) const;

    std::int64_t maximumSampleCount_;
    std::deque<std::uint64_t> latency_;
    std::deque<std::uint64_t> injectionGap_;
    std::optional<std::uint64_t> lastInjectionNanoseconds_;
};

}  // namespace quorvel
