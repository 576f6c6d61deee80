// Binding every speaker of a session to the program-audio clock: readiness,
// reused device clocks, probe rounds, replies, delayed calibrations and the
// diagnostics.

#include "app/model/program_audio/program_audio_clock_binder.hpp"

#include <algorithm>

#include "app/model/program_audio/program_audio_context.hpp"
#include "app/model/program_audio/program_audio_group_session.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "core/audio/program_audio_clock_binding_schedule.hpp"
#include "core/audio/program_audio_playout_policies.hpp"
#include "core/clock/clock_synchronization_configuration.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/localized_standard_compare.hpp"

namespace quorvel {

using Controller = ProgramAudioController;

// The clock service is set up with the program-audio configuration and is separate from the device
// clock service, whose measurements can only be adopted into it. The context is kept by reference
// and must outlive the binder.
ProgramAudioClockBinder::ProgramAudioClockBinder(ProgramAudioContext& context)
    : context_(context), clockService_(ClockSynchronizationConfiguration::programAudioClock()) {}

// The waiting callbacks hold a bare this, so the tasks are cancelled before the members go.
ProgramAudioClockBinder::~ProgramAudioClockBinder() {
    if (clockTask_) clockTask_->task->cancel();
    for (auto& [id, task] : calibrationPublishTasks_) task->cancel();
}

// Ends program audio as a whole, not just the clock binding. The callers here return right after
// it and touch no task or binding again.
void ProgramAudioClockBinder::stop(const std::string& reason) {
    context_.seam.stopProgramAudio(reason);
}

// Also runs at the start of bindProgramAudioClocks, so a new session inherits no task, waiting
// calibration, node or binding from the one before.
void ProgramAudioClockBinder::reset() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    if (clockTask_) {
        clockTask_->task->cancel();
        clockTask_.reset();
    }
    for (auto& [receiver, task] : calibrationPublishTasks_) task->cancel();
    calibrationPublishTasks_.clear();
    calibrationPublishGenerations_.clear();
    clockService_.removeAllNodes();
    clockBindings_.clear();
}

// The generation is erased along with the task because publishCalibration looks for it: a callback
// that still runs finds none and sends nothing.
void ProgramAudioClockBinder::cancelCalibration(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    calibrationPublishGenerations_.erase(receiver);
    if (auto found = calibrationPublishTasks_.find(receiver);
        found != calibrationPublishTasks_.end()) {
        found->second->cancel();
        calibrationPublishTasks_.erase(found);
    }
}

void ProgramAudioClockBinder::unbindChannel(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    clockBindings_.erase(receiver);
    cancelCalibration(receiver);
    clockService_.removeNode(receiver);
}

// Unlike unbindChannel, this leaves a waiting calibration alone. As long as the binding is absent,
// publishCalibration returns without sending.
void ProgramAudioClockBinder::dropBinding(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    clockBindings_.erase(receiver);
    clockService_.removeNode(receiver);
}

void ProgramAudioClockBinder::bindRejoiningChannel(const DeviceID& receiver, const Uuid& sessionID,
                                                   const Bytes& token) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The binding is stored before the session begins, so it is already there when beginSession
    // throws; dropBinding takes it back.
    clockBindings_[receiver] = ProgramAudioClockBinding{sessionID, token};
    clockService_.beginSession(receiver, sessionID, ClockSynchronizationTrigger::rejoining,
                               context_.now());
}

