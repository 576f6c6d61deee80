// Each channel's playback health, its leaving the playing group and its
// return: shown without flooding the views, judged by the channel's quality
// monitor, acted on by resynchronizing the channel or keeping it out while the
// rest of the group plays on.

#include "app/model/program_audio/program_audio_channel_recovery.hpp"

#include "app/model/program_audio/program_audio_clock_binder.hpp"
#include "app/model/program_audio/program_audio_context.hpp"
#include "app/model/program_audio/program_audio_group_session.hpp"
#include "app/model/program_audio/program_audio_media_road.hpp"
#include "app/model/program_audio/program_audio_speaker_channels.hpp"
#include "core/audio/program_audio_channel_rejoin_policy.hpp"
#include "core/audio/program_audio_playback_health_policy.hpp"
#include "core/clock/master_media_clock.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

namespace {

namespace Rejoin = ProgramAudioChannelRejoinPolicy;

// Wraps a plain nanosecond count for the task maps; the std::chrono type is signed, so the count
// must fit its range.
std::chrono::nanoseconds nanoseconds(std::uint64_t value) {
    return std::chrono::nanoseconds(value);
}

}  // namespace

// The context, clock binder, media road and delegate are held by reference and must outlive this
// object. All four task maps are built on the main actor, the same queue the public methods
// assert, so the maps and group state are used without locks.
ProgramAudioChannelRecovery::ProgramAudioChannelRecovery(ProgramAudioContext& context,
                                                         ProgramAudioClockBinder& clock,
                                                         ProgramAudioMediaRoad& road,
                                                         Delegate& delegate)
    : context_(context),
      clock_(clock),
      road_(road),
      delegate_(delegate),
      automaticRecoveryTasks_(context.services.mainActor),
      automaticRecoveryTimeoutTasks_(context.services.mainActor),
      rejoinProbeTasks_(context.services.mainActor),
      rejoinFadeTasks_(context.services.mainActor) {}

// The policy compares the new health with what the views show now and with the time of the last
// publication. A receiver seen for the first time, or again after leaving the group, has neither
// and passes two empty values.
void ProgramAudioChannelRecovery::publishPlaybackHealth(const ProgramAudioPlaybackHealth& health,
                                                        const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const auto& published = context_.state().programAudioPlaybackHealth;
    const auto entry = published.find(receiver);
    const auto at = playbackHealthPublishedAt_.find(receiver);
    const std::uint64_t now = context_.services.clock.continuousNanoseconds();
    if (!ProgramAudioPlaybackHealthPolicy::shouldPublish(
            entry == published.end() ? std::nullopt : std::optional(entry->second), health,
            at == playbackHealthPublishedAt_.end() ? std::nullopt : std::optional(at->second),
            now)) {
        return;
    }
    // The time is noted only for health that really goes out, so reports held back don't push the
    // next publication further away.
    playbackHealthPublishedAt_[receiver] = now;
    context_.publisher.publish(
        [&](HostPublishedState& s) { s.programAudioPlaybackHealth[receiver] = health; });
}

// Returns true when the verdict led to action on the channel, false when the caller may go on
// treating it as playing.
bool ProgramAudioChannelRecovery::observePlaybackHealth(const ProgramAudioPlaybackHealth& health,
                                                        const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The subscript creates a monitor on the receiver's first report. It stays until
    // resetProgramAudioChannelRecovery, so attempts are counted across several departures and
    // returns of the same channel.
    const auto decision = qualityRecoveryMonitors_[receiver].evaluate(health, context_.now());
    return actOnQualityDecision(receiver, decision);
}

// The receiver's own words stay for what the recovery leaves alone; the group
// recovery that follows publishes its own line about the channel.
bool ProgramAudioChannelRecovery::observeStatusFailure(std::optional<ProgramAudioFailure> failure,
                                                       const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // A missing failure value skips the recovery and gets the general text. Returning here matters
    // because the recovery has already set its own status line, which the failure text would
    // overwrite.
    if (failure && observeProgramAudioStatus(*failure, receiver)) return true;
    std::string text = programAudioFailureText(failure, receiver);
    context_.publisher.publish([&](HostPublishedState& s) { s.statusMessage = std::move(text); });
    return false;
}

