// Binding every speaker of a session to the program-audio clock: readiness,
// reused device clocks, probe rounds, replies, delayed calibrations and the
// diagnostics.

#include <algorithm>

#include "app/model/program_audio/program_audio_controller.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "core/audio/program_audio_clock_binding_schedule.hpp"
#include "core/audio/program_audio_playout_policies.hpp"
#include "core/support/localized_standard_compare.hpp"

namespace quorvel {

// Brings the speakers of one session onto a common clock before and while computer sound plays.
// Binding drops what an earlier bind left running, starts a clock node per receiver and launches
// one task that moves by callbacks: wait for readiness, send reused calibrations if the whole
// group has them, then repeat rounds of probes. Replies arrive on a separate path and, when the
// service yields an update, arm a short delay before the calibration is sent. Both paths meet in
// clockService_ and clockBindings_, so binding must come first.
void ProgramAudioController::bindProgramAudioClocks(
    const Uuid& sessionID, const std::map<DeviceID, ProgramAudioConfiguration>& configurations) {
    // Old work goes first: a task or delayed calibration from an earlier bind could otherwise act
    // on the nodes and bindings built below.
    if (clockTask_) clockTask_->task->cancel();
    clockTask_.reset();
    for (auto& [receiver, task] : calibrationPublishTasks_) task->cancel();
    calibrationPublishTasks_.clear();
    calibrationPublishGenerations_.clear();
    clockService_.removeAllNodes();
    clockBindings_.clear();
    for (const auto& [receiver, configuration] : configurations) {
        clockBindings_[receiver] =
            ProgramAudioClockBinding{sessionID, configuration.audioSessionToken};
    }
    // One reading serves the whole group, so the reuse check and the start of the nodes refer to
    // the same instant.
    const std::uint64_t at = now();

    // A device clock the acoustic flows keep fresh may be reused, but only
    // for the whole group: one speaker that must probe makes all probe.
    std::map<DeviceID, ClockSynchronizationUpdate> reusable;
    const ClockSynchronizationService* deviceClock = delegate_.deviceClockService();
    if (deviceClock) {
        for (const auto& [receiver, configuration] : configurations) {
            const PendingReceiver* pending = record(receiver);
            if (!pending) continue;
            // The device clock is asked under the id of the receiver's connection request, not
            // under sessionID. The confidence floor is that of the program-audio service, which
            // has to accept the update further down.
            if (auto update = deviceClock->synchronizedUpdate(
                    receiver, pending->connectionState.request().id, at,
                    clockService_.configuration().minimumUsableConfidence)) {
                reusable[receiver] = *update;
            }
        }
    }
    // Stays empty unless the whole group is adopted; sendReusedCalibrations takes an empty map as
    // the order to probe.
    std::map<DeviceID, ClockSynchronizationUpdate> adopted;
    try {
        for (const auto& [receiver, configuration] : configurations) {
            clockService_.beginSession(receiver, sessionID,
                                       ClockSynchronizationTrigger::initialConnection, at);
        }
    } catch (const std::exception&) {
        // Returning here leaves clockTask_ empty, so no probe round starts for a group whose nodes
        // are incomplete.
        stopProgramAudio("기기별 공통 시계를 초기화하지 못해 컴퓨터 소리를 시작하지 않았습니다.");
        return;
    }
    // reusable holds only receivers taken from configurations, so equal sizes mean equal sets.
    // With three speakers and two fresh device clocks, 2 differs from 3 and nothing is adopted.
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
            // Some updates may already be in the map when one is refused: of three speakers, two
            // can be adopted before the third throws. Those two are dropped as well, or reused and
            // probed clocks would be mixed.
            adopted.clear();
            try {
                for (const auto& [receiver, configuration] : configurations) {
                    clockService_.beginSession(receiver, sessionID,
                                               ClockSynchronizationTrigger::initialConnection, at);
                }
            } catch (const std::exception&) {
                stopProgramAudio(
                    "기기별 공통 시계를 초기화하지 못해 컴퓨터 소리를 시작하지 않았습니다.");
                return;
            }
        }
    }
    publishClockDiagnostics();

    auto task = std::make_shared<ClockTaskState>();
    task->sessionID = sessionID;
    task->adopted = std::move(adopted);
    // The limit is fixed once, in nanoseconds of the main actor's clock, so the polls in
    // awaitReadiness share it instead of each renewing the wait.
    task->deadline =
        services_.mainActor.now() +
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(kReadinessWait).count());
    clockTask_ = task;
    // The posted step holds the controller weakly, so it does not keep it alive, and the task
    // strongly, so a later bind that cancels the task is noticed before anything is done.
    std::weak_ptr<ProgramAudioController> weak = weak_from_this();
    services_.mainActor.post([weak, task] {
        if (task->task->isCancelled()) return;
        if (auto self = weak.lock()) self->awaitReadiness(task);
    });
}