// Starts a session's clocks from nothing: bindings first, then a clock session for each speaker,
// then reused device measurements if the whole group has them. The rest runs as a chain of timed
// steps that share one ClockTaskState, beginning with the wait for readiness.
void ProgramAudioClockBinder::bindProgramAudioClocks(
    const Uuid& sessionID, const std::map<DeviceID, ProgramAudioConfiguration>& configurations) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    reset();
    for (const auto& [receiver, configuration] : configurations) {
        clockBindings_[receiver] =
            ProgramAudioClockBinding{sessionID, configuration.audioSessionToken};
    }
    // One time reading serves the whole group, so the speakers' measurements are judged and their
    // sessions begun at the same instant.
    const std::uint64_t at = context_.now();

    // A device clock the acoustic flows keep fresh may be reused, but only
    // for the whole group: one speaker that must probe makes all probe.
    std::map<DeviceID, ClockSynchronizationUpdate> reusable;
    const ClockSynchronizationService* deviceClock = context_.delegate.deviceClockService();
    if (deviceClock) {
        for (const auto& [receiver, configuration] : configurations) {
            const PendingReceiver* pending = context_.record(receiver);
            // A speaker without a record is simply not counted as reusable, which is enough to
            // make the whole group probe.
            if (!pending) continue;
            // The device clock is asked under the id of the receiver's connection request, not the
            // audio session id, but the confidence must reach the program-audio clock's own
            // minimum.
            if (auto update = deviceClock->synchronizedUpdate(
                    receiver, pending->connectionState.request().id, at,
                    clockService_.configuration().minimumUsableConfidence)) {
                reusable[receiver] = *update;
            }
        }
    }
    std::map<DeviceID, ClockSynchronizationUpdate> adopted;
    try {
        // Sessions are begun for all speakers even when their clocks may be adopted, so each node
        // exists whichever way the start goes.
        for (const auto& [receiver, configuration] : configurations) {
            clockService_.beginSession(receiver, sessionID,
                                       ClockSynchronizationTrigger::initialConnection, at);
        }
    } catch (const std::exception&) {
        stop("기기별 공통 시계를 초기화하지 못해 컴퓨터 소리를 시작하지 않았습니다.");
        return;
    }
    // Comparing the sizes applies the whole-group rule. With three speakers and two reusable
    // clocks, 2 differs from 3, adopted stays empty and all three probe.
    if (reusable.size() == configurations.size()) {
        // An update that passed the reuse check may still be refused here
        // (its confidence decays once more from its measurement): then every
        // node starts afresh and the whole group probes.
        try {
            for (const auto& [receiver, update] : reusable) {
                adopted[receiver] =
                    clockService_.adoptUpdate(update, receiver, sessionID,
                                              ClockSynchronizationTrigger::initialConnection, at);
            }
        } catch (const std::exception&) {
            // Some speakers may have been adopted before the refusal. Clearing the map and
            // beginning all sessions again keeps the group from mixing reused and fresh clocks.
            adopted.clear();
            try {
                for (const auto& [receiver, configuration] : configurations) {
                    clockService_.beginSession(receiver, sessionID,
                                               ClockSynchronizationTrigger::initialConnection, at);
                }
            } catch (const std::exception&) {
                stop("기기별 공통 시계를 초기화하지 못해 컴퓨터 소리를 시작하지 않았습니다.");
                return;
            }
        }
    }
    publishClockDiagnostics();

    auto task = std::make_shared<ClockTaskState>();
    task->sessionID = sessionID;
    task->adopted = std::move(adopted);
    // The deadline is taken from the main actor's clock, the same one awaitReadiness compares it
    // with, and not from context_.now().
    task->deadline =
        context_.services.mainActor.now() +
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Controller::kReadinessWait)
                .count());
    clockTask_ = task;
    context_.post([this, task] {
        // awaitReadiness looks at readiness before it looks at cancellation, so a task cancelled
        // between the post and this call has to be stopped here.
        if (task->task->isCancelled()) return;
        awaitReadiness(task);
    });
}

// A step may go on only if its task was not cancelled and its session is still the current one.
// The timed steps ask again after their waits, since either can change in between.
bool ProgramAudioClockBinder::clockTaskLives(const ClockTaskState& task) const {
    return !task.task->isCancelled() && context_.isCurrent(task.sessionID);
}

