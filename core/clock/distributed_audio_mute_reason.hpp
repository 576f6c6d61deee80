/*
 * Names the causes for holding playback, with their texts in enumerator order; the session
 * machine's Muted state stores one.
 */
#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// Why distributed playback is held.
enum class DistributedAudioMuteReason {
    microphoneActive,
    outputRouteChanged,
    staleAudioPacket,
    calibrationNotApproved,
};

QUORVEL_ENUM_NAMES(DistributedAudioMuteReason, "microphoneActive", "outputRouteChanged",
                   "staleAudioPacket", "calibrationNotApproved");

}  // namespace quorvel