// Feeds a reported failure into the same monitor that judges health samples, so both kinds of
// trouble draw on one count of attempts. The rejoin paths call it too when an attempt fails, which
// is how one failed return leads to the next try or to isolation.
bool ProgramAudioChannelRecovery::observeProgramAudioStatus(ProgramAudioFailure failure,
                                                            const DeviceID& receiver) {
    const auto issue = ProgramAudioPlaybackHealthPolicy::recoveredIssue(failure);
    if (!issue) return false;
    const auto decision =
        qualityRecoveryMonitors_[receiver].recordAutomaticRecovery(*issue, context_.now());
    return actOnQualityDecision(receiver, decision);
}

// Both acting kinds dereference the issue, so a decision to resynchronize or isolate must carry
// one.
bool ProgramAudioChannelRecovery::actOnQualityDecision(
    const DeviceID& receiver, const ProgramAudioQualityRecoveryDecision& decision) {
    using Kind = ProgramAudioQualityRecoveryDecision::Kind;
    switch (decision.kind) {
        case Kind::monitor:
        case Kind::healthy:
            return false;
        case Kind::resynchronize:
            // This can still be false, when the channel has no session, configuration or token to
            // restart with; the caller then handles the report as if no recovery had begun.
            return resynchronizeProgramAudioChannel(receiver, *decision.issue, decision.attempt);
        case Kind::isolateUntilStable:
            isolateProgramAudioChannel(receiver, *decision.issue);
            return true;
    }
    return false;
}

// Takes the channel out, tells its receiver to stop, and schedules the return after a delay that
// depends on the issue. The result is true when the trouble is taken care of, even if that meant
// only absorbing it or ending computer sound.
bool ProgramAudioChannelRecovery::resynchronizeProgramAudioChannel(const DeviceID& receiver,
                                                                   ProgramAudioQualityIssue issue,
                                                                   int attempt) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const PendingReceiver* pending = context_.record(receiver);
    if (!context_.state().programAudioEnabled || !context_.group.sessionID ||
        !context_.group.configurationsByReceiver.contains(receiver) || !pending ||
        !pending->audioSessionToken) {
        return false;
    }
    // One recovery at a time per channel; a further verdict is absorbed.
    if (automaticRecoveryTasks_.contains(receiver)) return true;
    // A deadline left from an earlier rejoin would otherwise fire during this new attempt and cut
    // it short.
    automaticRecoveryTimeoutTasks_.cancel(receiver);
    const Uuid sessionID = *context_.group.sessionID;
    // The endpoint is kept and a rejoin is announced, so losing the only active channel here
    // leaves the session running in silence instead of stopping it.
    if (!updateSurroundRecovery(receiver, false, true)) return false;
    // The recovery may have had to end computer sound itself; then its reason
    // stays and nothing is left to restart.
    if (!context_.isCurrent(sessionID)) return true;
    // The record is looked up afresh, since the calls above may have changed it, and the stop must
    // carry the token the receiver holds now.
    if (const PendingReceiver* current = context_.record(receiver);
        current && current->audioSessionToken) {
        context_.send(receiver, ProgramAudioControl{ProgramAudioControl::Stop{
                                    sessionID, receiver, *current->audioSessionToken}});
    }
    context_.setStatusText(Rejoin::resynchronizingStatus(context_.name(receiver), issue, attempt));
    // The session is captured by value and compared when the task runs, so a task left over from
    // an earlier session does nothing.
    automaticRecoveryTasks_.schedule(
        receiver, std::chrono::nanoseconds(Rejoin::resynchronizationDelay(issue)),
        [this, sessionID, receiver] { runProgramAudioAutomaticRecovery(sessionID, receiver); });
    return true;
}

