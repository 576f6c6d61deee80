/*
 * Maps one receiver's playback configuration to JSON and checks it. Identity and number ranges
 * come first, then the nested mix and room correction, and last the rules that differ between
 * plain stereo and a surround role.
 */
#include "core/audio/program_audio_configuration.hpp"

#include "core/audio/program_audio_checks.hpp"
#include "core/audio/program_audio_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioConfiguration, sessionID, receiverID, audioSessionToken, streamID,
                    channelMix, volume, jitterBufferMilliseconds, channelRole, sourceMode,
                    upmixStrategy, roomCorrection, videoPresentationDelayMilliseconds)

void ProgramAudioConfiguration::validate() const {
    using namespace program_audio_checks;
    requireIdentifier(sessionID);
    requireIdentifier(receiverID);
    requireToken(audioSessionToken);
    require(streamID != 0);
    require(finiteWithin(volume, 0, 1));
    require(videoPresentationDelayMilliseconds <=
            ProgramAudioLimits::maximumVideoPresentationDelayMilliseconds);
    require(jitterBufferMilliseconds >= ProgramAudioLimits::minimumJitterBufferMilliseconds &&
            jitterBufferMilliseconds <= ProgramAudioLimits::maximumJitterBufferMilliseconds);
    requireNested([&] { channelMix.validate(); });
    if (roomCorrection) roomCorrection->validate();
    // Without a role, a leftover source mode or upmix strategy is refused, and so is a mix with a
    // silent side.
    if (!channelRole) {
        require(!sourceMode && !upmixStrategy);
        require(channelMix.leftGain > 0 && channelMix.rightGain > 0);
        return;
    }
    // An empty optional equals no value, so these two tests also refuse a missing mode or
    // strategy.
    require(sourceMode == SurroundSourceMode::stereoUpmix ||
            sourceMode == SurroundSourceMode::monoFallback);
    require(upmixStrategy == SurroundUpmixStrategy::conservative);
    const auto [left, right] = stereoCoefficients(*channelRole);
    // Compared without tolerance, so the sender has to take both gains unrounded from
    // stereoCoefficients.
    require(channelMix.leftGain == left && channelMix.rightGain == right);
}

}  // namespace quorvel