// Two things end the chain: a new bind cancels the task, and a stop or a newer session makes the
// session id stale even if the task itself was not cancelled.
bool ProgramAudioController::clockTaskLives(const ClockTaskState& task) const {
    return !task.task->isCancelled() && isCurrent(task.sessionID);
}

// Polls until the start policy accepts the ready receivers. The policy is asked before the
// deadline is tested, so a group that becomes ready during the last sleep still starts although
// its time is up.
void ProgramAudioController::awaitReadiness(std::shared_ptr<ClockTaskState> task) {
    if (ProgramAudioStartupClockPolicy::canStart(group_.activeReceiverIDs,
                                                 group_.readyReceiverIDs)) {
        return sendReusedCalibrations(task);
    }
    if (!clockTaskLives(*task)) return task->task->finish();
    if (services_.mainActor.now() < task->deadline) {
        return sleep(task->task, kPoll,
                     [task](ProgramAudioController& self) { self.awaitReadiness(task); });
    }
    task->task->finish();
    stopProgramAudio(
        "기기의 오디오 출력 준비를 확인하지 못해 컴퓨터 소리를 시작하지 않았습니다. 화면 연결은 "
        "유지됩니다.");
}

// Sends adopted calibrations without waiting for new measurements. Their number must still match
// the active receivers: four adopted updates for a group that now has three lead to probing
// instead.
void ProgramAudioController::sendReusedCalibrations(std::shared_ptr<ClockTaskState> task) {
    if (task->adopted.empty() || task->adopted.size() != group_.activeReceiverIDs.size()) {
        return beginProbing(task);
    }
    for (const auto& [receiver, update] : task->adopted) {
        auto binding = clockBindings_.find(receiver);
        // A binding that is gone or belongs to another session offers no token for this one, so
        // the receiver is passed over and the others go on.
        if (binding == clockBindings_.end() || binding->second.sessionID != task->sessionID) {
            continue;
        }
        // A failed refresh does not end the reuse: the probe and the calibration below are still
        // tried.
        try {
            clockService_.refresh(receiver, task->sessionID,
                                  ClockSynchronizationTrigger::initialConnection);
        } catch (const std::exception&) {
        }
        // One probe accompanies the reused calibration, so new measurements begin before the
        // regular rounds do.
        sendProgramAudioClockProbe(receiver, task->sessionID);
        sendCalibration(receiver, task->sessionID, update);
    }
    awaitCaptureAfterReuse(task, 0);
}

// Gives capture time to start on the reused calibrations before the rounds begin. If
// kReusedCalibrationPolls were 3, polls 0, 1 and 2 would each sleep for kPoll and poll 3 would
// move on, so the wait is bounded.
void ProgramAudioController::awaitCaptureAfterReuse(std::shared_ptr<ClockTaskState> task,
                                                    int polls) {
    if (!clockTaskLives(*task)) return task->task->finish();
    if (group_.captureStarted || polls >= kReusedCalibrationPolls) return beginProbing(task);
    sleep(task->task, kPoll, [task, polls](ProgramAudioController& self) {
        self.awaitCaptureAfterReuse(task, polls + 1);
    });
}

// The first counter depends on whether capture already runs; afterSettling later hands it to the
// schedule, which may answer with giving up.
void ProgramAudioController::beginProbing(std::shared_ptr<ClockTaskState> task) {
    if (!clockTaskLives(*task)) return task->task->finish();
    task->round = ProgramAudioClockBindingSchedule::initialRoundCounter(group_.captureStarted);
    startRound(task);
}

// The refresh comes before the burst, so that a failed node is restarted before probes are issued
// for it.
void ProgramAudioController::startRound(std::shared_ptr<ClockTaskState> task) {
    refreshProgramAudioClocks(task->sessionID);
    burst(task, 0);
}

// Sends one set of probes, sleeps, then calls itself with the next count. With kProbesPerRound at
// 4, sent runs 0, 1, 2, 3; after the sleep at 3, 3 + 1 is no longer below 4 and the round turns to
// its wait.
void ProgramAudioController::burst(std::shared_ptr<ClockTaskState> task, int sent) {
    if (task->task->isCancelled()) return task->task->finish();
    sendProgramAudioClockProbes(task->sessionID);
    sleep(task->task, kProbeSpacing, [task, sent](ProgramAudioController& self) {
        if (sent + 1 < kProbesPerRound) return self.burst(task, sent + 1);
        // Capture and pause are read after the last spacing, not at the start of the round, since
        // either can change while probes go out.
        if (ProgramAudioClockBindingSchedule::waitAfterBurst(self.group_.captureStarted,
                                                             self.state().programAudioPaused) ==
            ProgramAudioClockBindingSchedule::Wait::steady) {
            return self.sleep(task->task, kSteadyWait,
                              [task](ProgramAudioController& s) { s.afterSteady(task); });
        }
        self.sleep(task->task, kSettlingWait,
                   [task](ProgramAudioController& s) { s.afterSettling(task); });
    });
}