void ProgramAudioChannelRecovery::runProgramAudioAutomaticRecovery(const Uuid& sessionID,
                                                                   const DeviceID& receiver) {
    // The map has already let go of this task.
    const PendingReceiver* pending = context_.record(receiver);
    // The channel must still be missing: if it has begun to rejoin by another path during the
    // delay, a second start would disturb it. The endpoint must also still exist, because the
    // rejoin only re-enables it.
    if (!context_.isCurrent(sessionID) ||
        context_.group.recoveryPhase(receiver) != SurroundSpeakerRecoveryPhase::missing ||
        !pending || !pending->audioSessionToken || !road_.channels().hasEndpoint(receiver)) {
        return;
    }
    if (!beginProgramAudioChannelRejoin(receiver)) {
        // Counts as a further failed attempt. The monitor may answer with another
        // resynchronization, which can be scheduled from here only because this task no longer
        // occupies its place in the map.
        observeProgramAudioStatus(ProgramAudioFailure::clockSynchronizationFailed, receiver);
        return;
    }
    // The deadline is set after a successful start, and only on this automatic path.
    // completeChannelRejoin cancels it.
    automaticRecoveryTimeoutTasks_.schedule(
        receiver, std::chrono::nanoseconds(Rejoin::rejoinTimeoutNanoseconds),
        [this, sessionID, receiver] { runProgramAudioRejoinTimeout(sessionID, receiver); });
}

// Takes the channel out with no return scheduled. Pending recovery and its deadline go first, so
// that neither brings the channel back after the verdict.
void ProgramAudioChannelRecovery::isolateProgramAudioChannel(const DeviceID& receiver,
                                                             ProgramAudioQualityIssue issue) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    automaticRecoveryTasks_.cancel(receiver);
    automaticRecoveryTimeoutTasks_.cancel(receiver);
    // Session and token are copied before the channel leaves, because leaving may stop computer
    // sound and with it the state they are read from.
    const std::optional<Uuid> sessionID = context_.group.sessionID;
    const PendingReceiver* pending = context_.record(receiver);
    const std::optional<Bytes> token = pending ? pending->audioSessionToken : std::nullopt;
    // No rejoin is awaited, so if this was the last active channel computer sound stops within
    // this call.
    updateSurroundRecovery(receiver, false, false);
    // Tested after the departure: if sound is still enabled, the others play on and this receiver
    // alone is told to stop. Otherwise the status gives the quality reason for the whole stop.
    if (context_.state().programAudioEnabled && sessionID && token) {
        context_.send(receiver,
                      ProgramAudioControl{ProgramAudioControl::Stop{*sessionID, receiver, *token}});
        context_.setStatusText(Rejoin::isolatedStatus(context_.name(receiver), issue));
    } else {
        context_.setStatusText(std::string(Rejoin::qualityStopReason));
    }
}

// Clears only what this class tracks and the published health; endpoints, clock bindings and the
// group's coordinator are left untouched. Tasks are cancelled first so none runs against the
// emptied maps.
void ProgramAudioChannelRecovery::resetProgramAudioChannelRecovery() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    automaticRecoveryTasks_.cancelAll();
    automaticRecoveryTimeoutTasks_.cancelAll();
    rejoinProbeTasks_.cancelAll();
    rejoinFadeTasks_.cancelAll();
    playbackHealthPublishedAt_.clear();
    qualityRecoveryMonitors_.clear();
    context_.publisher.publish([](HostPublishedState& s) { s.programAudioPlaybackHealth.clear(); });
}

// --- a channel leaves the group ---------------------------------------------------------

// The one place where a channel leaves the playing group: it is marked
// missing, loses its health, clock and tasks, and the rest of the group plays
// on, or computer sound stops when nothing is left to play or to wait for.

