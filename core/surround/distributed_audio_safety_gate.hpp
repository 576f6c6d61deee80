#pragma once

#include <variant>

#include "core/clock/distributed_audio_mute_reason.hpp"

namespace quorvel {

// Whether a device plays a packet of calibrated audio or mutes, and why.
struct DistributedAudioPlaybackDecision {
    struct Mute {
        DistributedAudioMuteReason reason;
        bool operator==(const Mute&) const = default;
    };
    struct Play {
        bool operator==(const Play&) const = default;
    };

    std::variant<Mute, Play> value;

    bool operator==(const DistributedAudioPlaybackDecision&) const = default;
};

// Decided per packet on the device. An unapproved calibration is named before
// an active microphone, which is named before a changed route; only then is
// the packet's age looked at. Never throws.
struct DistributedAudioSafetyGate {
    static DistributedAudioPlaybackDecision decide(bool microphoneActive, bool outputRouteMatches,
                                                   bool calibrationApproved,
                                                   double packetAgeMilliseconds);
};

}  // namespace quorvel
