// Pausing and resuming the whole speaker group, from the computer's own
// switch or from a speaker's remote command, and how a capture or resume task
// that did not get its tap ends.

#include "app/model/program_audio/program_audio_pause.hpp"

#include <string>

#include "app/model/program_audio/program_audio_clock_binder.hpp"
#include "app/model/program_audio/program_audio_context.hpp"
#include "app/model/program_audio/program_audio_group_session.hpp"
#include "app/model/program_audio/program_audio_media_road.hpp"
#include "core/audio/mac_process_audio_isolation_error.hpp"
#include "core/audio/program_audio_group_pause_policy.hpp"
#include "core/audio/program_audio_playout_policies.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {

// Turns a wish to pause or play into a published flag, a playback message to the active receivers
// that hold a token, and a paused or resumed capture. The local switch enters through the toggle,
// remote commands through a policy decision and a coalescer keyed by sender, and both meet in
// setProgramAudioGroupPaused. A pause takes effect at once, while a resume must first pass a
// readiness check on clocks and reported latencies and otherwise starts new clock rounds. Session,
// active receivers and start step live in the shared context, so the methods that change them
// assert the main actor.
ProgramAudioPause::ProgramAudioPause(ProgramAudioContext& context, ProgramAudioClockBinder& clock,
                                     ProgramAudioMediaRoad& road)
    : context_(context),
      clock_(clock),
      road_(road),
      remotePlaybackRequests_(context.services.mainActor),
      remoteVolumeRequests_(context.services.mainActor) {}

// Changes the published flag alone. Receivers and capture stay as they are, so a caller that wants
// the group to follow goes through setProgramAudioGroupPaused.
void ProgramAudioPause::setPaused(bool paused) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    context_.publisher.publish([&](HostPublishedState& s) { s.programAudioPaused = paused; });
}

void ProgramAudioPause::setProgramAudioGroupPaused(bool paused, std::optional<DeviceID> requester) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The session is dereferenced right after this without a check of its own, so the code relies
    // on the policy refusing a change when no session exists.
    if (!ProgramAudioGroupPausePolicy::changesPause(context_.state().programAudioEnabled,
                                                    context_.group.sessionID.has_value(),
                                                    context_.state().programAudioPaused, paused)) {
        return;
    }
    const Uuid sessionID = *context_.group.sessionID;
    // The flag has to be published before resumeProgramAudioGroup runs, because the readiness
    // check there reads it back from the state.
    setPaused(paused);
    const ProgramAudioPlaybackState wanted =
        paused ? ProgramAudioPlaybackState::paused : ProgramAudioPlaybackState::playing;
    for (const DeviceID& receiver : context_.group.activeReceiverIDs) {
        const PendingReceiver* pending = context_.record(receiver);
        // The message carries the receiver's token, so a receiver without a record or token is
        // passed over while the others are still told.
        if (!pending || !pending->audioSessionToken) continue;
        context_.send(receiver, ProgramAudioControl{ProgramAudioControl::SetPlaybackState{
                                    {sessionID, receiver, *pending->audioSessionToken, wanted}}});
    }
    std::optional<std::string> requesterName;
    if (requester) requesterName = context_.name(*requester);
    if (!paused) {
        // Set before the resume, which may replace this text with the one about waiting for
        // resynchronization.
        context_.setStatusText(ProgramAudioGroupPausePolicy::resumeRequestedStatus(requesterName));
        return resumeProgramAudioGroup(sessionID);
    }
    // A paused group steps back to waiting for its clocks; resumeProgramAudioGroup moves it on to
    // startingCapture once the readiness check passes.
    context_.group.startStep = ProgramAudioStartStep::awaitingSynchronization;
    road_.pauseCapture();
    context_.setStatusText(ProgramAudioGroupPausePolicy::pausedStatus(requesterName));
}

void ProgramAudioPause::toggleProgramAudioGroupPause() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    if (!context_.state().programAudioEnabled) return;
    setProgramAudioGroupPaused(!context_.state().programAudioPaused, std::nullopt);
}

