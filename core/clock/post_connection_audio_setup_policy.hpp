#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "core/clock/distributed_stereo_calibration_context.hpp"

namespace quorvel {

// What to offer once a receiver has reconnected.
struct PostConnectionAudioSetupDecision {
    struct RequireRecalibration {
        DistributedAudioCalibrationInvalidationReason reason;
        bool operator==(const RequireRecalibration&) const = default;
    };
    struct DisplayOnly {
        bool operator==(const DisplayOnly&) const = default;
    };
    struct OfferTestSound {
        bool operator==(const OfferTestSound&) const = default;
    };
    struct OfferSavedCalibration {
        bool operator==(const OfferSavedCalibration&) const = default;
    };
    std::variant<RequireRecalibration, DisplayOnly, OfferTestSound, OfferSavedCalibration> value;

    bool operator==(const PostConnectionAudioSetupDecision&) const = default;
};

// Receiver side: after a reconnection, use the saved calibration, ask for a
// new one, offer a test sound, or fall back to display-only use. Pure.
namespace PostConnectionAudioSetupPolicy {

PostConnectionAudioSetupDecision decision(
    bool distributedAudioEnabled, int expectedSpeakerCount,
    const std::optional<DistributedStereoCalibrationContext>& savedContext,
    const Uuid& currentLayoutRevision, std::span<const DeviceID> currentSpeakerIDs,
    std::span<const DistributedAudioOutputSnapshot> currentSnapshots,
    std::uint64_t nowUnixMilliseconds);

}  // namespace PostConnectionAudioSetupPolicy

}  // namespace quorvel