// A paused group keeps the steady schedule and counts no round: its capture
// is stopped on purpose, not failing to start.
void ProgramAudioController::afterSettling(std::shared_ptr<ClockTaskState> task) {
    using Schedule = ProgramAudioClockBindingSchedule::Step;
    // The schedule is asked again with fresh state, because capture may have started or the group
    // may have been paused during the wait.
    const auto step = ProgramAudioClockBindingSchedule::afterSettlingWait(
        group_.captureStarted, state().programAudioPaused, task->round);
    if (step.kind == Schedule::Kind::steadyWait) {
        return sleep(task->task, kSteadyWait,
                     [task](ProgramAudioController& s) { s.afterSteady(task); });
    }
    if (step.kind == Schedule::Kind::giveUp) {
        task->task->finish();
        return stopProgramAudio(
            "기기 간 재생 시각을 확인하지 못해 컴퓨터 소리를 시작하지 않았습니다. 화면 연결은 "
            "유지됩니다.");
    }
    if (!clockTaskLives(*task)) return task->task->finish();
    // The counter is stored only when another round follows at once; the steady branch leaves that
    // to afterSteady.
    task->round = step.roundCounter;
    startRound(task);
}

// Takes only the counter from the schedule and goes straight into another round, so measuring
// continues for as long as the task lives.
void ProgramAudioController::afterSteady(std::shared_ptr<ClockTaskState> task) {
    if (!clockTaskLives(*task)) return task->task->finish();
    task->round = ProgramAudioClockBindingSchedule::afterSteadyWait(
                      group_.captureStarted, state().programAudioPaused, task->round)
                      .roundCounter;
    startRound(task);
}

// Restart comes before refresh, so a failed node has a new session by the time it is refreshed.
// Errors are swallowed per receiver, which lets the rest of the group go on.
void ProgramAudioController::refreshProgramAudioClocks(const Uuid& sessionID) {
    for (const DeviceID& receiver : group_.activeReceiverIDs) {
        restartProgramAudioClockIfFailed(receiver, sessionID,
                                         group_.captureStarted
                                             ? ClockSynchronizationTrigger::periodicRefresh
                                             : ClockSynchronizationTrigger::manualRetry);
        try {
            clockService_.refresh(receiver, sessionID,
                                  ClockSynchronizationTrigger::periodicRefresh);
        } catch (const std::exception&) {
        }
    }
}