void ProgramAudioPause::resumeProgramAudioGroup(const Uuid& sessionID) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The last two sets start empty and are filled by the loop below. With A and B active, both
    // latencies reported but only A synchronized, they end as {A, B} and {A}, and the policy
    // compares them with the active set.
    ProgramAudioGroupPausePolicy::ResumeReadiness readiness{context_.group.isCaptureStarted(),
                                                            context_.state().programAudioEnabled,
                                                            context_.state().programAudioPaused,
                                                            context_.group.sessionID,
                                                            context_.group.activeReceiverIDs,
                                                            {},
                                                            {}};
    // One reading serves the whole loop, so all receivers are judged at the same instant.
    const std::uint64_t at = context_.now();
    for (const DeviceID& receiver : context_.group.activeReceiverIDs) {
        if (context_.group.reportedOutputLatencyMilliseconds.contains(receiver)) {
            readiness.reportedLatencyReceiverIDs.insert(receiver);
        }
        if (clock_.service().isSynchronized(receiver, sessionID, at)) {
            readiness.synchronizedReceiverIDs.insert(receiver);
        }
    }
    if (!ProgramAudioGroupPausePolicy::isReadyToResume(readiness, sessionID)) {
        context_.setStatusText(
            std::string(ProgramAudioGroupPausePolicy::awaitingResynchronizationStatus));
        // The gate opens with the next confirmed calibration; probing now,
        // with the rounds counted afresh, gets the group there.
        return clock_.restartClockRoundsAfterResume(sessionID);
    }
    context_.group.startStep = ProgramAudioStartStep::startingCapture;
    road_.resumeCapture(sessionID);
}

// Builds the policy's context from the state at the moment of the call and changes nothing. That
// lets handleProgramAudioRemoteCommand ask twice, once on arrival and once when the request is
// applied.
ProgramAudioRemoteCommandDecision ProgramAudioPause::decideRemoteCommand(
    const ProgramAudioRemoteCommand& command, const DeviceID& sender,
    std::optional<Uuid> mostRecentRequestID) const {
    ProgramAudioRemoteCommandContext context;
    context.programAudioEnabled = context_.state().programAudioEnabled;
    context.sessionID = context_.group.sessionID;
    context.senderIsActive = context_.group.activeReceiverIDs.contains(sender);
    if (const PendingReceiver* pending = context_.record(sender)) {
        context.senderAudioSessionToken = pending->audioSessionToken;
    }
    context.mostRecentRequestID = mostRecentRequestID;
    return ProgramAudioRemoteCommandPolicy::decide(command, sender, context);
}

void ProgramAudioPause::handleProgramAudioRemoteCommand(const ProgramAudioRemoteCommand& command,
                                                        const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    std::optional<Uuid> mostRecent;
    if (auto found = mostRecentRemoteRequestIDs_.find(sender);
        found != mostRecentRemoteRequestIDs_.end()) {
        mostRecent = found->second;
    }
    using Decision = ProgramAudioRemoteCommandDecision;
    const Decision decision = decideRemoteCommand(command, sender, mostRecent);
    if (decision.kind == Decision::Kind::cleanUpSender) {
        return context_.delegate.cleanupReceiver(sender, std::string(decision.cleanupReason));
    }
    // A command that is not recorded leaves the stored identifier alone, so the next one is still
    // compared with the last accepted request.
    if (!decision.recordsRequest()) return;
    // Stored on acceptance rather than on application, so a repeat that arrives while the first is
    // still waiting in the coalescer already finds its identifier here.
    mostRecentRemoteRequestIDs_[sender] = command.requestID;
    // Volume and pause are spaced apart each on their own: a pause between
    // volume steps must not be lost to the latest step.
    auto& requests = decision.kind == Decision::Kind::setGroupVolume ? remoteVolumeRequests_
                                                                     : remotePlaybackRequests_;
    // Command and sender are captured by value because the block may run after this call has
    // returned and its arguments are gone.
    requests.submit(sender, [this, command, sender] {
        // Applied now or up to an interval later: what changed meanwhile
        // (the sound stopped, the sender left the group) drops it quietly.
        const Decision now = decideRemoteCommand(command, sender, std::nullopt);
        if (now.kind == Decision::Kind::setGroupVolume) {
            context_.delegate.setProgramAudioVolume(now.groupVolume);
        } else if (now.kind == Decision::Kind::setGroupPaused) {
            setProgramAudioGroupPaused(now.paused, sender);
        }
    });
}

void ProgramAudioPause::endPauseSession() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // With the identifiers gone, a receiver's first request after the stop is judged without a
    // predecessor.
    mostRecentRemoteRequestIDs_.clear();
    remotePlaybackRequests_.reset();
    remoteVolumeRequests_.reset();
}

}  // namespace quorvel