// Polls until the active speakers are ready or the deadline passes. Readiness is tested first, so
// speakers that become ready by the last poll still start, even if the deadline has passed by
// then.
void ProgramAudioClockBinder::awaitReadiness(std::shared_ptr<ClockTaskState> task) {
    if (ProgramAudioStartupClockPolicy::canStart(context_.group.activeReceiverIDs,
                                                 context_.group.readyReceiverIDs)) {
        return sendReusedCalibrations(task);
    }
    if (!clockTaskLives(*task)) return task->task->finish();
    if (context_.services.mainActor.now() < task->deadline) {
        return context_.sleep(task->task, Controller::kPoll,
                              [this, task] { awaitReadiness(task); });
    }
    // The task is finished before the stop, so the chain has already ended when the session is
    // torn down.
    task->task->finish();
    stop(
        "기기의 오디오 출력 준비를 확인하지 못해 컴퓨터 소리를 시작하지 않았습니다. 화면 연결은 "
        "유지됩니다.");
}

void ProgramAudioClockBinder::sendReusedCalibrations(std::shared_ptr<ClockTaskState> task) {
    // The group may have changed since the clocks were adopted, so the count is compared with the
    // speakers active now. With three adopted and two still active, the reused clocks are passed
    // over and probing begins.
    if (task->adopted.empty() || task->adopted.size() != context_.group.activeReceiverIDs.size()) {
        return beginProbing(task);
    }
    for (const auto& [receiver, update] : task->adopted) {
        auto binding = clockBindings_.find(receiver);
        if (binding == clockBindings_.end() || binding->second.sessionID != task->sessionID) {
            continue;
        }
        try {
            // A failed refresh does not hold anything back: the probe is still attempted and the
            // reused calibration is still sent.
            clockService_.refresh(receiver, task->sessionID,
                                  ClockSynchronizationTrigger::initialConnection);
        } catch (const std::exception&) {
        }
        sendProgramAudioClockProbe(receiver, task->sessionID);
        // The adopted mapping goes out at once, without the publish delay that measured
        // calibrations wait for, so the speaker need not wait for a round of replies.
        sendCalibration(receiver, task->sessionID, update);
    }
    awaitCaptureAfterReuse(task, 0);
}

// Gives capture a chance to start on the reused calibrations before regular probing. The count
// starts at 0, so it sleeps at most kReusedCalibrationPolls times; a started capture ends the wait
// early.
void ProgramAudioClockBinder::awaitCaptureAfterReuse(std::shared_ptr<ClockTaskState> task,
                                                     int polls) {
    if (!clockTaskLives(*task)) return task->task->finish();
    if (context_.group.isCaptureStarted() || polls >= Controller::kReusedCalibrationPolls)
        return beginProbing(task);
    context_.sleep(task->task, Controller::kPoll,
                   [this, task, polls] { awaitCaptureAfterReuse(task, polls + 1); });
}

void ProgramAudioClockBinder::beginProbing(std::shared_ptr<ClockTaskState> task) {
    // sendReusedCalibrations can lead here straight from the readiness test, which skips the
    // liveness check, so it is made here before the first round.
    if (!clockTaskLives(*task)) return task->task->finish();
    // The schedule picks the starting count from whether capture already runs, since the count
    // decides when a group without capture gives up.
    task->round =
        ProgramAudioClockBindingSchedule::initialRoundCounter(context_.group.isCaptureStarted());
    startRound(task);
}

// One round refreshes the clocks, sends a burst of probes, waits, and comes back here through
// afterSettling or afterSteady. The loop has no end of its own: cancellation, a changed session or
// giving up ends it.
void ProgramAudioClockBinder::startRound(std::shared_ptr<ClockTaskState> task) {
    refreshProgramAudioClocks(task->sessionID);
    burst(task, 0);
}

// Sends one probe per speaker, sleeps, and repeats. If kProbesPerRound were 3, sent would run
// through 0, 1 and 2, and the callback after the third probe would choose the wait. The spacing is
// also slept after the last probe, which leaves time for its reply.
void ProgramAudioClockBinder::burst(std::shared_ptr<ClockTaskState> task, int sent) {
    if (task->task->isCancelled()) return task->task->finish();
    sendProgramAudioClockProbes(task->sessionID);
    context_.sleep(task->task, Controller::kProbeSpacing, [this, task, sent] {
        if (sent + 1 < Controller::kProbesPerRound) return burst(task, sent + 1);
        // Capture and pause are read after the burst, not at its start, so a change during the
        // round already affects this wait.
        if (ProgramAudioClockBindingSchedule::waitAfterBurst(context_.group.isCaptureStarted(),
                                                             context_.state().programAudioPaused) ==
            ProgramAudioClockBindingSchedule::Wait::steady) {
            return context_.sleep(task->task, Controller::kSteadyWait,
                                  [this, task] { afterSteady(task); });
        }
        context_.sleep(task->task, Controller::kSettlingWait,
                       [this, task] { afterSettling(task); });
    });
}

