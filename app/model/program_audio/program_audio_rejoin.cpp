// A channel that left the playing group comes back: it restarts silent with
// the receiver's current token, its clock is measured again, and once the
// receiver has confirmed the new calibration its packets flow again from a
// common instant and its volume rises in four steps.

#include "app/model/program_audio/program_audio_clock_binder.hpp"
#include "app/model/program_audio/program_audio_controller.hpp"
#include "app/model/program_audio/program_audio_media_road.hpp"
#include "core/audio/program_audio_channel_rejoin_policy.hpp"
#include "core/clock/master_media_clock.hpp"

namespace quorvel {

namespace {

namespace Rejoin = ProgramAudioChannelRejoinPolicy;

// Takes a missing channel through a rejoining phase back to active. The start binds its clock and
// sends a new configuration, then probe rounds run as a chain of scheduled tasks until the clock
// is synchronized and completeChannelRejoin enables the endpoint and starts the fade-in. The
// timeout and the two fail methods cancel the rejoin instead. The stages share the recovery
// coordinator in the group state: each edits a copy and stores it back. Scheduled work can outlive
// the attempt it belongs to, so rounds, timeout and fade steps recheck the session and the
// channel's state before acting.
std::chrono::nanoseconds nanoseconds(std::uint64_t value) {
    return std::chrono::nanoseconds(value);
}

}  // namespace

// Returns true only once the start message is sent and probing is scheduled. A failed precondition
// returns false and changes nothing; a failure after the coordinator was touched also returns
// false, but with the endpoint disabled and a failure status shown.
bool ProgramAudioController::beginProgramAudioChannelRejoin(const DeviceID& receiver) {
    const PendingReceiver* pending = record(receiver);
    const auto stored = group_.configurationsByReceiver.find(receiver);
    // recoveryPhase can answer missing only when a coordinator exists, which is what permits
    // dereferencing it below. The same test turns away a second begin while a rejoin is already
    // running.
    if (!state().programAudioEnabled || !group_.sessionID ||
        recoveryPhase(receiver) != SurroundSpeakerRecoveryPhase::missing ||
        stored == group_.configurationsByReceiver.end() || !pending ||
        !pending->audioSessionToken) {
        return false;
    }
    const Bytes token = *pending->audioSessionToken;
    // The stream identifier is derived from the current token, so a token that yields none ends
    // the attempt before any state changes.
    const auto streamID = Rejoin::streamID(token);
    if (!streamID) return false;
    const Uuid sessionID = *group_.sessionID;

    SurroundGroupRecoveryCoordinator coordinator = *group_.recoveryCoordinator;
    ProgramAudioConfiguration configuration;
    try {
        coordinator.beginSynchronizedRejoin(receiver);
        // Stored ahead of the configuration and clock steps, which may still throw; the handler
        // then receives the same copy, cancels the rejoin in it and stores it again.
        group_.recoveryCoordinator = coordinator;
        const bool showsDisplay =
            pending->connectionState.activeRoles().contains(DeviceSessionRoles::display);
        // The result is sent but not stored. The group keeps the channel's earlier configuration
        // until completeChannelRejoin replaces it.
        configuration = Rejoin::rejoinConfiguration(
            stored->second, sessionID, token, *streamID,
            Rejoin::videoPresentationDelayMilliseconds(group_.timingPlan, receiver, showsDisplay));
        configuration.validate();
        // Binding comes last among the steps that can throw and before the start message, so a
        // failure here ends the attempt without the receiver having been told to start.
        clock_->bindRejoiningChannel(receiver, sessionID, token);
    } catch (const std::exception&) {
        failProgramAudioChannelRejoinStart(receiver, std::move(coordinator));
        return false;
    }
    send(receiver, ProgramAudioControl{ProgramAudioControl::Start{configuration}});
    startProgramAudioRejoinProbes(receiver, sessionID);
    setStatusText(Rejoin::rejoiningStatus(name(receiver)));
    publishClockDiagnostics();
    return true;
}

// Takes the coordinator by value because the attempt may have failed before or after the rejoin
// was entered in it; cancelling covers both cases.
void ProgramAudioController::failProgramAudioChannelRejoinStart(
    const DeviceID& receiver, SurroundGroupRecoveryCoordinator coordinator) {
    try {
        coordinator.cancelRejoin(receiver);
    } catch (const std::exception&) {
        // Still missing: the rejoin never began.
    }
    group_.recoveryCoordinator = std::move(coordinator);
    clock_->dropBinding(receiver);
    road_->disableEndpoint(receiver);
    setStatusText(Rejoin::rejoinFailedStatus(name(receiver)));
    publishClockDiagnostics();
}

// --- probes and the timeout ----------------------------------------------------------------

void ProgramAudioController::startProgramAudioRejoinProbes(const DeviceID& receiver,
                                                           const Uuid& sessionID) {
    std::weak_ptr<ProgramAudioController> weak = weak_from_this();
    // Even the first round goes through the task set under the receiver's key, so one cancel call
    // stops the chain at whatever point it has reached. The weak pointer keeps a waiting task from
    // holding the controller alive.
    rejoinProbeTasks_.schedule(receiver, std::chrono::nanoseconds::zero(),
                               [weak, sessionID, receiver] {
                                   if (auto self = weak.lock()) {
                                       self->runProgramAudioRejoinProbes(sessionID, receiver);
                                   }
                               });
}

// One round: a restart of a failed estimation, six probes 40 ms apart, then
// a pause; rounds go on until the rejoin ends one way or another.
void ProgramAudioController::runProgramAudioRejoinProbes(const Uuid& sessionID,
                                                         const DeviceID& receiver) {
    // This is where the chain ends by itself: once the session has changed or the phase is no
    // longer rejoining, no further round is scheduled.
    if (!isCurrent(sessionID) ||
        recoveryPhase(receiver) != SurroundSpeakerRecoveryPhase::rejoining) {
        return;
    }
    clock_->restartProgramAudioClockIfFailed(receiver, sessionID,
                                             ClockSynchronizationTrigger::rejoining);
    try {
        // A refusal is ignored, and the probes of this round are sent all the same.
        clock_->service().refresh(receiver, sessionID, ClockSynchronizationTrigger::rejoining);
    } catch (const std::exception&) {
    }
    sendProgramAudioRejoinProbe(sessionID, receiver, 0);
}

void ProgramAudioController::sendProgramAudioRejoinProbe(const Uuid& sessionID,
                                                         const DeviceID& receiver, int sent) {
    std::weak_ptr<ProgramAudioController> weak = weak_from_this();
    // `sent` counts the probes already out in this round. With six probes 40 ms apart, calls 0 to
    // 5 send at 0 to 200 ms, and the call with 6 comes at 240 ms and only schedules the pause.
    // Session and phase are not rechecked between probes, so stopping in the middle of a round
    // depends on cancelling the receiver's task.
    if (sent == Rejoin::rejoinProbesPerRound) {
        rejoinProbeTasks_.schedule(receiver, nanoseconds(Rejoin::rejoinRoundPauseNanoseconds),
                                   [weak, sessionID, receiver] {
                                       if (auto self = weak.lock()) {
                                           self->runProgramAudioRejoinProbes(sessionID, receiver);
                                       }
                                   });
        return;
    }
    clock_->sendProgramAudioClockProbe(receiver, sessionID);
    rejoinProbeTasks_.schedule(receiver, nanoseconds(Rejoin::rejoinProbeIntervalNanoseconds),
                               [weak, sessionID, receiver, sent] {
                                   if (auto self = weak.lock()) {
                                       self->sendProgramAudioRejoinProbe(sessionID, receiver,
                                                                         sent + 1);
                                   }
                               });
}

void ProgramAudioController::runProgramAudioRejoinTimeout(const Uuid& sessionID,
                                                          const DeviceID& receiver) {
    // A timer that fires after the channel has rejoined, gone missing again or changed session
    // does nothing. Passing this test also proves that a coordinator exists.
    if (!isCurrent(sessionID) ||
        recoveryPhase(receiver) != SurroundSpeakerRecoveryPhase::rejoining) {
        return;
    }
    SurroundGroupRecoveryCoordinator coordinator = *group_.recoveryCoordinator;
    try {
        coordinator.cancelRejoin(receiver);
    } catch (const std::exception&) {
    }
    group_.recoveryCoordinator = std::move(coordinator);
    rejoinProbeTasks_.cancel(receiver);
    road_->disableEndpoint(receiver);
    setStatusText(Rejoin::noResynchronizationStatus(name(receiver)));
    // Reported last, when the attempt is already cancelled, its probes stopped and the endpoint
    // disabled.
    observeProgramAudioStatus(ProgramAudioFailure::clockSynchronizationFailed, receiver);
}

// --- completion ----------------------------------------------------------------------------

void ProgramAudioController::completeChannelRejoin(const DeviceID& receiver,
                                                   const Uuid& sessionID) {
    // The early returns up to the coordinator step leave the phase at rejoining and the probes
    // running, so a later call can still complete the rejoin.
    if (!isCurrent(sessionID) || !clock_->service().isSynchronized(receiver, sessionID, now()))
        return;
    const PendingReceiver* pending = record(receiver);
    const auto stored = group_.configurationsByReceiver.find(receiver);
    if (recoveryPhase(receiver) != SurroundSpeakerRecoveryPhase::rejoining ||
        stored == group_.configurationsByReceiver.end() || !pending ||
        !pending->audioSessionToken || !group_.timingPlan) {
        return;
    }
    const Bytes token = *pending->audioSessionToken;
    const auto streamID = Rejoin::streamID(token);
    if (!streamID) return;
    const auto adjustment = group_.timingPlan->adjustment(receiver);
    // A receiver for which the plan holds no adjustment gets no extra delay.
    const double delay = adjustment ? adjustment->additionalPresentationDelayMilliseconds : 0;
    std::uint64_t rejoinAt = 0;
    try {
        // The lead is the group's base lead plus this channel's own delay: 300 ms and 20 ms, for
        // example, ask for a lead of 320 ms, so the channel returns in step with the others.
        rejoinAt = MasterMediaClock{services_.masterNow}.presentationTime(
            group_.timingPlan->basePresentationLeadMilliseconds + delay);
    } catch (const std::exception&) {
        return;
    }

    // Only this copy is completed at first. It is stored after the endpoint has been enabled, so a
    // throw from either step leaves the stored state at rejoining, where it can still be
    // cancelled.
    SurroundGroupRecoveryCoordinator coordinator = *group_.recoveryCoordinator;
    try {
        coordinator.completeSynchronizedRejoin(receiver, rejoinAt, now());
        road_->enableEndpoint(receiver, delay);
    } catch (const std::exception&) {
        return failProgramAudioChannelRejoinCompletion(receiver);
    }

    // The returning receiver is not yet in the active set, but its effective volume has to be
    // worked out as if it were playing with the others.
    std::set<DeviceID> channels = group_.activeReceiverIDs;
    channels.insert(receiver);
    const ProgramAudioConfiguration configuration =
        Rejoin::reboundConfiguration(stored->second, sessionID, token, *streamID,
                                     effectiveProgramAudioChannelVolume(receiver, channels));
    // The stored configuration carries the full effective volume and the current token. The
    // fade-in lowers the volume only in the copies it sends.
    group_.configurationsByReceiver[receiver] = configuration;
    group_.recoveryCoordinator = std::move(coordinator);
    // Must precede the fade-in, whose steps stop for a receiver that is not active.
    group_.activeReceiverIDs.insert(receiver);
    automaticRecoveryTimeoutTasks_.cancel(receiver);
    // The window and its attempts stay, so a channel that keeps failing is
    // still isolated; only the sample history starts over.
    bool afterAutomaticRecovery = false;
    if (auto monitor = qualityRecoveryMonitors_.find(receiver);
        monitor != qualityRecoveryMonitors_.end()) {
        afterAutomaticRecovery = monitor->second.automaticRecoveryAttempts() > 0;
        monitor->second.resetBaseline();
    }
    rejoinProbeTasks_.cancel(receiver);
    startProgramAudioChannelFadeIn(receiver, sessionID, configuration, rejoinAt);
    setStatusText(
        Rejoin::rejoinedStatus(name(receiver), configuration.channelRole, afterAutomaticRecovery));
}

void ProgramAudioController::failProgramAudioChannelRejoinCompletion(const DeviceID& receiver) {
    // The stored coordinator still has the speaker rejoining.
    SurroundGroupRecoveryCoordinator coordinator = *group_.recoveryCoordinator;
    try {
        coordinator.cancelRejoin(receiver);
    } catch (const std::exception&) {
    }
    group_.recoveryCoordinator = std::move(coordinator);
    auto monitor = qualityRecoveryMonitors_.find(receiver);
    // After automatic attempts the endpoint is only disabled, which keeps its sender, key and
    // sequence for another rejoin, and the failure is reported. Without such attempts the endpoint
    // is removed.
    if (monitor != qualityRecoveryMonitors_.end() &&
        monitor->second.automaticRecoveryAttempts() > 0) {
        automaticRecoveryTimeoutTasks_.cancel(receiver);
        road_->disableEndpoint(receiver);
        observeProgramAudioStatus(ProgramAudioFailure::clockSynchronizationFailed, receiver);
        return;
    }
    road_->removeEndpoint(receiver);
}

// --- fade-in -------------------------------------------------------------------------------

// The receiver still holds a lead's worth of silence when the rejoin
// completes: a ramp sent at once would end before the channel is heard, so
// its first step waits for the first returning block.
void ProgramAudioController::startProgramAudioChannelFadeIn(
    const DeviceID& receiver, const Uuid& sessionID, const ProgramAudioConfiguration& configuration,
    std::uint64_t rejoinAtNanoseconds) {
    const std::uint64_t current = now();
    // Both values are unsigned, so the comparison keeps a rejoin time that has already passed from
    // wrapping into a huge wait; it counts as zero.
    const auto untilRejoin =
        nanoseconds(rejoinAtNanoseconds > current ? rejoinAtNanoseconds - current : 0);
    // Step 0 sends nothing and only schedules step 1. If the rejoin is 300 ms away and the step
    // interval is shorter, step 1 waits 300 ms; if the rejoin time has passed, it waits one
    // interval.
    runProgramAudioChannelFadeIn(
        sessionID, receiver, configuration, 0,
        std::max(untilRejoin, nanoseconds(Rejoin::fadeInStepIntervalNanoseconds)));
}

// Step k (1...4) sends k quarters of the channel's effective volume as it is
// at that moment, so a mixer change during the ramp is followed.
void ProgramAudioController::runProgramAudioChannelFadeIn(
    const Uuid& sessionID, const DeviceID& receiver, const ProgramAudioConfiguration& configuration,
    int step, std::chrono::nanoseconds untilNextStep) {
    if (step > 0) {
        const PendingReceiver* pending = record(receiver);
        // The token ties the ramp to one rejoin: after the receiver gets a new token, steps left
        // over from the earlier ramp end here and do not touch the new volume.
        if (!isCurrent(sessionID) || !group_.activeReceiverIDs.contains(receiver) || !pending ||
            pending->audioSessionToken != configuration.audioSessionToken) {
            return;
        }
        ProgramAudioConfiguration stepped = configuration;
        // With an effective volume of 0.8, step 2 sends 0.4 and step 4 the full 0.8. If the mixer
        // drops the volume to 0.4 before step 3, that step sends 0.3.
        stepped.volume = Rejoin::fadeInVolume(
            effectiveProgramAudioChannelVolume(receiver, group_.activeReceiverIDs), step);
        send(receiver, ProgramAudioControl{ProgramAudioControl::Update{stepped}});
        if (step == Rejoin::fadeInStepCount) return;
    }
    std::weak_ptr<ProgramAudioController> weak = weak_from_this();
    // Each step schedules the next one with the plain interval; only the first wait depends on the
    // rejoin time.
    rejoinFadeTasks_.schedule(receiver, untilNextStep,
                              [weak, sessionID, receiver, configuration, step] {
                                  if (auto self = weak.lock()) {
                                      self->runProgramAudioChannelFadeIn(
                                          sessionID, receiver, configuration, step + 1,
                                          nanoseconds(Rejoin::fadeInStepIntervalNanoseconds));
                                  }
                              });
}

}  // namespace quorvel
