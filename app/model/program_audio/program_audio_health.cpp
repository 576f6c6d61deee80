// Each channel's playback health: shown without flooding the views, judged
// by the channel's quality monitor, and acted on by resynchronizing the
// channel (a silent restart and a rejoin on a freshly measured clock) or by
// keeping it out while the rest of the group plays on.

#include "app/model/program_audio/program_audio_controller.hpp"
#include "app/model/program_audio/program_audio_media_road.hpp"
#include "core/audio/program_audio_channel_rejoin_policy.hpp"
#include "core/audio/program_audio_playback_health_policy.hpp"

namespace quorvel {

namespace {

namespace Rejoin = ProgramAudioChannelRejoinPolicy;

}  // namespace

// Turns each speaker's health reports and failures into a decision of its quality monitor and
// carries that decision out. observePlaybackHealth() and observeProgramAudioStatus() both end in
// actOnQualityDecision(), where true means the recovery has taken the matter over. A
// resynchronization stops the channel, waits in automaticRecoveryTasks_ and then begins a rejoin
// guarded by a timeout in automaticRecoveryTimeoutTasks_; an isolation cancels both. The delayed
// tasks hold a weak pointer and the session identifier, so they can tell when their controller or
// session is gone.
void ProgramAudioController::publishPlaybackHealth(const ProgramAudioPlaybackHealth& health,
                                                   const DeviceID& receiver) {
    const auto& published = state().programAudioPlaybackHealth;
    const auto entry = published.find(receiver);
    const auto at = playbackHealthPublishedAt_.find(receiver);
    const std::uint64_t now = services_.clock.continuousNanoseconds();
    // A receiver's first report has neither an earlier value nor a time, and both are passed as
    // nullopt for the policy to judge.
    if (!ProgramAudioPlaybackHealthPolicy::shouldPublish(
            entry == published.end() ? std::nullopt : std::optional(entry->second), health,
            at == playbackHealthPublishedAt_.end() ? std::nullopt : std::optional(at->second),
            now)) {
        return;
    }
    // The time moves only when something is published. A suppressed report therefore does not push
    // the next publication further away.
    playbackHealthPublishedAt_[receiver] = now;
    publisher_.publish(
        [&](HostPublishedState& s) { s.programAudioPlaybackHealth[receiver] = health; });
}

bool ProgramAudioController::observePlaybackHealth(const ProgramAudioPlaybackHealth& health,
                                                   const DeviceID& receiver) {
    // The subscript creates a monitor at the receiver's first report. It then keeps its state
    // across reports until resetProgramAudioChannelRecovery() clears the map.
    const auto decision = qualityRecoveryMonitors_[receiver].evaluate(health, now());
    return actOnQualityDecision(receiver, decision);
}

// The receiver's own words stay for what the recovery leaves alone; the group
// recovery that follows publishes its own line about the channel.
bool ProgramAudioController::observeStatusFailure(std::optional<ProgramAudioFailure> failure,
                                                  const DeviceID& receiver) {
    if (failure && observeProgramAudioStatus(*failure, receiver)) return true;
    std::string text = programAudioFailureText(failure, receiver);
    publisher_.publish([&](HostPublishedState& s) { s.statusMessage = std::move(text); });
    return false;
}

bool ProgramAudioController::observeProgramAudioStatus(ProgramAudioFailure failure,
                                                       const DeviceID& receiver) {
    // Only failures that the policy maps to a quality issue reach the monitor. For the others,
    // false lets observeStatusFailure() show the receiver's text.
    const auto issue = ProgramAudioPlaybackHealthPolicy::recoveredIssue(failure);
    if (!issue) return false;
    const auto decision = qualityRecoveryMonitors_[receiver].recordAutomaticRecovery(*issue, now());
    return actOnQualityDecision(receiver, decision);
}

bool ProgramAudioController::actOnQualityDecision(
    const DeviceID& receiver, const ProgramAudioQualityRecoveryDecision& decision) {
    using Kind = ProgramAudioQualityRecoveryDecision::Kind;
    // The two acting kinds dereference the issue, so a decision of either kind must carry one.
    switch (decision.kind) {
        case Kind::monitor:
        case Kind::healthy:
            return false;
        case Kind::resynchronize:
            return resynchronizeProgramAudioChannel(receiver, *decision.issue, decision.attempt);
        case Kind::isolateUntilStable:
            isolateProgramAudioChannel(receiver, *decision.issue);
            return true;
    }
    return false;
}

bool ProgramAudioController::resynchronizeProgramAudioChannel(const DeviceID& receiver,
                                                              ProgramAudioQualityIssue issue,
                                                              int attempt) {
    // A restart needs the sound on, a session, a configuration for this receiver and its session
    // token. If one is missing, false tells the caller that no recovery was begun.
    const PendingReceiver* pending = record(receiver);
    if (!state().programAudioEnabled || !group_.sessionID ||
        !group_.configurationsByReceiver.contains(receiver) || !pending ||
        !pending->audioSessionToken) {
        return false;
    }
    // One recovery at a time per channel; a further verdict is absorbed.
    if (automaticRecoveryTasks_.contains(receiver)) return true;
    // A timeout still running from an earlier rejoin would otherwise expire in the middle of the
    // new attempt.
    automaticRecoveryTimeoutTasks_.cancel(receiver);
    const Uuid sessionID = *group_.sessionID;
    if (!updateSurroundRecovery(receiver, false, true)) return false;
    // The recovery may have had to end computer sound itself; then its reason
    // stays and nothing is left to restart.
    if (!isCurrent(sessionID)) return true;
    // The record is looked up again because the recovery update above may have changed it. Without
    // a token no stop is sent, but the restart is still scheduled.
    if (const PendingReceiver* current = record(receiver); current && current->audioSessionToken) {
        send(receiver, ProgramAudioControl{ProgramAudioControl::Stop{sessionID, receiver,
                                                                     *current->audioSessionToken}});
    }
    setStatusText(Rejoin::resynchronizingStatus(name(receiver), issue, attempt));
    std::weak_ptr<ProgramAudioController> weak = weak_from_this();
    automaticRecoveryTasks_.schedule(
        receiver, std::chrono::nanoseconds(Rejoin::resynchronizationDelay(issue)),
        [weak, sessionID, receiver] {
            if (auto self = weak.lock())
                self->runProgramAudioAutomaticRecovery(sessionID, receiver);
        });
    return true;
}

void ProgramAudioController::runProgramAudioAutomaticRecovery(const Uuid& sessionID,
                                                              const DeviceID& receiver) {
    // The map has already let go of this task.
    const PendingReceiver* pending = record(receiver);
    // The delay leaves time for the session to end, the channel to leave the missing phase, or its
    // token or endpoint to vanish. In each of these cases the restart is dropped without a
    // message.
    if (!isCurrent(sessionID) || recoveryPhase(receiver) != SurroundSpeakerRecoveryPhase::missing ||
        !pending || !pending->audioSessionToken || !road_->hasEndpoint(receiver)) {
        return;
    }
    // A rejoin that cannot begin is reported to the monitor as a failed clock synchronization, so
    // it leads to a new decision. As this task is out of the map, another resynchronization can be
    // scheduled rather than absorbed.
    if (!beginProgramAudioChannelRejoin(receiver)) {
        observeProgramAudioStatus(ProgramAudioFailure::clockSynchronizationFailed, receiver);
        return;
    }
    std::weak_ptr<ProgramAudioController> weak = weak_from_this();
    automaticRecoveryTimeoutTasks_.schedule(
        receiver, std::chrono::nanoseconds(Rejoin::rejoinTimeoutNanoseconds),
        [weak, sessionID, receiver] {
            if (auto self = weak.lock()) self->runProgramAudioRejoinTimeout(sessionID, receiver);
        });
}

void ProgramAudioController::isolateProgramAudioChannel(const DeviceID& receiver,
                                                        ProgramAudioQualityIssue issue) {
    // Both waiting tasks go first, so that neither a scheduled restart nor an old rejoin timeout
    // acts on the isolated channel.
    automaticRecoveryTasks_.cancel(receiver);
    automaticRecoveryTimeoutTasks_.cancel(receiver);
    // The session and the token are copied before the recovery update, which may end computer
    // sound. The enabled flag is read after it, to see whether the group is still playing.
    const std::optional<Uuid> sessionID = group_.sessionID;
    const PendingReceiver* pending = record(receiver);
    const std::optional<Bytes> token = pending ? pending->audioSessionToken : std::nullopt;
    updateSurroundRecovery(receiver, false, false);
    if (state().programAudioEnabled && sessionID && token) {
        send(receiver,
             ProgramAudioControl{ProgramAudioControl::Stop{*sessionID, receiver, *token}});
        setStatusText(Rejoin::isolatedStatus(name(receiver), issue));
    } else {
        // Reached when the sound is off after the update, or when there is no session or token to
        // address a stop to.
        setStatusText(std::string(Rejoin::qualityStopReason));
    }
}

// Cancels the pending work of every channel before clearing what it acts on. Dropping the monitors
// lets the next session judge each channel without the earlier attempts.
void ProgramAudioController::resetProgramAudioChannelRecovery() {
    automaticRecoveryTasks_.cancelAll();
    automaticRecoveryTimeoutTasks_.cancelAll();
    rejoinProbeTasks_.cancelAll();
    rejoinFadeTasks_.cancelAll();
    playbackHealthPublishedAt_.clear();
    qualityRecoveryMonitors_.clear();
    publisher_.publish([](HostPublishedState& s) { s.programAudioPlaybackHealth.clear(); });
}

}  // namespace quorvel