// A paused group keeps the steady schedule and counts no round: its capture
// is stopped on purpose, not failing to start.
void ProgramAudioClockBinder::afterSettling(std::shared_ptr<ClockTaskState> task) {
    using Schedule = ProgramAudioClockBindingSchedule::Step;
    // The step has three outcomes: a steady wait without counting a round, giving up, or another
    // round with the new count. Capture is read afresh because it may have started during the
    // settling wait.
    const auto step = ProgramAudioClockBindingSchedule::afterSettlingWait(
        context_.group.isCaptureStarted(), context_.state().programAudioPaused, task->round);
    if (step.kind == Schedule::Kind::steadyWait) {
        return context_.sleep(task->task, Controller::kSteadyWait,
                              [this, task] { afterSteady(task); });
    }
    if (step.kind == Schedule::Kind::giveUp) {
        // Giving up stops computer sound for the whole group, but the text tells the user that the
        // screen connection stays.
        task->task->finish();
        return stop(
            "기기 간 재생 시각을 확인하지 못해 컴퓨터 소리를 시작하지 않았습니다. 화면 연결은 "
            "유지됩니다.");
    }
    if (!clockTaskLives(*task)) return task->task->finish();
    task->round = step.roundCounter;
    startRound(task);
}

// Only the round count is taken from the schedule here; its kind is not looked at, so a steady
// wait leads to another round and not to giving up directly.
void ProgramAudioClockBinder::afterSteady(std::shared_ptr<ClockTaskState> task) {
    if (!clockTaskLives(*task)) return task->task->finish();
    task->round =
        ProgramAudioClockBindingSchedule::afterSteadyWait(
            context_.group.isCaptureStarted(), context_.state().programAudioPaused, task->round)
            .roundCounter;
    startRound(task);
}

// Prepares each active speaker for the coming burst. A failed clock session is restarted before
// the refresh, because the refresh should act on the new session. An exception for one speaker is
// swallowed so that the others still get their turn.
void ProgramAudioClockBinder::refreshProgramAudioClocks(const Uuid& sessionID) {
    for (const DeviceID& receiver : context_.group.activeReceiverIDs) {
        restartProgramAudioClockIfFailed(receiver, sessionID,
                                         context_.group.isCaptureStarted()
                                             ? ClockSynchronizationTrigger::periodicRefresh
                                             : ClockSynchronizationTrigger::manualRetry);
        try {
            clockService_.refresh(receiver, sessionID,
                                  ClockSynchronizationTrigger::periodicRefresh);
        } catch (const std::exception&) {
        }
    }
}

// Does nothing unless the service reports a restart. The returned id serves only as that sign.
// After a restart, a calibration still waiting belongs to the old clock generation, so its task
// and publish generation are dropped together.
void ProgramAudioClockBinder::restartProgramAudioClockIfFailed(
    const DeviceID& receiver, const Uuid& sessionID, ClockSynchronizationTrigger trigger) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    std::optional<Uuid> restarted;
    try {
        restarted =
            clockService_.restartSessionIfFailed(receiver, sessionID, trigger, context_.now());
    } catch (const std::exception&) {
        return;
    }
    if (!restarted) return;
    if (auto found = calibrationPublishTasks_.find(receiver);
        found != calibrationPublishTasks_.end()) {
        found->second->cancel();
        calibrationPublishTasks_.erase(found);
    }
    calibrationPublishGenerations_.erase(receiver);
    publishClockDiagnostics();
}

