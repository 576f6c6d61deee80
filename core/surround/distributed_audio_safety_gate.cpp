/*
 * Turns three state flags and a packet age into one play or mute decision, keeping no state
 * between packets. The tests run in a fixed order and the first that fails supplies the mute
 * reason.
 */
#include "core/surround/distributed_audio_safety_gate.hpp"

#include <cmath>

#include "core/surround/distributed_stereo_audio_limits.hpp"

namespace quorvel {

DistributedAudioPlaybackDecision DistributedAudioSafetyGate::decide(bool microphoneActive,
                                                                    bool outputRouteMatches,
                                                                    bool calibrationApproved,
                                                                    double packetAgeMilliseconds) {
    using Decision = DistributedAudioPlaybackDecision;
    using Reason = DistributedAudioMuteReason;
    if (!calibrationApproved) return {Decision::Mute{Reason::calibrationNotApproved}};
    if (microphoneActive) return {Decision::Mute{Reason::microphoneActive}};
    if (!outputRouteMatches) return {Decision::Mute{Reason::outputRouteChanged}};
    // Both ends count: ages of 0 and 50 ms play, 50.1 ms mutes. A negative, infinite or NaN age
    // falls through to staleAudioPacket.
    if (std::isfinite(packetAgeMilliseconds) && packetAgeMilliseconds >= 0.0 &&
        packetAgeMilliseconds <= DistributedStereoAudioLimits::maximumAudioPacketAgeMilliseconds) {
        return {Decision::Play{}};
    }
    return {Decision::Mute{Reason::staleAudioPacket}};
}

}  // namespace quorvel
