#pragma once

#include "core/support/json_fwd.hpp"

namespace quorvel {

// The host's mixer state of one channel of the group: its gain, the group
// mute and solo. Decoding keeps the stored gain as it is; the constructor and
// effectiveGain clamp.
struct ProgramAudioChannelControl {
    double gain = 1;
    bool isGroupMuted = false;
    bool isSoloed = false;

    // Stores the gain clamped into 0...1; a non-finite gain becomes 0.
    static ProgramAudioChannelControl make(double gain, bool isGroupMuted, bool isSoloed);

    // 0...1: silent when muted, when another channel is soloed or when a
    // value is not finite; otherwise gain times volume, each clamped.
    double effectiveGain(double volume, bool anyChannelSoloed) const;

    bool operator==(const ProgramAudioChannelControl&) const = default;
};

QUORVEL_JSON_DECLARE(ProgramAudioChannelControl);

}  // namespace quorvel
