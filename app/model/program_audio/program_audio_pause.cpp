// Pausing and resuming the whole speaker group, from the computer's own
// switch or from a speaker's remote command, and how a capture or resume task
// that did not get its tap ends.

#include "app/model/program_audio/program_audio_clock_binder.hpp"
#include "app/model/program_audio/program_audio_controller.hpp"
#include "app/model/program_audio/program_audio_media_road.hpp"
#include "app/model/program_audio/program_audio_mixer.hpp"
#include "core/audio/mac_process_audio_isolation_error.hpp"
#include "core/audio/program_audio_group_pause_policy.hpp"
#include "core/audio/program_audio_playout_policies.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {

void ProgramAudioController::setProgramAudioGroupPaused(bool paused,
                                                        std::optional<DeviceID> requester) {
    if (!ProgramAudioGroupPausePolicy::changesPause(state().programAudioEnabled,
                                                    group_.sessionID.has_value(),
                                                    state().programAudioPaused, paused)) {
        return;
    }
    const Uuid sessionID = *group_.sessionID;
    setPaused(paused);
    const ProgramAudioPlaybackState wanted =
        paused ? ProgramAudioPlaybackState::paused : ProgramAudioPlaybackState::playing;
    for (const DeviceID& receiver : group_.activeReceiverIDs) {
        const PendingReceiver* pending = record(receiver);
        if (!pending || !pending->audioSessionToken) continue;
        send(receiver, ProgramAudioControl{ProgramAudioControl::SetPlaybackState{
                           {sessionID, receiver, *pending->audioSessionToken, wanted}}});
    }
    std::optional<std::string> requesterName;
    if (requester) requesterName = name(*requester);
    if (!paused) {
        setStatusText(ProgramAudioGroupPausePolicy::resumeRequestedStatus(requesterName));
        return resumeProgramAudioGroup(sessionID);
    }
    road_->pauseCapture();
    setStatusText(ProgramAudioGroupPausePolicy::pausedStatus(requesterName));
}

void ProgramAudioController::toggleProgramAudioGroupPause() {
    if (!state().programAudioEnabled) return;
    setProgramAudioGroupPaused(!state().programAudioPaused);
}

void ProgramAudioController::resumeProgramAudioGroup(const Uuid& sessionID) {
    ProgramAudioGroupPausePolicy::ResumeReadiness readiness{group_.captureStarted,
                                                            state().programAudioEnabled,
                                                            state().programAudioPaused,
                                                            group_.sessionID,
                                                            group_.activeReceiverIDs,
                                                            {},
                                                            {}};
    const std::uint64_t at = now();
    for (const DeviceID& receiver : group_.activeReceiverIDs) {
        if (group_.reportedOutputLatencyMilliseconds.contains(receiver)) {
            readiness.reportedLatencyReceiverIDs.insert(receiver);
        }
        if (clock_->service().isSynchronized(receiver, sessionID, at)) {
            readiness.synchronizedReceiverIDs.insert(receiver);
        }
    }
    if (!ProgramAudioGroupPausePolicy::isReadyToResume(readiness, sessionID)) {
        setStatusText(std::string(ProgramAudioGroupPausePolicy::awaitingResynchronizationStatus));
        // The gate opens with the next confirmed calibration; probing now,
        // with the rounds counted afresh, gets the group there.
        return clock_->restartClockRoundsAfterResume(sessionID);
    }
    road_->resumeCapture(sessionID);
}

ProgramAudioRemoteCommandDecision ProgramAudioController::decideRemoteCommand(
    const ProgramAudioRemoteCommand& command, const DeviceID& sender,
    std::optional<Uuid> mostRecentRequestID) const {
    ProgramAudioRemoteCommandContext context;
    context.programAudioEnabled = state().programAudioEnabled;
    context.sessionID = group_.sessionID;
    context.senderIsActive = group_.activeReceiverIDs.contains(sender);
    if (const PendingReceiver* pending = record(sender)) {
        context.senderAudioSessionToken = pending->audioSessionToken;
    }
    context.mostRecentRequestID = mostRecentRequestID;
    return ProgramAudioRemoteCommandPolicy::decide(command, sender, context);
}

void ProgramAudioController::handleProgramAudioRemoteCommand(
    const ProgramAudioRemoteCommand& command, const DeviceID& sender) {
    std::optional<Uuid> mostRecent;
    if (auto found = mostRecentRemoteRequestIDs_.find(sender);
        found != mostRecentRemoteRequestIDs_.end()) {
        mostRecent = found->second;
    }
    using Decision = ProgramAudioRemoteCommandDecision;
    const Decision decision = decideRemoteCommand(command, sender, mostRecent);
    if (decision.kind == Decision::Kind::cleanUpSender) {
        return delegate_.cleanupReceiver(sender, std::string(decision.cleanupReason));
    }
    if (!decision.recordsRequest()) return;
    mostRecentRemoteRequestIDs_[sender] = command.requestID;
    // Volume and pause are spaced apart each on their own: a pause between
    // volume steps must not be lost to the latest step.
    auto& requests = decision.kind == Decision::Kind::setGroupVolume ? remoteVolumeRequests_
                                                                     : remotePlaybackRequests_;
    requests.submit(sender, [this, command, sender] {
        // Applied now or up to an interval later: what changed meanwhile
        // (the sound stopped, the sender left the group) drops it quietly.
        const Decision now = decideRemoteCommand(command, sender, std::nullopt);
        if (now.kind == Decision::Kind::setGroupVolume) {
            delegate_.setProgramAudioVolume(now.groupVolume);
        } else if (now.kind == Decision::Kind::setGroupPaused) {
            setProgramAudioGroupPaused(now.paused, sender);
        }
    });
}

void ProgramAudioController::endPauseAndMixerSession() {
    mostRecentRemoteRequestIDs_.clear();
    remotePlaybackRequests_.reset();
    remoteVolumeRequests_.reset();
    mixer_->clearProgramAudioMuteAndSolo();
}

}  // namespace quorvel
