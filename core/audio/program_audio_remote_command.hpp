#pragma once

#include <optional>
#include <utility>

#include "core/audio/program_audio_error.hpp"
#include "core/audio/program_audio_playback_state.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// Receiver to host: its user pressed play or pause, or moved the group
// volume. Exactly one of the two requests is meant to be present; the
// receiver builds it with one of the two factories, each leaving the other
// absent. `requestID` lets the host ignore a request it has already handled.
struct ProgramAudioRemoteCommand {
    Uuid requestID;
    Uuid sessionID;
    DeviceID receiverID;
    Bytes audioSessionToken;
    std::optional<ProgramAudioPlaybackState> requestedState;
    std::optional<double> requestedGroupVolume;

    static ProgramAudioRemoteCommand requestingState(Uuid requestID, Uuid sessionID,
                                                     DeviceID receiverID, Bytes audioSessionToken,
                                                     ProgramAudioPlaybackState state) {
        return {requestID, sessionID,   receiverID, std::move(audioSessionToken),
                state,     std::nullopt};
    }

    static ProgramAudioRemoteCommand requestingGroupVolume(Uuid requestID, Uuid sessionID,
                                                           DeviceID receiverID,
                                                           Bytes audioSessionToken, double volume) {
        return {requestID,    sessionID, receiverID, std::move(audioSessionToken),
                std::nullopt, volume};
    }

    // Throws ProgramAudioError(invalidConfiguration).
    void validate() const;

    bool operator==(const ProgramAudioRemoteCommand&) const = default;
};

QUORVEL_JSON_DECLARE(ProgramAudioRemoteCommand);

}  // namespace quorvel
