#pragma once

#include <cstdint>

#include "core/support/json_fwd.hpp"

namespace quorvel {

// One probe/reply round of the four-timestamp exchange: host send (T1),
// receiver receive (T2), receiver send (T3), host receive (T4). The derived
// durations saturate at 0 instead of wrapping, so an unchecked exchange can
// still be looked at safely; validate() refuses the ones that would.
struct DistributedAudioClockExchange {
    std::uint64_t sequence = 0;
    std::uint64_t hostSentNanoseconds = 0;
    std::uint64_t receiverReceivedNanoseconds = 0;
    std::uint64_t receiverSentNanoseconds = 0;
    std::uint64_t hostReceivedNanoseconds = 0;

    std::uint64_t hostElapsedNanoseconds() const {
        return hostReceivedNanoseconds >= hostSentNanoseconds
                   ? hostReceivedNanoseconds - hostSentNanoseconds
                   : 0;
    }
    std::uint64_t receiverProcessingNanoseconds() const {
        return receiverSentNanoseconds >= receiverReceivedNanoseconds
                   ? receiverSentNanoseconds - receiverReceivedNanoseconds
                   : 0;
    }
    std::uint64_t roundTripNanoseconds() const {
        const auto elapsed = hostElapsedNanoseconds();
        const auto processing = receiverProcessingNanoseconds();
        return elapsed >= processing ? elapsed - processing : 0;
    }
    std::uint64_t hostMidpointNanoseconds() const {
        return hostSentNanoseconds + hostElapsedNanoseconds() / 2;
    }
    std::uint64_t receiverMidpointNanoseconds() const {
        return receiverReceivedNanoseconds + receiverProcessingNanoseconds() / 2;
    }

    // Throws DistributedAudioSynchronizationError: invalidSequence,
    // invalidTimestampOrder or invalidRoundTrip, tested in that order.
    void validate() const;

    bool operator==(const DistributedAudioClockExchange&) const = default;
};

QUORVEL_JSON_DECLARE(DistributedAudioClockExchange);

}  // namespace quorvel
