#pragma once

#include <cstdint>
#include <optional>

#include "core/audio/program_audio_error.hpp"
#include "core/audio/program_audio_room_correction.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/distributed_speaker_channel_mix.hpp"
#include "core/surround/surround_channel_role.hpp"
#include "core/surround/surround_source_mode.hpp"
#include "core/surround/surround_upmix_strategy.hpp"

namespace quorvel {

// Everything one receiver needs to play its channel of the Mac's sound: the
// session and stream it belongs to, the token that salts its packet key, its
// mix, volume and jitter buffer, its surround role, room correction and video
// delay. Built by the host per receiver and sent in `start` and `update`.
struct ProgramAudioConfiguration {
    Uuid sessionID;
    DeviceID receiverID;
    Bytes audioSessionToken;
    std::uint16_t streamID = 0;
    DistributedSpeakerChannelMix channelMix;
    double volume = 0;
    std::uint16_t jitterBufferMilliseconds = 0;
    std::optional<SurroundChannelRole> channelRole;
    std::optional<SurroundSourceMode> sourceMode;
    std::optional<SurroundUpmixStrategy> upmixStrategy;
    std::optional<ProgramAudioRoomCorrection> roomCorrection;
    std::uint16_t videoPresentationDelayMilliseconds = 0;

    // Throws ProgramAudioError(invalidConfiguration) at the first broken rule,
    // nested mix and equalizer checks included.
    void validate() const;

    bool hasChannelRole() const { return channelRole.has_value(); }

    // Tells a volume-only change apart from one that reconfigures the channel.
    bool matchesIgnoringVolume(const ProgramAudioConfiguration& other) const {
        ProgramAudioConfiguration left = *this;
        ProgramAudioConfiguration right = other;
        left.volume = 0;
        right.volume = 0;
        return left == right;
    }

    bool operator==(const ProgramAudioConfiguration&) const = default;
};

QUORVEL_JSON_DECLARE(ProgramAudioConfiguration);

}  // namespace quorvel