void ProgramAudioClockBinder::sendProgramAudioClockProbes(const Uuid& sessionID) {
    for (const DeviceID& receiver : context_.group.activeReceiverIDs) {
        sendProgramAudioClockProbe(receiver, sessionID);
    }
}

// Sends one probe if the speaker is still bound to this session and has a record. Otherwise it
// returns quietly, since speakers may leave while a burst is under way.
void ProgramAudioClockBinder::sendProgramAudioClockProbe(const DeviceID& receiver,
                                                         const Uuid& sessionID) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    auto binding = clockBindings_.find(receiver);
    if (binding == clockBindings_.end() || binding->second.sessionID != sessionID ||
        !context_.record(receiver)) {
        return;
    }
    ClockSynchronizationProbeTicket ticket;
    try {
        // The ticket comes from the service before anything is sent. Its generation, sequence and
        // send time travel in the probe, and the reply brings them back for recordReply to match.
        // Without a ticket no probe goes out.
        ticket = clockService_.issueProbe(receiver, sessionID, context_.now());
    } catch (const std::exception&) {
        return;
    }
    context_.send(receiver,
                  ProgramAudioControl{ProgramAudioControl::ClockProbe{ProgramAudioClockProbe{
                      sessionID, receiver, binding->second.audioSessionToken, ticket.generation,
                      ticket.sequence, ticket.hostSentNanoseconds}}});
}

// Only the presence of a binding is checked here; both callers have already compared its session.
// A calibration that does not validate is dropped without a message to the user.
void ProgramAudioClockBinder::sendCalibration(const DeviceID& receiver, const Uuid& sessionID,
                                              const ClockSynchronizationUpdate& update) {
    auto binding = clockBindings_.find(receiver);
    if (binding == clockBindings_.end()) return;
    ProgramAudioClockCalibration calibration{sessionID,
                                             receiver,
                                             binding->second.audioSessionToken,
                                             update.generation,
                                             update.calibrationID,
                                             update.mapping};
    try {
        calibration.validate();
    } catch (const std::exception&) {
        return;
    }
    context_.send(receiver,
                  ProgramAudioControl{ProgramAudioControl::ClockCalibration{calibration}});
}

void ProgramAudioClockBinder::restartClockRoundsAfterResume(const Uuid& sessionID) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // Only the living task of this very session is replaced, so a resume that arrives late leaves
    // a newer session alone.
    if (!clockTask_ || !clockTaskLives(*clockTask_) || clockTask_->sessionID != sessionID) return;
    // A task still waiting for the speakers' readiness probes when they are.
    if (!ProgramAudioStartupClockPolicy::canStart(context_.group.activeReceiverIDs,
                                                  context_.group.readyReceiverIDs))
        return;
    // The old chain is cancelled before the new one starts, otherwise two loops would probe side
    // by side. The new state needs neither adopted clocks nor a deadline, because beginProbing
    // enters past the steps that read them.
    clockTask_->task->cancel();
    auto task = std::make_shared<ClockTaskState>();
    task->sessionID = sessionID;
    clockTask_ = task;
    beginProbing(task);
}

// --- replies -------------------------------------------------------------------------------

void ProgramAudioClockBinder::handleProgramAudioClockReply(const ProgramAudioClockReply& reply,
                                                           const DeviceID& sender,
                                                           std::uint64_t receivedAtNanoseconds) {
    // Separates two kinds of bad reply. Malformed content or another device's id makes the host
    // clean up the sender; a reply for an ended session or an outdated token is just ignored, as
    // it may only be late.
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    try {
        reply.validate();
    } catch (const std::exception&) {
        return context_.delegate.cleanupReceiver(sender,
                                                 "올바르지 않은 오디오 시계 응답을 차단했습니다.");
    }
    if (reply.receiverID != sender) {
        return context_.delegate.cleanupReceiver(sender,
                                                 "다른 기기의 오디오 시계 응답을 차단했습니다.");
    }
    // Compared with the group's current session, because a reply to a probe sent before a stop or
    // restart can still arrive.
    if (!context_.state().programAudioEnabled || !context_.group.sessionID ||
        *context_.group.sessionID != reply.sessionID)
        return;
    auto binding = clockBindings_.find(sender);
    if (binding == clockBindings_.end() || binding->second.sessionID != *context_.group.sessionID ||
        binding->second.audioSessionToken != reply.audioSessionToken) {
        return;
    }
    std::optional<ClockSynchronizationUpdate> update;
    try {
        update = clockService_.recordReply(sender, *context_.group.sessionID, reply.clockGeneration,
                                           reply.sequence, reply.hostSentNanoseconds,
                                           reply.receiverReceivedNanoseconds,
                                           reply.receiverSentNanoseconds, receivedAtNanoseconds);
    } catch (const std::exception&) {
        // A reply the service refuses changes no calibration, but the diagnostics are published
        // again to show the clock's present state.
        return publishClockDiagnostics();
    }
    // Not each accepted reply yields an update. Only one that does schedules a calibration, tied
    // to the update's clock generation.
    if (update)
        scheduleProgramAudioClockCalibration(sender, *context_.group.sessionID, update->generation);
}