// An empty result means nothing was restarted, and a scheduled calibration stays in place. After a
// restart, a calibration still waiting was measured in the old clock session, so its task and its
// publish generation are both dropped.
void ProgramAudioController::restartProgramAudioClockIfFailed(const DeviceID& receiver,
                                                              const Uuid& sessionID,
                                                              ClockSynchronizationTrigger trigger) {
    std::optional<Uuid> restarted;
    try {
        restarted = clockService_.restartSessionIfFailed(receiver, sessionID, trigger, now());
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

void ProgramAudioController::sendProgramAudioClockProbes(const Uuid& sessionID) {
    for (const DeviceID& receiver : group_.activeReceiverIDs) {
        sendProgramAudioClockProbe(receiver, sessionID);
    }
}

// Binding and record are checked before a ticket is issued, so none is drawn for a probe that
// could not be sent. Generation, sequence and send time travel with the probe and come back in the
// reply, where recordReply receives them.
void ProgramAudioController::sendProgramAudioClockProbe(const DeviceID& receiver,
                                                        const Uuid& sessionID) {
    auto binding = clockBindings_.find(receiver);
    if (binding == clockBindings_.end() || binding->second.sessionID != sessionID ||
        !record(receiver)) {
        return;
    }
    ClockSynchronizationProbeTicket ticket;
    try {
        ticket = clockService_.issueProbe(receiver, sessionID, now());
    } catch (const std::exception&) {
        return;
    }
    send(receiver, ProgramAudioControl{ProgramAudioControl::ClockProbe{ProgramAudioClockProbe{
                       sessionID, receiver, binding->second.audioSessionToken, ticket.generation,
                       ticket.sequence, ticket.hostSentNanoseconds}}});
}

// Both callers have already matched the binding to the session, so only its presence is tested
// here. A calibration that fails validation is dropped without stopping the sound.
void ProgramAudioController::sendCalibration(const DeviceID& receiver, const Uuid& sessionID,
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
    send(receiver, ProgramAudioControl{ProgramAudioControl::ClockCalibration{calibration}});
}

// --- replies -------------------------------------------------------------------------------

void ProgramAudioController::handleProgramAudioClockReply(const ProgramAudioClockReply& reply,
                                                          const DeviceID& sender,
                                                          std::uint64_t receivedAtNanoseconds) {
    // A reply that is faulty in itself leads to cleanup of its sender, whereas one that is merely
    // out of date, as after a stop or a rebind, is ignored further down.
    try {
        reply.validate();
    } catch (const std::exception&) {
        return delegate_.cleanupReceiver(sender, "올바르지 않은 오디오 시계 응답을 차단했습니다.");
    }
    // The receiver named in the reply must be the device that sent it, or one device could feed
    // times into another's clock.
    if (reply.receiverID != sender) {
        return delegate_.cleanupReceiver(sender, "다른 기기의 오디오 시계 응답을 차단했습니다.");
    }
    if (!state().programAudioEnabled || !group_.sessionID || *group_.sessionID != reply.sessionID)
        return;
    // The token ties the reply to the latest bind: once a receiver is bound with a new token,
    // replies to its earlier probes carry the old one and are left out.
    auto binding = clockBindings_.find(sender);
    if (binding == clockBindings_.end() || binding->second.sessionID != *group_.sessionID ||
        binding->second.audioSessionToken != reply.audioSessionToken) {
        return;
    }
    std::optional<ClockSynchronizationUpdate> update;
    try {
        // The four times of one exchange go in together: host send, receiver receive, receiver
        // send, host receive.
        update = clockService_.recordReply(sender, *group_.sessionID, reply.clockGeneration,
                                           reply.sequence, reply.hostSentNanoseconds,
                                           reply.receiverReceivedNanoseconds,
                                           reply.receiverSentNanoseconds, receivedAtNanoseconds);
    } catch (const std::exception&) {
        // No calibration is scheduled for a refused reply; the diagnostics go out so that the
        // node's present state can be seen.
        return publishClockDiagnostics();
    }
    if (update) scheduleProgramAudioClockCalibration(sender, *group_.sessionID, update->generation);
}

// Each new update restarts the delay, so a burst of replies ends in one message. Were the delay
// 200 ms, updates at 0, 50 and 100 ms would cancel the first two tasks and send once, at 300 ms.
void ProgramAudioController::scheduleProgramAudioClockCalibration(const DeviceID& receiver,
                                                                  const Uuid& sessionID,
                                                                  const Uuid& clockGeneration) {
    if (auto found = calibrationPublishTasks_.find(receiver);
        found != calibrationPublishTasks_.end()) {
        found->second->cancel();
        calibrationPublishTasks_.erase(found);
    }
    // The random id marks this scheduling as the latest one; publishCalibration compares it, so a
    // callback that has been overtaken sends nothing.
    const Uuid publishGeneration = Uuid::random();
    calibrationPublishGenerations_[receiver] = publishGeneration;
    StreamTaskPointer task = StreamTask::make();
    calibrationPublishTasks_[receiver] = task;
    sleep(task, kCalibrationPublishDelay,
          [receiver, sessionID, publishGeneration, clockGeneration](ProgramAudioController& self) {
              self.publishCalibration(receiver, sessionID, publishGeneration, clockGeneration);
          });
}

// Reads the pending calibration when the delay is over, so the newest result is sent and not the
// one that armed the timer. A clock that changed its generation during the delay no longer matches
// and is left for its own update.
void ProgramAudioController::publishCalibration(const DeviceID& receiver, const Uuid& sessionID,
                                                const Uuid& publishGeneration,
                                                const Uuid& clockGeneration) {
    if (!isCurrent(sessionID)) return;
    auto generation = calibrationPublishGenerations_.find(receiver);
    if (generation == calibrationPublishGenerations_.end() ||
        generation->second != publishGeneration) {
        return;
    }
    auto binding = clockBindings_.find(receiver);
    if (binding == clockBindings_.end() || binding->second.sessionID != sessionID) return;
    const auto pending = clockService_.pendingCalibration(receiver, sessionID);
    if (!pending || pending->generation != clockGeneration) return;
    calibrationPublishTasks_.erase(receiver);
    calibrationPublishGenerations_.erase(generation);
    sendCalibration(receiver, sessionID, *pending);
}

void ProgramAudioController::publishClockDiagnostics() {
    std::vector<ProgramAudioClockDiagnosticSummary> rows;
    for (auto& diagnostic : clockService_.diagnostics(now())) {
        rows.push_back({diagnostic.nodeID, name(diagnostic.nodeID), diagnostic});
    }
    // A stable sort keeps the service's order among devices that share a name.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return localizedStandardLess(a.deviceName, b.deviceName);
    });
    // The edit refers to the local rows and empties them, so it is good for one run within this
    // call.
    publisher_.publish(
        [&](HostPublishedState& s) { s.programAudioClockDiagnostics = std::move(rows); });
}

}  // namespace quorvel