bool ProgramAudioChannelRecovery::updateSurroundRecovery(const DeviceID& receiver,
                                                         bool removesEndpoint, bool awaitsRejoin) {
    // False means the receiver is not part of a running group and nothing was changed. True means
    // the departure was handled, which includes the cases where computer sound was stopped.
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    if (!context_.state().programAudioEnabled ||
        !context_.group.configurationsByReceiver.contains(receiver) ||
        !context_.group.recoveryCoordinator) {
        return false;
    }
    const auto speaker = context_.group.recoveryCoordinator->speakers().find(receiver);
    if (speaker == context_.group.recoveryCoordinator->speakers().end()) return false;
    // The role is copied now because the coordinator may be replaced below, after which the
    // iterator into its speakers can't be relied on.
    const std::optional<SurroundChannelRole> role = speaker->second.channelRole;
    // A speaker already missing (excluded before, now disconnecting) is left
    // as it is; the clean-up below still runs.
    if (speaker->second.phase != SurroundSpeakerRecoveryPhase::missing) {
        // The change is tried on a copy and stored only on success, so an exception can't leave
        // the group with a half-changed coordinator.
        SurroundGroupRecoveryCoordinator coordinator = *context_.group.recoveryCoordinator;
        try {
            coordinator.markSpeakerMissing(receiver);
        } catch (const std::exception&) {
            context_.seam.stopProgramAudio(std::string(Rejoin::recoveryStateFailedReason));
            return true;
        }
        context_.group.recoveryCoordinator = std::move(coordinator);
    }

    // Removed before the volumes are broadcast and the remaining channels counted, so both see the
    // group without this one.
    context_.group.activeReceiverIDs.erase(receiver);
    context_.group.readyReceiverIDs.erase(receiver);
    playbackHealthPublishedAt_.erase(receiver);
    context_.publisher.publish([&](HostPublishedState& s) {
        // Only the solo flag is cleared, and the channel's other controls stay for its return. A
        // solo left on an absent channel would keep the rest muted.
        if (auto control = s.programAudioChannelControls.find(receiver);
            control != s.programAudioChannelControls.end() && control->second.isSoloed) {
            control->second.isSoloed = false;
        }
        s.programAudioPlaybackHealth.erase(receiver);
    });
    clock_.unbindChannel(receiver);

    // Removing the endpoint ends any hope of an automatic return, so the recovery tasks go too.
    // When the endpoint is kept they are left alone, and callers cancel them if they need to.
    if (removesEndpoint) {
        automaticRecoveryTasks_.cancel(receiver);
        automaticRecoveryTimeoutTasks_.cancel(receiver);
        road_.channels().removeEndpoint(receiver);
    } else {
        // The endpoint keeps its sender, key and sequence for the rejoin.
        road_.channels().disableEndpoint(receiver);
    }
    // Probes and fade belong to a rejoin that this departure ends, whether or not the endpoint
    // survives.
    rejoinProbeTasks_.cancel(receiver);
    rejoinFadeTasks_.cancel(receiver);
    clock_.publishClockDiagnostics();

    // For example, if one of two channels leaves, one remains and the excluded status reports 1.
    // If a lone channel leaves, the session stops here, unless a rejoin is awaited, in which case
    // it goes on with the silent recovery status.
    if (context_.group.activeReceiverIDs.empty() && !awaitsRejoin) {
        context_.seam.stopProgramAudio(std::string(Rejoin::lastChannelLostReason));
        return true;
    }
    // A lost soloed channel leaves the others silent until they hear again.
    delegate_.restartVolumeBroadcast();
    if (context_.group.activeReceiverIDs.empty()) {
        context_.setStatusText(Rejoin::silentRecoveryStatus(context_.name(receiver), role));
    } else {
        context_.setStatusText(Rejoin::excludedStatus(context_.name(receiver), role,
                                                      context_.group.activeReceiverIDs.size()));
    }
    return true;
}

// --- a channel comes back -----------------------------------------------------------------

// A channel that left the playing group comes back: it restarts silent with
// the receiver's current token, its clock is measured again, and once the
// receiver has confirmed the new calibration its packets flow again from a
// common instant and its volume rises in four steps.

