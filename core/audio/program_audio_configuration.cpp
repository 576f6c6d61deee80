#include "core/audio/program_audio_configuration.hpp"

#include "core/audio/program_audio_checks.hpp"
#include "core/audio/program_audio_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioConfiguration, sessionID, receiverID, audioSessionToken, streamID,
                    channelMix, volume, jitterBufferMilliseconds, channelRole, sourceMode,
                    upmixStrategy, roomCorrection, videoPresentationDelayMilliseconds)

namespace {

DistributedSpeakerChannelMix fixedMix(SurroundChannelRole role) {
    switch (role) {
        case SurroundChannelRole::frontLeft:
            return {1.0, 0.0};
        case SurroundChannelRole::center:
            return {0.5, 0.5};
        case SurroundChannelRole::frontRight:
            return {0.0, 1.0};
        case SurroundChannelRole::surroundLeft:
            return {0.5, 0.0};
        case SurroundChannelRole::surroundRight:
            return {0.0, 0.5};
    }
    return {};
}

}  // namespace

void ProgramAudioConfiguration::validate() const {
    using namespace program_audio_checks;
    requireIdentifier(sessionID);
    requireIdentifier(receiverID);
    requireToken(audioSessionToken);
    require(streamID != 0);
    require(isWithin(volume, 0, 1));
    require(videoPresentationDelayMilliseconds <=
            ProgramAudioLimits::maximumVideoPresentationDelayMilliseconds);
    require(jitterBufferMilliseconds >= ProgramAudioLimits::minimumJitterBufferMilliseconds &&
            jitterBufferMilliseconds <= ProgramAudioLimits::maximumJitterBufferMilliseconds);
    requireNested([&] { channelMix.validate(); });
    if (roomCorrection) roomCorrection->validate();
    if (!channelRole) {
        require(!sourceMode && !upmixStrategy);
        require(channelMix.leftGain > 0 && channelMix.rightGain > 0);
        return;
    }
    require(sourceMode == SurroundSourceMode::stereoUpmix ||
            sourceMode == SurroundSourceMode::monoFallback);
    require(upmixStrategy == SurroundUpmixStrategy::conservative);
    const DistributedSpeakerChannelMix expected = fixedMix(*channelRole);
    require(channelMix.leftGain == expected.leftGain && channelMix.rightGain == expected.rightGain);
}

}  // namespace quorvel
