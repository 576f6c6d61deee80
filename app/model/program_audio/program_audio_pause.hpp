#pragma once

#include <map>
#include <optional>

#include "app/model/program_audio/receiver_request_coalescer.hpp"
#include "core/audio/program_audio_remote_command.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

class ProgramAudioClockBinder;
class ProgramAudioMediaRoad;
struct ProgramAudioContext;
struct ProgramAudioRemoteCommandDecision;

// Pause and resume of the whole speaker group, from the computer's own switch
// or from a speaker's remote command: the playback state every speaker is
// told, the capture paused and resumed once the clocks hold again, and each
// receiver's remote commands checked and spaced out. Owns the request
// identifiers last accepted and the spacing of each receiver's requests.
// Main actor only.
class ProgramAudioPause {
public:
    ProgramAudioPause(ProgramAudioContext& context, ProgramAudioClockBinder& clock,
                      ProgramAudioMediaRoad& road);
    ProgramAudioPause(const ProgramAudioPause&) = delete;
    ProgramAudioPause& operator=(const ProgramAudioPause&) = delete;

    void setPaused(bool paused);
    // No requester: the computer's own switch.
    void setProgramAudioGroupPaused(bool paused, std::optional<DeviceID> requester);
    void toggleProgramAudioGroupPause();
    void resumeProgramAudioGroup(const Uuid& sessionID);
    void handleProgramAudioRemoteCommand(const ProgramAudioRemoteCommand& command,
                                         const DeviceID& sender);
    // The stop: no remote request is remembered or waits any more.
    void endPauseSession();

private:
    // What the policy makes of a receiver's remote command now.
    ProgramAudioRemoteCommandDecision decideRemoteCommand(
        const ProgramAudioRemoteCommand& command, const DeviceID& sender,
        std::optional<Uuid> mostRecentRequestID) const;

    ProgramAudioContext& context_;
    ProgramAudioClockBinder& clock_;
    ProgramAudioMediaRoad& road_;
    // The request identifier last accepted from each receiver.
    std::map<DeviceID, Uuid> mostRecentRemoteRequestIDs_;
    // Each receiver's pauses and plays, and its volume changes, spaced out.
    ReceiverRequestCoalescer remotePlaybackRequests_;
    ReceiverRequestCoalescer remoteVolumeRequests_;
};

}  // namespace quorvel