bool ProgramAudioChannelRecovery::beginProgramAudioChannelRejoin(const DeviceID& receiver) {
    // The channel must be missing, so a second call during a rejoin returns false and changes
    // nothing. True means only that the return has begun: the channel is not active until
    // completeChannelRejoin succeeds.
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const PendingReceiver* pending = context_.record(receiver);
    const auto stored = context_.group.configurationsByReceiver.find(receiver);
    if (!context_.state().programAudioEnabled || !context_.group.sessionID ||
        context_.group.recoveryPhase(receiver) != SurroundSpeakerRecoveryPhase::missing ||
        stored == context_.group.configurationsByReceiver.end() || !pending ||
        !pending->audioSessionToken) {
        return false;
    }
    const Bytes token = *pending->audioSessionToken;
    // The stream identifier is derived from the token; a token that yields none ends the attempt
    // before any state is touched.
    const auto streamID = Rejoin::streamID(token);
    if (!streamID) return false;
    const Uuid sessionID = *context_.group.sessionID;

    SurroundGroupRecoveryCoordinator coordinator = *context_.group.recoveryCoordinator;
    ProgramAudioConfiguration configuration;
    try {
        coordinator.beginSynchronizedRejoin(receiver);
        // Stored before the steps that can still throw, so a later exception has to be undone,
        // which failProgramAudioChannelRejoinStart does with the copy handed to it.
        context_.group.recoveryCoordinator = coordinator;
        // Whether the receiver also shows the display goes into its video presentation delay, so
        // it is read from the current connection, not from the stored configuration.
        const bool showsDisplay =
            pending->connectionState.activeRoles().contains(DeviceSessionRoles::display);
        configuration =
            Rejoin::rejoinConfiguration(stored->second, sessionID, token, *streamID,
                                        Rejoin::videoPresentationDelayMilliseconds(
                                            context_.group.timingPlan, receiver, showsDisplay));
        configuration.validate();
        clock_.bindRejoiningChannel(receiver, sessionID, token);
    } catch (const std::exception&) {
        failProgramAudioChannelRejoinStart(receiver, std::move(coordinator));
        return false;
    }
    // The start goes out only once the configuration is valid and the clock is bound, so a failure
    // above leaves the receiver stopped.
    context_.send(receiver, ProgramAudioControl{ProgramAudioControl::Start{configuration}});
    // The probe round checks for the rejoining phase and would end at once had the coordinator not
    // been stored first.
    startProgramAudioRejoinProbes(receiver, sessionID);
    context_.setStatusText(Rejoin::rejoiningStatus(context_.name(receiver)));
    clock_.publishClockDiagnostics();
    return true;
}

void ProgramAudioChannelRecovery::failProgramAudioChannelRejoinStart(
    const DeviceID& receiver, SurroundGroupRecoveryCoordinator coordinator) {
    try {
        // The copy is rejoining if the failure came after the rejoin began, and this returns it to
        // missing. If the beginning itself failed there may be nothing to cancel, hence the
        // tolerated exception.
        coordinator.cancelRejoin(receiver);
    } catch (const std::exception&) {
        // Still missing: the rejoin never began.
    }
    context_.group.recoveryCoordinator = std::move(coordinator);
    clock_.dropBinding(receiver);
    road_.channels().disableEndpoint(receiver);
    context_.setStatusText(Rejoin::rejoinFailedStatus(context_.name(receiver)));
    clock_.publishClockDiagnostics();
}

// --- probes and the timeout ----------------------------------------------------------------

void ProgramAudioChannelRecovery::startProgramAudioRejoinProbes(const DeviceID& receiver,
                                                                const Uuid& sessionID) {
    // Even the first round goes through the map, so cancelling the receiver's entry stops probing
    // at any point.
    rejoinProbeTasks_.schedule(receiver, std::chrono::nanoseconds::zero(),
                               [this, sessionID, receiver] {
                                   { runProgramAudioRejoinProbes(sessionID, receiver); }
                               });
}

// One round: a restart of a failed estimation, six probes 40 ms apart, then
// a pause; rounds go on until the rejoin ends one way or another.
void ProgramAudioChannelRecovery::runProgramAudioRejoinProbes(const Uuid& sessionID,
                                                              const DeviceID& receiver) {
    // This check at the start of each round ends the loop once the channel has rejoined, gone
    // missing again or lost its session.
    if (!context_.isCurrent(sessionID) ||
        context_.group.recoveryPhase(receiver) != SurroundSpeakerRecoveryPhase::rejoining) {
        return;
    }
    clock_.restartProgramAudioClockIfFailed(receiver, sessionID,
                                            ClockSynchronizationTrigger::rejoining);
    // A failed refresh is tolerated, as the probes below are sent regardless and the next round
    // tries the refresh again.
    try {
        clock_.service().refresh(receiver, sessionID, ClockSynchronizationTrigger::rejoining);
    } catch (const std::exception&) {
    }
    sendProgramAudioRejoinProbe(sessionID, receiver, 0);
}