// Delays sending so that close updates merge into one calibration: each new update cancels the
// waiting task and starts the delay again. With updates at 0 and at half the delay, the first is
// cancelled and one calibration goes out at one and a half delays.
void ProgramAudioClockBinder::scheduleProgramAudioClockCalibration(const DeviceID& receiver,
                                                                   const Uuid& sessionID,
                                                                   const Uuid& clockGeneration) {
    if (auto found = calibrationPublishTasks_.find(receiver);
        found != calibrationPublishTasks_.end()) {
        found->second->cancel();
        calibrationPublishTasks_.erase(found);
    }
    // The fresh publish generation marks the latest schedule, so a callback of a replaced task is
    // recognised even if it still runs.
    const Uuid publishGeneration = Uuid::random();
    calibrationPublishGenerations_[receiver] = publishGeneration;
    StreamTaskPointer task = StreamTask::make();
    calibrationPublishTasks_[receiver] = task;
    context_.sleep(task, Controller::kCalibrationPublishDelay,
                   [this, receiver, sessionID, publishGeneration, clockGeneration] {
                       publishCalibration(receiver, sessionID, publishGeneration, clockGeneration);
                   });
}

// Checks again all that may have changed during the delay: the session, the latest schedule, the
// binding and the clock generation. The calibration is read from the service now and not captured
// when scheduled, so the service's current one is sent.
void ProgramAudioClockBinder::publishCalibration(const DeviceID& receiver, const Uuid& sessionID,
                                                 const Uuid& publishGeneration,
                                                 const Uuid& clockGeneration) {
    if (!context_.isCurrent(sessionID)) return;
    auto generation = calibrationPublishGenerations_.find(receiver);
    if (generation == calibrationPublishGenerations_.end() ||
        generation->second != publishGeneration) {
        return;
    }
    auto binding = clockBindings_.find(receiver);
    if (binding == clockBindings_.end() || binding->second.sessionID != sessionID) return;
    const auto pending = clockService_.pendingCalibration(receiver, sessionID);
    // A clock restarted during the delay has another generation, and the calibration scheduled for
    // the old one must not be sent in its place.
    if (!pending || pending->generation != clockGeneration) return;
    // The bookkeeping is cleared before sending, so the next update finds no finished task to
    // cancel.
    calibrationPublishTasks_.erase(receiver);
    calibrationPublishGenerations_.erase(generation);
    sendCalibration(receiver, sessionID, *pending);
}

void ProgramAudioClockBinder::publishClockDiagnostics() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    std::vector<ProgramAudioClockDiagnosticSummary> rows;
    for (auto& diagnostic : clockService_.diagnostics(context_.now())) {
        rows.push_back({diagnostic.nodeID, context_.name(diagnostic.nodeID), diagnostic});
    }
    // Rows are sorted by device name for display. The sort is stable, so speakers with equal names
    // keep the order the service gave them.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return localizedStandardLess(a.deviceName, b.deviceName);
    });
    context_.publisher.publish(
        [&](HostPublishedState& s) { s.programAudioClockDiagnostics = std::move(rows); });
}

}  // namespace quorvel
