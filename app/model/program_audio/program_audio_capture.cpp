// The capture gate, the capture start behind the output isolation, the
// isolation monitor and the two ways the computer gets its own output back.

#include <cstdio>

#include "app/model/program_audio/program_audio_clock_binder.hpp"
#include "app/model/program_audio/program_audio_controller.hpp"
#include "core/audio/mac_process_audio_isolation_error.hpp"
#include "core/audio/program_audio_group_pause_policy.hpp"
#include "core/support/user_error_text.hpp"
#include "hostkit/audio/sound_server.hpp"

namespace quorvel {

// Opens the gate when every active receiver has reported its output latency and has a synchronized
// clock for this session, all judged at one instant. A refusal changes nothing, so the call can be
// repeated as reports arrive: with two receivers and one still unsynchronized, captureStarted
// stays false.
void ProgramAudioController::startCaptureWhenSynchronized(const Uuid& sessionID) {
    if (group_.captureStarted || !state().programAudioEnabled || state().programAudioPaused) return;
    if (!group_.sessionID || *group_.sessionID != sessionID || group_.activeReceiverIDs.empty())
        return;
    const std::uint64_t at = now();
    for (const DeviceID& receiver : group_.activeReceiverIDs) {
        if (!group_.reportedOutputLatencyMilliseconds.contains(receiver)) return;
        if (!clock_->service().isSynchronized(receiver, sessionID, at)) return;
    }
    // Set before the task is posted, so another call before that turn runs returns at the first
    // test. Broadcasting stays off until captureStarted() has the isolation in place.
    group_.captureStarted = true;
    fanout_->setBroadcasting(false);
    setStatusText("공통 재생 시각 확인 완료 · 컴퓨터 소리 캡처 시작 중");
    if (captureTask_) captureTask_->cancel();
    captureTask_ = StreamTask::make();
    StreamTaskPointer task = captureTask_;
    // The count is fixed here and travels with the task, so the final status names the receivers
    // that passed the gate even if the group changes meanwhile.
    const std::size_t count = group_.activeReceiverIDs.size();
    std::weak_ptr<ProgramAudioController> weak = weak_from_this();
    services_.mainActor.post([weak, task, sessionID, count] {
        if (auto self = weak.lock()) self->runCaptureTask(task, sessionID, count);
    });
}

void ProgramAudioController::runCaptureTask(const StreamTaskPointer& task, const Uuid& sessionID,
                                            std::size_t count) {
    setStatusText("시스템 오디오 녹음 권한 확인 중 · 처음 한 번만 허용하세요.");
    beginProgramAudioAuthorizationGuidance(sessionID);
    // A restore still waiting out its delay would stop the isolation that is about to begin.
    // Cancelling it can leave an earlier isolation half undone, which the immediate restore below
    // completes.
    if (restoreTask_) restoreTask_->cancel();
    restoreTask_.reset();
    if (isolationActive_) restoreMacOutputIsolationNow();
    // The isolation always answers, also for a chain cancelled meanwhile:
    // that answer is what undoes the tap nobody wants any more.
    std::weak_ptr<ProgramAudioController> weak = weak_from_this();
    MainActor& actor = services_.mainActor;
    services_.platform.isolation->beginAsync(
        [weak, &actor, task, sessionID, count](ProgramAudioIsolation::Result result) {
            // The result travels behind a shared pointer, so copying the posted closure does not
            // copy the result. The actor is captured by itself because the answer may come when
            // the controller is gone.
            auto shared = std::make_shared<ProgramAudioIsolation::Result>(std::move(result));
            actor.post([weak, task, sessionID, count, shared] {
                if (auto self = weak.lock()) {
                    self->captureStarted(task, sessionID, count, std::move(*shared));
                }
            });
        });
}

// Takes back whatever a failed start set up. It leaves isolationActive_ alone, because
// setIsolated(true) is reached only when the start met no error.
void ProgramAudioController::undoCaptureStart() {
    fanout_->clearLocalTarget();
    if (services_.platform.localChannel) services_.platform.localChannel->stopImmediately();
    services_.platform.isolation->stop();
}

// Receives the isolation's answer on the main actor. A failure, a cancelled task or a replaced
// session is undone and passed on as an error; otherwise the local channel starts, the monitor
// begins and broadcasting opens last.
void ProgramAudioController::captureStarted(const StreamTaskPointer& task, const Uuid& sessionID,
                                            std::size_t count,
                                            ProgramAudioIsolation::Result result) {
    task->finish();
    std::exception_ptr error;
    if (auto* failure = std::get_if<std::exception_ptr>(&result)) {
        undoCaptureStart();
        error = *failure;
    } else if (task->isCancelled() || !isCurrent(sessionID)) {
        undoCaptureStart();
        error = std::make_exception_ptr(OperationCancelledError());
    } else {
        const auto& snapshot = std::get<MacProcessAudioIsolationSnapshot>(result);
        keepLocalChannelIsolation(sessionID, snapshot);
        try {
            if (group_.macLocalConfiguration && services_.platform.localChannel) {
                services_.platform.localChannel->start(*group_.macLocalConfiguration, snapshot);
                // The computer's own speaker waits by the extra delay the timing plan gives the
                // host. Without a plan, or without an entry for the host, it is 0 ms.
                double delay = 0;
                if (group_.timingPlan) {
                    if (auto adjustment = group_.timingPlan->adjustment(delegate_.hostID())) {
                        delay = adjustment->additionalPresentationDelayMilliseconds;
                    }
                }
                fanout_->setLocalTarget(sessionID, delay);
            } else {
                fanout_->clearLocalTarget();
                if (services_.platform.localChannel) {
                    services_.platform.localChannel->stopImmediately();
                }
            }
        } catch (...) {
            undoCaptureStart();
            error = std::current_exception();
        }
        if (!error) {
            setIsolated(true);
            monitorMacOutputIsolation(sessionID);
        }
    }
    if (error) return captureTaskFailed(task, sessionID, error);

    cancelProgramAudioAuthorizationGuidance();
    // The earlier test does not look at the pause, so a pause that came during the start is caught
    // here. The isolation is already on, so it is taken down through the delayed restore, and
    // broadcasting is not turned on.
    if (task->isCancelled() || !isCurrent(sessionID) || state().programAudioPaused) {
        stopCaptureSourceInTask();
        return restoreMacOutputIsolation();
    }
    fanout_->setBroadcasting(true);
    setStatusText(isResumeTask(task) ? ProgramAudioGroupPausePolicy::resumedStatus(count)
                                     : "컴퓨터 음악·영상 소리 전송 중 · 수신기 " +
                                           std::to_string(count) + "대 · 시각 동기화");
}

// Turns a failed start into the reason shown when the program audio stops. A failure that arrives
// late, for a session already replaced or ended, is ignored so that it cannot stop the current
// one.
void ProgramAudioController::captureFailed(const Uuid& sessionID, std::exception_ptr error) {
    if (group_.sessionID != sessionID) return;
    cancelProgramAudioAuthorizationGuidance();
    std::string reason;
    try {
        // Rethrowing sorts the error by its type, so `error` must not be null. Both isolation and
        // local playback errors say that the original speaker could not be isolated, but only the
        // first opens the privacy settings.
        std::rethrow_exception(error);
    } catch (const MacProcessAudioIsolationError& e) {
        reason = std::string(
                     "컴퓨터 원본 스피커를 안전하게 격리하지 못해 원격 소리를 시작하지 "
                     "않았습니다. ") +
                 userErrorText(e);
        delegate_.openPrivacySettings("Privacy_AudioCapture", "사운드 설정을 열지 못했습니다.");
    } catch (const MacLocalSurroundPlaybackError& e) {
        reason = std::string(
                     "컴퓨터 원본 스피커를 안전하게 격리하지 못해 원격 소리를 시작하지 "
                     "않았습니다. ") +
                 userErrorText(e);
    } catch (...) {
        reason = "컴퓨터 소리 캡처 실패: " + userErrorText(error);
    }
    stopProgramAudio(reason);
}

// --- approval hint -------------------------------------------------------------------------

// Linux asks the user nothing before the sound server hands over the
// computer's mix, so a start that takes longer than the hint's delay waits on
// the sound server, not on an approval: the hint says only that, and sends
// the user to no settings.
void ProgramAudioController::beginProgramAudioAuthorizationGuidance(const Uuid& sessionID) {
    cancelProgramAudioAuthorizationGuidance();
    guidanceTask_ = StreamTask::make();
    sleep(guidanceTask_, kApprovalHintDelay, [sessionID](ProgramAudioController& self) {
        // Conditions are tested again after the delay, since the session may have ended, been
        // paused or got its isolation in the meantime.
        if (!self.isCurrent(sessionID) || self.state().programAudioPaused ||
            self.services_.platform.isolation->isActive()) {
            return;
        }
        self.publisher_.publish([](HostPublishedState& s) {
            s.isAwaitingSystemAudioCaptureAuthorization = true;
            s.programAudioStatus = std::string(kSlowCaptureHint);
        });
    });
}

// Lowers the flag, publishing only if it was raised. The hint's status text is not taken back
// here; it stays until another status replaces it.
void ProgramAudioController::cancelProgramAudioAuthorizationGuidance() {
    if (guidanceTask_) guidanceTask_->cancel();
    guidanceTask_.reset();
    if (state().isAwaitingSystemAudioCaptureAuthorization) {
        publisher_.publish(
            [](HostPublishedState& s) { s.isAwaitingSystemAudioCaptureAuthorization = false; });
    }
}

// --- isolation -----------------------------------------------------------------------------

void ProgramAudioController::setIsolated(bool isolated) {
    // The private flag is set even when the published one already agrees, because the monitor and
    // the restore read it. Views are notified only of a real change.
    isolationActive_ = isolated;
    if (state().isMacOriginalOutputSilenced == isolated) return;
    publisher_.publish(
        [isolated](HostPublishedState& s) { s.isMacOriginalOutputSilenced = isolated; });
}

void ProgramAudioController::monitorMacOutputIsolation(const Uuid& sessionID) {
    if (isolationMonitorTask_) isolationMonitorTask_->cancel();
    isolationMonitorTask_ = StreamTask::make();
    checkIsolationLater(isolationMonitorTask_, sessionID);
}

// One check per period; a stream whose move is still under way is no breach,
// as the isolation itself decides, so only a second failed check in a row
// stops the sound.
void ProgramAudioController::checkIsolationLater(const StreamTaskPointer& task,
                                                 const Uuid& sessionID, bool failedBefore) {
    sleep(task, kIsolationCheck, [task, sessionID, failedBefore](ProgramAudioController& self) {
        // A replaced session or a pause ends the monitor quietly, without stopping the sound.
        if (!self.isCurrent(sessionID) || self.state().programAudioPaused) return task->finish();
        const bool holds =
            self.isolationActive_ && self.services_.platform.isolation->verifyIsolation();
        // Passing on !holds makes one good check clear an earlier failure: fail, hold, fail goes
        // on, while fail, fail stops. With isolationActive_ false there is no second chance, and
        // the first check stops the sound.
        if (holds || (!failedBefore && self.isolationActive_)) {
            return self.checkIsolationLater(task, sessionID, !holds);
        }
        task->finish();
        self.stopProgramAudio(
            "컴퓨터 오디오 출력 경로 또는 음소거 상태가 바뀌어 이중 출력을 막기 위해 원격 소리를 "
            "중지했습니다.");
    });
}

// Gives the computer its own output back after kRestoreDelay, which leaves the local channel time
// to stop before finishRestore() cuts it off. The monitor is cancelled first, since a check after
// the restore would find isolationActive_ false and report a breach.
void ProgramAudioController::restoreMacOutputIsolation() {
    if (isolationMonitorTask_) isolationMonitorTask_->cancel();
    isolationMonitorTask_.reset();
    if (restoreTask_) restoreTask_->cancel();
    restoreTask_.reset();
    fanout_->clearLocalTarget();
    if (services_.platform.localChannel) services_.platform.localChannel->stop();
    // With no isolation on either the platform's or the controller's account there is nothing to
    // wait for, so the restore finishes in this call.
    if (!services_.platform.isolation->isActive() && !isolationActive_) return finishRestore();
    restoreTask_ = StreamTask::make();
    sleep(restoreTask_, kRestoreDelay, [](ProgramAudioController& self) {
        self.finishRestore();
        if (self.restoreTask_) self.restoreTask_->finish();
        self.restoreTask_.reset();
    });
}

void ProgramAudioController::finishRestore() {
    services_.platform.isolation->stop();
    if (services_.platform.localChannel) services_.platform.localChannel->stopImmediately();
    setIsolated(false);
}

// Does the whole restore in this call, for a shutdown or for a new capture that finds an old
// isolation still on. A pending delayed restore is cancelled too, or it could later stop an
// isolation begun after this one.
void ProgramAudioController::restoreMacOutputIsolationNow() {
    if (isolationMonitorTask_) isolationMonitorTask_->cancel();
    isolationMonitorTask_.reset();
    if (restoreTask_) restoreTask_->cancel();
    restoreTask_.reset();
    fanout_->clearLocalTarget();
    if (services_.platform.localChannel) services_.platform.localChannel->stopImmediately();
    services_.platform.isolation->stop();
    setIsolated(false);
}

}  // namespace quorvel