void ProgramAudioChannelRecovery::sendProgramAudioRejoinProbe(const Uuid& sessionID,
                                                              const DeviceID& receiver, int sent) {
    // The counter holds the probes already sent. With six probes 40 ms apart, values 0 to 5 send
    // at 0 to 200 ms, and the call with 6, at 240 ms, sends nothing and schedules the pause before
    // the next round.
    if (sent == Rejoin::rejoinProbesPerRound) {
        rejoinProbeTasks_.schedule(receiver, nanoseconds(Rejoin::rejoinRoundPauseNanoseconds),
                                   [this, sessionID, receiver] {
                                       { runProgramAudioRejoinProbes(sessionID, receiver); }
                                   });
        return;
    }
    clock_.sendProgramAudioClockProbe(receiver, sessionID);
    rejoinProbeTasks_.schedule(receiver, nanoseconds(Rejoin::rejoinProbeIntervalNanoseconds),
                               [this, sessionID, receiver, sent] {
                                   { sendProgramAudioRejoinProbe(sessionID, receiver, sent + 1); }
                               });
}

void ProgramAudioChannelRecovery::runProgramAudioRejoinTimeout(const Uuid& sessionID,
                                                               const DeviceID& receiver) {
    // A rejoin that completed, or a channel that has left again, makes the deadline meaningless.
    if (!context_.isCurrent(sessionID) ||
        context_.group.recoveryPhase(receiver) != SurroundSpeakerRecoveryPhase::rejoining) {
        return;
    }
    SurroundGroupRecoveryCoordinator coordinator = *context_.group.recoveryCoordinator;
    try {
        coordinator.cancelRejoin(receiver);
    } catch (const std::exception&) {
    }
    // Stored before the failure is reported, because the monitor's answer may start another
    // resynchronization at once, and its task later requires the channel to be missing.
    context_.group.recoveryCoordinator = std::move(coordinator);
    rejoinProbeTasks_.cancel(receiver);
    road_.channels().disableEndpoint(receiver);
    context_.setStatusText(Rejoin::noResynchronizationStatus(context_.name(receiver)));
    observeProgramAudioStatus(ProgramAudioFailure::clockSynchronizationFailed, receiver);
}

// --- completion ----------------------------------------------------------------------------

