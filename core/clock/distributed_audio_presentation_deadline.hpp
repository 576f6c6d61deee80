#pragma once

#include <cstdint>
#include <variant>

#include "core/clock/distributed_audio_clock_mapping.hpp"

namespace quorvel {

// A receiver's verdict on one host presentation time.
struct DistributedAudioPresentationDecision {
    struct Schedule {
        std::uint64_t receiverNanoseconds = 0;  // present at this receiver-clock instant
        bool operator==(const Schedule&) const = default;
    };
    struct DropLate {
        double latenessMilliseconds = 0.0;
        bool operator==(const DropLate&) const = default;
    };
    std::variant<Schedule, DropLate> value;

    static DistributedAudioPresentationDecision schedule(std::uint64_t receiverNanoseconds) {
        return {Schedule{receiverNanoseconds}};
    }
    static DistributedAudioPresentationDecision dropLate(double latenessMilliseconds) {
        return {DropLate{latenessMilliseconds}};
    }

    bool operator==(const DistributedAudioPresentationDecision&) const = default;
};

// Receiver side: schedule a host presentation time on the receiver's clock, or
// drop it when it is later than the tolerance allows. Pure; any thread.
namespace DistributedAudioPresentationDeadline {

// Throws DistributedAudioSynchronizationError: invalidClockMapping for a
// mapping that does not validate, invalidPresentationDeadline for a tolerance
// outside 0...50 ms or an instant the mapping cannot place.
DistributedAudioPresentationDecision decision(std::uint64_t hostPresentationTimeNanoseconds,
                                              std::uint64_t receiverNowNanoseconds,
                                              const DistributedAudioClockMapping& mapping,
                                              double maximumLatenessMilliseconds);

}  // namespace DistributedAudioPresentationDeadline

}  // namespace quorvel
