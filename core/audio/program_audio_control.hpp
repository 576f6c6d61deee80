#pragma once

#include <variant>

#include "core/audio/program_audio_clock_messages.hpp"
#include "core/audio/program_audio_configuration.hpp"
#include "core/audio/program_audio_error.hpp"
#include "core/audio/program_audio_playback_state.hpp"
#include "core/audio/program_audio_remote_command.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// Host to receiver: every command that drives one receiver's program-audio
// playback. The first five cases carry one payload under "_0"
// ({"start": {"_0": configuration}}); `stop` carries its three labelled
// values directly ({"stop": {"sessionID", "receiverID", "audioSessionToken"}}).
struct ProgramAudioControl {
    struct Start {
        ProgramAudioConfiguration configuration;
        bool operator==(const Start&) const = default;
    };
    struct Update {
        ProgramAudioConfiguration configuration;
        bool operator==(const Update&) const = default;
    };
    struct ClockProbe {
        ProgramAudioClockProbe probe;
        bool operator==(const ClockProbe&) const = default;
    };
    struct ClockCalibration {
        ProgramAudioClockCalibration calibration;
        bool operator==(const ClockCalibration&) const = default;
    };
    struct SetPlaybackState {
        ProgramAudioPlaybackStateControl control;
        bool operator==(const SetPlaybackState&) const = default;
    };
    struct Stop {
        Uuid sessionID;
        DeviceID receiverID;
        Bytes audioSessionToken;
        bool operator==(const Stop&) const = default;
    };

    std::variant<Start, Update, ClockProbe, ClockCalibration, SetPlaybackState, Stop> value;

    // Dispatches on the case; the payload's check decides.
    void validate() const;

    bool operator==(const ProgramAudioControl&) const = default;
};

QUORVEL_JSON_DECLARE(ProgramAudioControl);

}  // namespace quorvel