void ProgramAudioChannelRecovery::completeChannelRejoin(const DeviceID& receiver,
                                                        const Uuid& sessionID) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // Returning here leaves the rejoin under way, with probes and deadline still running, so a
    // later call can complete it.
    if (!context_.isCurrent(sessionID) ||
        !clock_.service().isSynchronized(receiver, sessionID, context_.now()))
        return;
    const PendingReceiver* pending = context_.record(receiver);
    const auto stored = context_.group.configurationsByReceiver.find(receiver);
    // Repeated confirmations stop here too: after the first success the channel is active, no
    // longer rejoining.
    if (context_.group.recoveryPhase(receiver) != SurroundSpeakerRecoveryPhase::rejoining ||
        stored == context_.group.configurationsByReceiver.end() || !pending ||
        !pending->audioSessionToken || !context_.group.timingPlan) {
        return;
    }
    const Bytes token = *pending->audioSessionToken;
    const auto streamID = Rejoin::streamID(token);
    if (!streamID) return;
    const auto adjustment = context_.group.timingPlan->adjustment(receiver);
    // A channel without an adjustment in the timing plan gets no extra delay. With a base lead of
    // 200 ms and an adjustment of 30 ms, the instant is requested for a lead of 230 ms.
    const double delay = adjustment ? adjustment->additionalPresentationDelayMilliseconds : 0;
    std::uint64_t rejoinAt = 0;
    try {
        rejoinAt = MasterMediaClock{context_.services.masterNow}.presentationTime(
            context_.group.timingPlan->basePresentationLeadMilliseconds + delay);
    } catch (const std::exception&) {
        return;
    }

    SurroundGroupRecoveryCoordinator coordinator = *context_.group.recoveryCoordinator;
    try {
        // The completion is made on the copy and the endpoint enabled before anything is stored.
        // If either throws, the group still has the speaker as rejoining, which the failure path
        // relies on.
        coordinator.completeSynchronizedRejoin(receiver, rejoinAt, context_.now());
        road_.channels().enableEndpoint(receiver, delay);
    } catch (const std::exception&) {
        return failProgramAudioChannelRejoinCompletion(receiver);
    }

    // The volume is worked out for the group as it will be with this channel back, although it
    // only joins the active set further down.
    std::set<DeviceID> channels = context_.group.activeReceiverIDs;
    channels.insert(receiver);
    const ProgramAudioConfiguration configuration =
        Rejoin::reboundConfiguration(stored->second, sessionID, token, *streamID,
                                     delegate_.effectiveChannelVolume(receiver, channels));
    // The stored configuration carries the full effective volume, token and stream of the return;
    // the ramp sends its reduced volumes in copies and leaves this one unchanged.
    context_.group.configurationsByReceiver[receiver] = configuration;
    context_.group.recoveryCoordinator = std::move(coordinator);
    context_.group.activeReceiverIDs.insert(receiver);
    automaticRecoveryTimeoutTasks_.cancel(receiver);
    // The window and its attempts stay, so a channel that keeps failing is
    // still isolated; only the sample history starts over.
    bool afterAutomaticRecovery = false;
    if (auto monitor = qualityRecoveryMonitors_.find(receiver);
        monitor != qualityRecoveryMonitors_.end()) {
        // Read only to choose the status text, which tells a return after automatic recovery from
        // any other.
        afterAutomaticRecovery = monitor->second.automaticRecoveryAttempts() > 0;
        monitor->second.resetBaseline();
    }
    rejoinProbeTasks_.cancel(receiver);
    startProgramAudioChannelFadeIn(receiver, sessionID, configuration, rejoinAt);
    context_.setStatusText(Rejoin::rejoinedStatus(
        context_.name(receiver), configuration.channelRole, afterAutomaticRecovery));
}

void ProgramAudioChannelRecovery::failProgramAudioChannelRejoinCompletion(
    const DeviceID& receiver) {
    // The stored coordinator still has the speaker rejoining.
    SurroundGroupRecoveryCoordinator coordinator = *context_.group.recoveryCoordinator;
    try {
        coordinator.cancelRejoin(receiver);
    } catch (const std::exception&) {
    }
    context_.group.recoveryCoordinator = std::move(coordinator);
    // With automatic attempts on record, the endpoint is only disabled and the failure goes back
    // to the monitor for its next verdict. Without them no retry is in view, so the endpoint is
    // removed altogether.
    auto monitor = qualityRecoveryMonitors_.find(receiver);
    if (monitor != qualityRecoveryMonitors_.end() &&
        monitor->second.automaticRecoveryAttempts() > 0) {
        automaticRecoveryTimeoutTasks_.cancel(receiver);
        road_.channels().disableEndpoint(receiver);
        observeProgramAudioStatus(ProgramAudioFailure::clockSynchronizationFailed, receiver);
        return;
    }
    road_.channels().removeEndpoint(receiver);
}

// --- fade-in -------------------------------------------------------------------------------

// The receiver still holds a lead's worth of silence when the rejoin
// completes: a ramp sent at once would end before the channel is heard, so
// its first step waits for the first returning block.
void ProgramAudioChannelRecovery::startProgramAudioChannelFadeIn(
    const DeviceID& receiver, const Uuid& sessionID, const ProgramAudioConfiguration& configuration,
    std::uint64_t rejoinAtNanoseconds) {
    // If the rejoin is due at 2,000 ms and it is now 1,700 ms, the first step waits 300 ms, or one
    // step interval if that is longer. The comparison keeps the unsigned subtraction from wrapping
    // when the instant has already passed.
    const std::uint64_t current = context_.now();
    const auto untilRejoin =
        nanoseconds(rejoinAtNanoseconds > current ? rejoinAtNanoseconds - current : 0);
    runProgramAudioChannelFadeIn(
        sessionID, receiver, configuration, 0,
        std::max(untilRejoin, nanoseconds(Rejoin::fadeInStepIntervalNanoseconds)));
}

// Step k (1...4) sends k quarters of the channel's effective volume as it is
// at that moment, so a mixer change during the ramp is followed.
void ProgramAudioChannelRecovery::runProgramAudioChannelFadeIn(
    const Uuid& sessionID, const DeviceID& receiver, const ProgramAudioConfiguration& configuration,
    int step, std::chrono::nanoseconds untilNextStep) {
    // Step 0 sends nothing and only schedules step 1 after the given wait; later steps use the
    // fixed interval.
    if (step > 0) {
        const PendingReceiver* pending = context_.record(receiver);
        if (!context_.isCurrent(sessionID) ||
            !context_.group.activeReceiverIDs.contains(receiver) || !pending ||
            pending->audioSessionToken != configuration.audioSessionToken) {
            return;
        }
        ProgramAudioConfiguration stepped = configuration;
        // With an effective volume of 0.8, the four steps send 0.2, 0.4, 0.6 and 0.8. If the mixer
        // lowers it to 0.4 after step 2, step 3 sends 0.3.
        stepped.volume = Rejoin::fadeInVolume(
            delegate_.effectiveChannelVolume(receiver, context_.group.activeReceiverIDs), step);
        context_.send(receiver, ProgramAudioControl{ProgramAudioControl::Update{stepped}});
        if (step == Rejoin::fadeInStepCount) return;
    }
    // The configuration is captured by value, because the caller's object is gone by the time the
    // step runs.
    rejoinFadeTasks_.schedule(
        receiver, untilNextStep, [this, sessionID, receiver, configuration, step] {
            {
                runProgramAudioChannelFadeIn(sessionID, receiver, configuration, step + 1,
                                             nanoseconds(Rejoin::fadeInStepIntervalNanoseconds));
            }
        });
}

std::string ProgramAudioChannelRecovery::programAudioFailureText(
    std::optional<ProgramAudioFailure> failure, const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // Used when no failure was given. Each text begins with the Korean particle that attaches to
    // the name, which is why the two are joined without a space.
    const char* text = "에서 컴퓨터 소리 재생을 시작하지 못했습니다.";
    if (failure) {
        switch (*failure) {
            case ProgramAudioFailure::unsupportedPlatform:
                text = "은 컴퓨터 시스템 소리 출력을 지원하지 않습니다.";
                break;
            case ProgramAudioFailure::unsupportedRoute:
                text = "의 Bluetooth·AirPlay·외장 출력을 끌고 내장 스피커로 바꾸세요.";
                break;
            case ProgramAudioFailure::outputMuted:
                text = "의 기기 음량을 올린 뒤 컴퓨터 소리를 다시 켜세요.";
                break;
            case ProgramAudioFailure::busy:
                text = "에서 스피커 시험 또는 다른 오디오가 사용 중입니다.";
                break;
            case ProgramAudioFailure::invalidConfiguration:
                text = "용 컴퓨터 소리 채널 설정을 안전하게 적용하지 못했습니다.";
                break;
            case ProgramAudioFailure::playbackFailed:
                text = "의 오디오 엔진에서 컴퓨터 소리를 재생하지 못했습니다.";
                break;
            case ProgramAudioFailure::interrupted:
                text = "에서 다른 오디오가 시작돼 컴퓨터 소리가 중단됐습니다.";
                break;
            case ProgramAudioFailure::clockSynchronizationFailed:
                text = "과 재생 시각을 맞추지 못해 컴퓨터 소리를 안전하게 중지했습니다.";
                break;
        }
    }
    return context_.name(receiver) + text;
}

}  // namespace quorvel
