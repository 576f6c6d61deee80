// The road of the computer's sound as the model drives it: the pipeline's
// capture behind the output isolation, each speaker's channel, the
// computer's own channel, the isolation monitor and the two ways the
// computer gets its own output back.

#include "app/model/program_audio/program_audio_media_road.hpp"

#include <asio/local/stream_protocol.hpp>
#include <cstdio>

#include "app/model/program_audio/program_audio_context.hpp"
#include "app/model/program_audio/program_audio_group_session.hpp"
#include "app/model/program_audio/program_audio_speaker_channels.hpp"
#include "core/audio/mac_process_audio_isolation_error.hpp"
#include "core/audio/program_audio_group_pause_policy.hpp"
#include "core/audio/program_audio_role_override_policy.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

using Controller = ProgramAudioController;

// Takes the capture from a request to playing and back again. startCapture() and resumeCapture()
// both reach runCaptureTask(), which asks the pipeline for the isolated capture; captureStarted()
// receives the answer, starts the computer's own channel and either opens the broadcast or undoes
// everything. A StreamTask stands for each attempt, and together with the session identifier it
// shows whether a late answer is still wanted. restoreMacOutputIsolation() takes the capture down
// after a delay, restoreMacOutputIsolationNow() at once. Failures that end the sound go through
// context_.seam.stopProgramAudio().
ProgramAudioMediaRoad::ProgramAudioMediaRoad(ProgramAudioContext& context, Delegate& delegate)
    : context_(context),
      delegate_(delegate),
      platform_(context.services.platform),
      pipeline_(ProgramAudioPipeline::create(
          {platform_.broadcaster, platform_.senders, platform_.isolation, platform_.localChannel,
           platform_.analyzer},
          context.services.mainActor, context.services.clock, *this)),
      channels_(std::make_unique<ProgramAudioSpeakerChannels>(context, *pipeline_, delegate)) {}

ProgramAudioMediaRoad::~ProgramAudioMediaRoad() {
    // The pipeline was given a reference to this object, so it is detached before anything else.
    // The delayed tasks capture this as well and are cancelled next.
    pipeline_->detach();
    for (auto* task : {&captureTask_, &guidanceTask_, &isolationMonitorTask_, &restoreTask_}) {
        if (*task) (*task)->cancel();
    }
}

// The computer's own channel reports on its own queue; its reports hop to
// the main actor and act only while computer sound is still on.
void ProgramAudioMediaRoad::installCallbacks() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    ProgramAudioPlatform& platform = context_.services.platform;
    if (!platform.localChannel) return;
    MainActor& actor = context_.services.mainActor;
    // The alive flag is shared with the posted work and read only when that work runs on the main
    // actor, so a report still queued when the context ends does nothing.
    auto onMain = [&actor, alive = context_.alive](std::function<void()> work) {
        actor.post([alive, work = std::move(work)] {
            if (*alive) work();
        });
    };
    platform.localChannel->onError = [this, onMain](const Failure& failure) {
        onMain([this, text = failure.userText] {
            if (!context_.state().programAudioEnabled) return;
            context_.seam.stopProgramAudio(
                "컴퓨터 본체 채널 재생 오류로 이중 출력을 막기 위해 그룹을 중지했습니다. " + text);
        });
    };
    platform.localChannel->onHealth = [this, onMain](const MacLocalSurroundPlaybackHealth& health) {
        onMain([this, health] {
            // A health report from an earlier run can arrive after a new session has begun;
            // comparing the identifiers keeps it out of the published state.
            if (!context_.state().programAudioEnabled ||
                context_.group.sessionID != health.sessionID) {
                return;
            }
            context_.publisher.publish(
                [&](HostPublishedState& s) { s.macLocalSurroundPlaybackHealth = health; });
        });
    };
}

// --- the pipeline's reports ----------------------------------------------------------------

void ProgramAudioMediaRoad::captureLost(const Failure& failure) {
    // A loss reported after the sound went off must not trigger a second stop with its own reason.
    if (!context_.state().programAudioEnabled) return;
    context_.seam.stopProgramAudio("컴퓨터 소리 캡처가 중단됨: " + failure.userText);
}

void ProgramAudioMediaRoad::sourceFormatChanged(const ProgramAudioSourceFormatTelemetry& format) {
    if (!context_.state().programAudioEnabled) return;
    context_.publisher.publish([&](HostPublishedState& s) { s.programAudioSourceFormat = format; });
}

void ProgramAudioMediaRoad::presentationTimingFailed(const Failure& failure) {
    if (!context_.state().programAudioEnabled) return;
    context_.seam.stopProgramAudio("컴퓨터와 iPad의 공통 재생 시각 오류로 소리를 중지했습니다. " +
                                   failure.userText);
}

void ProgramAudioMediaRoad::sendFailed(const std::optional<DeviceID>& receiver,
                                       const Failure& failure) {
    // A failure with a receiver concerns one channel and goes to the channels whether or not the
    // sound is on. Without a receiver it concerns the whole transmission and stops the group.
    if (receiver) return channels_->handleProgramAudioSendError(*receiver, failure.userText);
    if (!context_.state().programAudioEnabled) return;
    context_.seam.stopProgramAudio("컴퓨터 소리 전송을 중단함: " + failure.userText);
}

void ProgramAudioMediaRoad::packetDropped(const DeviceID& receiver) {
    channels_->countPacketDrop(receiver);
}

void ProgramAudioMediaRoad::closeAllChannels() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // Cancelling matters even when the isolation has yet to answer: captureStarted() sees the
    // cancelled task and undoes the capture.
    if (captureTask_) captureTask_->cancel();
    captureTask_.reset();
    channels_->closeAllChannels();
}

// --- timing and volume ---------------------------------------------------------------------

void ProgramAudioMediaRoad::applyProgramAudioTimingPlan(const SurroundPlaybackTimingPlan& plan) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const DeviceID host = context_.delegate.hostID();
    // Stays empty when the plan has no adjustment for the host, which tells the pipeline that
    // there is no local delay to apply.
    std::optional<double> localDelay;
    if (auto adjustment = plan.adjustment(host)) {
        localDelay = adjustment->additionalPresentationDelayMilliseconds;
    }
    pipeline_->setPresentationTiming(plan.basePresentationLeadMilliseconds, localDelay);
    for (const auto& adjustment : plan.adjustments) {
        // The host's delay has already gone out with the base lead. For a lead of 200 ms, a host
        // delay of 15 ms and a speaker delay of 40 ms, the calls are setPresentationTiming(200,
        // 15) and setChannelDelay(speaker, 40).
        if (adjustment.deviceID == host) continue;
        pipeline_->setChannelDelay(adjustment.deviceID,
                                   adjustment.additionalPresentationDelayMilliseconds);
    }
}

void ProgramAudioMediaRoad::setLocalChannelVolume(double volume, const Uuid& sessionID) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    if (platform_.localChannel) platform_.localChannel->setVolume(volume, sessionID);
}

// Reads the group's current plan at each call, so a restarted local channel gets the latest delay.
// Without a plan, or without an entry for the host, the delay is 0.
double ProgramAudioMediaRoad::localChannelDelay() const {
    if (const auto& plan = context_.group.timingPlan) {
        if (auto adjustment = plan->adjustment(context_.delegate.hostID())) {
            return adjustment->additionalPresentationDelayMilliseconds;
        }
    }
    return 0;
}

// The engine plays one role with one fixed mix for its whole run, so a new
// part means a new run on the isolation the capture start made; without the
// restart the computer would keep playing its old role beside the speaker
// that took it over.
bool ProgramAudioMediaRoad::applyMacLocalTimingChange(
    const Uuid& sessionID, const MacLocalSurroundPlaybackConfiguration& configuration) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // A copy, because the next line overwrites the stored configuration and the old role, mix and
    // volume are still compared below. The caller must ensure that a configuration exists.
    const MacLocalSurroundPlaybackConfiguration previous = *context_.group.macLocalConfiguration;
    context_.group.macLocalConfiguration = configuration;
    MacLocalChannel* channel = platform_.localChannel.get();
    // All of these must hold for a run to be changed in place. The isolation must also belong to
    // this session, since a restart reuses its snapshot.
    const bool playing = context_.group.isCaptureStarted() &&
                         !context_.state().programAudioPaused && channel &&
                         pipeline_->isCapturing() && localChannelIsolation_ &&
                         localChannelIsolation_->sessionID == sessionID;
    // Before its run begins (or while a pause holds it) the capture start
    // takes the new configuration.
    if (!playing) return true;
    if (!ProgramAudioRoleOverridePolicy::changesLocalChannel(
            previous.channelRole, previous.channelMix, configuration.channelRole,
            configuration.channelMix)) {
        // With role and mix unchanged, the running channel takes the new volume without
        // interruption. Going from 0.5 to 0.8 is one setVolume() call, and an equal volume causes
        // no call.
        if (previous.volume != configuration.volume) {
            channel->setVolume(configuration.volume, sessionID);
        }
        return true;
    }
    const double delay = localChannelDelay();
    // The old run ends before the new one starts, so the two roles do not overlap on the computer.
    // The delay was read beforehand from the group's plan.
    channel->stopImmediately();
    try {
        channel->start(configuration, localChannelIsolation_->isolation);
        pipeline_->setLocalTarget(sessionID, delay);
    } catch (const std::exception&) {
        // With no local channel running, the pipeline must not keep a target for it. The new
        // configuration stays stored, and false leaves the consequence to the caller.
        pipeline_->clearLocalTarget();
        return false;
    }
    return true;
}

// --- capture -------------------------------------------------------------------------------

void ProgramAudioMediaRoad::setBroadcasting(bool broadcasting) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    pipeline_->setBroadcasting(broadcasting);
}

void ProgramAudioMediaRoad::startCapture(const Uuid& sessionID) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // Nothing is broadcast until captureStarted() has the isolation and the local channel in place
    // and switches this on.
    pipeline_->setBroadcasting(false);
    context_.setStatusText("공통 재생 시각 확인 완료 · 컴퓨터 소리 캡처 시작 중");
    if (captureTask_) captureTask_->cancel();
    captureTask_ = StreamTask::make();
    // The attempt keeps its own pointer because captureTask_ may be replaced or reset before the
    // posted work runs. Its cancelled state then still speaks for this attempt.
    StreamTaskPointer task = captureTask_;
    // The number of receivers is taken now and carried along for the status line shown at the end.
    const std::size_t count = context_.group.activeReceiverIDs.size();
    auto alive = context_.alive;
    context_.services.mainActor.post([this, alive, task, sessionID, count] {
        if (*alive) runCaptureTask(task, sessionID, count);
    });
}

void ProgramAudioMediaRoad::runCaptureTask(const StreamTaskPointer& task, const Uuid& sessionID,
                                           std::size_t count) {
    context_.setStatusText("시스템 오디오 녹음 권한 확인 중 · 처음 한 번만 허용하세요.");
    beginProgramAudioAuthorizationGuidance(sessionID);
    // A restore still waiting out its delay, for example after a short pause, would otherwise fire
    // later and stop the capture that begins here.
    if (restoreTask_) restoreTask_->cancel();
    restoreTask_.reset();
    // If that restore had not run yet, the old isolation is still active. It is taken down at
    // once, so the new capture does not begin on top of it.
    if (isolationActive_) restoreMacOutputIsolationNow();
    // The isolation always answers, also for a chain cancelled meanwhile:
    // that answer is what undoes the tap nobody wants any more.
    pipeline_->beginCapture([this, task, sessionID, count](ProgramAudioIsolation::Result result) {
        captureStarted(task, sessionID, count, std::move(result));
    });
}

void ProgramAudioMediaRoad::undoCaptureStart() {
    // The pipeline lets go of the local channel before that channel is stopped, and the capture
    // feeding both ends last.
    pipeline_->clearLocalTarget();
    if (platform_.localChannel) platform_.localChannel->stopImmediately();
    pipeline_->stopCapture();
}

void ProgramAudioMediaRoad::captureStarted(const StreamTaskPointer& task, const Uuid& sessionID,
                                           std::size_t count,
                                           ProgramAudioIsolation::Result result) {
    // The task is finished before the result is examined, so each of the outcomes below leaves it
    // completed.
    task->finish();
    std::optional<Failure> failure;
    if (auto* failed = std::get_if<Failure>(&result)) {
        undoCaptureStart();
        failure = std::move(*failed);
    } else if (task->isCancelled() || !context_.isCurrent(sessionID)) {
        // The capture did start, but for an attempt that was cancelled or a session that has
        // ended. It is undone and reported as a cancelled start, so it takes the same failure path
        // as a real error.
        undoCaptureStart();
        failure = startCancelledFailure();
    } else {
        const auto& snapshot = std::get<MacProcessAudioIsolationSnapshot>(result);
        // Kept beyond this call because applyMacLocalTimingChange() restarts the local channel on
        // the same snapshot.
        localChannelIsolation_ = LocalChannelIsolation{sessionID, snapshot};
        try {
            if (context_.group.macLocalConfiguration && platform_.localChannel) {
                platform_.localChannel->start(*context_.group.macLocalConfiguration, snapshot);
                const double delay = localChannelDelay();
                // The target is set only after start() has returned without throwing, so the
                // pipeline is never pointed at a channel that failed to start.
                pipeline_->setLocalTarget(sessionID, delay);
            } else {
                // Without a local configuration the computer has no part of its own. A target or a
                // run left from before is removed.
                pipeline_->clearLocalTarget();
                if (platform_.localChannel) {
                    platform_.localChannel->stopImmediately();
                }
            }
        } catch (const MacLocalSurroundPlaybackError& error) {
            // Caught separately so that the failure keeps its error case. captureTaskFailed() and
            // captureFailed() read it to tell a local playback error from others.
            failure = Failure::of(error);
        } catch (const std::exception& error) {
            failure = Failure::ofException(error);
        }
        if (failure) {
            undoCaptureStart();
        } else {
            // Marked as isolated only after the local channel has started, or is known to be
            // unneeded. The monitor starts afterwards because its check stops the sound when this
            // flag is off.
            setIsolated(true);
            monitorMacOutputIsolation(sessionID);
        }
    }
    if (failure) return captureTaskFailed(task, sessionID, *failure);

    cancelProgramAudioAuthorizationGuidance();
    // Asked again with the pause included, which the check above did not test. The isolation is in
    // place by now, so it is taken down through the regular restore rather than
    // undoCaptureStart().
    if (task->isCancelled() || !context_.isCurrent(sessionID) ||
        context_.state().programAudioPaused) {
        stopCaptureSourceInTask();
        return restoreMacOutputIsolation();
    }
    // The last gate: packets may flow now, and the step leaves startingCapture. A first start and
    // a resume share this path and differ here only in the status text.
    pipeline_->setBroadcasting(true);
    context_.group.startStep = ProgramAudioStartStep::playing;
    context_.setStatusText(isResumeTask(task) ? ProgramAudioGroupPausePolicy::resumedStatus(count)
                                              : "컴퓨터 음악·영상 소리 전송 중 · 수신기 " +
                                                    std::to_string(count) + "대 · 시각 동기화");
}

void ProgramAudioMediaRoad::captureFailed(const Uuid& sessionID, const Failure& failure) {
    // A failure of an earlier session must not stop the one that is running now.
    if (context_.group.sessionID != sessionID) return;
    cancelProgramAudioAuthorizationGuidance();
    if (failure.caseOf<MacProcessAudioIsolationErrorCase>() ||
        failure.caseOf<MacLocalSurroundPlaybackErrorCase>()) {
        // Only an isolation error opens the settings. A local playback error shares the message
        // below, but no setting is opened for it.
        if (failure.caseOf<MacProcessAudioIsolationErrorCase>()) {
            context_.delegate.openPrivacySettings("Privacy_AudioCapture",
                                                  "사운드 설정을 열지 못했습니다.");
        }
        return context_.seam.stopProgramAudio(
            "컴퓨터 원본 스피커를 안전하게 격리하지 못해 원격 소리를 시작하지 않았습니다. " +
            failure.userText);
    }
    context_.seam.stopProgramAudio("컴퓨터 소리 캡처 실패: " + failure.userText);
}

// --- approval hint -------------------------------------------------------------------------

// Linux asks the user nothing before the sound server hands over the
// computer's mix, so a start that takes longer than the hint's delay waits on
// the sound server, not on an approval: the hint says only that, and sends
// the user to no settings.
void ProgramAudioMediaRoad::beginProgramAudioAuthorizationGuidance(const Uuid& sessionID) {
    cancelProgramAudioAuthorizationGuidance();
    guidanceTask_ = StreamTask::make();
    context_.sleep(guidanceTask_, Controller::kApprovalHintDelay, [this, sessionID] {
        // The state is read when the delay ends, not when the hint was requested. A start that has
        // finished, paused or ended by then shows no hint.
        if (!context_.isCurrent(sessionID) || context_.state().programAudioPaused ||
            pipeline_->isCapturing()) {
            return;
        }
        context_.publisher.publish([](HostPublishedState& s) {
            s.isAwaitingSystemAudioCaptureAuthorization = true;
            s.programAudioStatus = std::string(Controller::kSlowCaptureHint);
        });
    });
}

void ProgramAudioMediaRoad::cancelProgramAudioAuthorizationGuidance() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    if (guidanceTask_) guidanceTask_->cancel();
    guidanceTask_.reset();
    // Published only when the flag is set, so the many paths that call this as a precaution cause
    // no needless update.
    if (context_.state().isAwaitingSystemAudioCaptureAuthorization) {
        context_.publisher.publish(
            [](HostPublishedState& s) { s.isAwaitingSystemAudioCaptureAuthorization = false; });
    }
}

// --- isolation -----------------------------------------------------------------------------

void ProgramAudioMediaRoad::setIsolated(bool isolated) {
    // The internal flag is set even when the published one already matches, because the monitor
    // and the restore rely on it.
    isolationActive_ = isolated;
    if (context_.state().isMacOriginalOutputSilenced == isolated) return;
    context_.publisher.publish(
        [isolated](HostPublishedState& s) { s.isMacOriginalOutputSilenced = isolated; });
}

void ProgramAudioMediaRoad::monitorMacOutputIsolation(const Uuid& sessionID) {
    // The earlier chain is cancelled first, so one monitor runs at a time even when a resume
    // starts it again.
    if (isolationMonitorTask_) isolationMonitorTask_->cancel();
    isolationMonitorTask_ = StreamTask::make();
    checkIsolationLater(isolationMonitorTask_, sessionID);
}

// One check per period; a stream whose move is still under way is no breach,
// as the isolation itself decides, so only a second failed check in a row
// stops the sound.
void ProgramAudioMediaRoad::checkIsolationLater(const StreamTaskPointer& task,
                                                const Uuid& sessionID, bool failedBefore) {
    context_.sleep(task, Controller::kIsolationCheck, [this, task, sessionID, failedBefore] {
        // A pause or a changed session ends the chain without a message. captureStarted() begins a
        // new one when the capture runs again.
        if (!context_.isCurrent(sessionID) || context_.state().programAudioPaused)
            return task->finish();
        const bool holds = isolationActive_ && pipeline_->captureHolds();
        // The result is passed on as failedBefore. Holds, fails, holds, fails keeps going, because
        // each success resets the memory; fails, fails stops the sound. When isolationActive_ is
        // off, the first check stops it already.
        if (holds || (!failedBefore && isolationActive_)) {
            return checkIsolationLater(task, sessionID, !holds);
        }
        task->finish();
        context_.seam.stopProgramAudio(
            "컴퓨터 오디오 출력 경로 또는 음소거 상태가 바뀌어 이중 출력을 막기 위해 원격 소리를 "
            "중지했습니다.");
    });
}

void ProgramAudioMediaRoad::restoreMacOutputIsolation() {
    // The monitor has to go before the capture is taken down, or its next check would take the
    // intended restore for a broken isolation.
    if (isolationMonitorTask_) isolationMonitorTask_->cancel();
    isolationMonitorTask_.reset();
    if (restoreTask_) restoreTask_->cancel();
    restoreTask_.reset();
    pipeline_->clearLocalTarget();
    // Uses stop() and leaves stopImmediately() to finishRestore(), which gives the local channel
    // the length of the restore delay to end.
    if (platform_.localChannel) platform_.localChannel->stop();
    // With neither a capture nor an isolation there is nothing to wait for, so the cleanup runs at
    // once and no task is left behind.
    if (!pipeline_->isCapturing() && !isolationActive_) return finishRestore();
    restoreTask_ = StreamTask::make();
    context_.sleep(restoreTask_, Controller::kRestoreDelay, [this] {
        finishRestore();
        if (restoreTask_) restoreTask_->finish();
        restoreTask_.reset();
    });
}

void ProgramAudioMediaRoad::finishRestore() {
    pipeline_->stopCapture();
    if (platform_.localChannel) platform_.localChannel->stopImmediately();
    setIsolated(false);
}

// Does the same work without the delay. runCaptureTask() needs this because it asks for a new
// capture right after the old one is gone.
void ProgramAudioMediaRoad::restoreMacOutputIsolationNow() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    if (isolationMonitorTask_) isolationMonitorTask_->cancel();
    isolationMonitorTask_.reset();
    if (restoreTask_) restoreTask_->cancel();
    restoreTask_.reset();
    pipeline_->clearLocalTarget();
    if (platform_.localChannel) platform_.localChannel->stopImmediately();
    pipeline_->stopCapture();
    setIsolated(false);
}

// --- pause, resume and stop --------------------------------------------------------------

void ProgramAudioMediaRoad::pauseCapture() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The broadcast ends first, so the speakers get no more sound while the slower steps below are
    // under way.
    pipeline_->setBroadcasting(false);
    // The capture or resume task still waiting for its tap ends by itself
    // when the tap answers: it undoes the tap and leaves the group paused.
    if (captureTask_) captureTask_->cancel();
    captureTask_.reset();
    // Needs captureTask_ to be free: it stores its own task there, which is why the cancelled one
    // is reset just before.
    stopCaptureSourceInTask();
    restoreMacOutputIsolation();
}

void ProgramAudioMediaRoad::resumeCapture(const Uuid& sessionID) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    pipeline_->setBroadcasting(false);
    if (captureTask_) captureTask_->cancel();
    captureTask_ = StreamTask::make();
    // Remembers which attempt is a resume. The shared capture path later uses it to choose the
    // status text and the way a failure is handled.
    resumeTask_ = captureTask_;
    StreamTaskPointer task = captureTask_;
    const std::size_t count = context_.group.activeReceiverIDs.size();
    auto alive = context_.alive;
    MainActor& actor = context_.services.mainActor;
    // The new capture waits until the old source has reported its stop. The continuation is posted
    // to the main actor, whichever queue that report comes from.
    auto afterSourceStopped = [this, alive, &actor, task, sessionID, count] {
        actor.post([this, alive, task, sessionID, count] {
            if (*alive) runResumeTask(task, sessionID, count);
        });
    };
    if (platform_.stopCaptureSource) {
        platform_.stopCaptureSource(std::move(afterSourceStopped));
    } else {
        // Without a source to stop the same continuation runs directly. It still posts, so
        // runResumeTask() begins in a later turn in both cases.
        afterSourceStopped();
    }
}

void ProgramAudioMediaRoad::stopCapture() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // Forgotten at a stop, so no later timing change can restart the local channel on the ended
    // session's isolation.
    localChannelIsolation_.reset();
    pipeline_->setBroadcasting(false);
    if (captureTask_) captureTask_->cancel();
    captureTask_.reset();
    stopCaptureSourceInTask();
    restoreMacOutputIsolation();
    resumeTask_.reset();
}

void ProgramAudioMediaRoad::runResumeTask(const StreamTaskPointer& task, const Uuid& sessionID,
                                          std::size_t count) {
    // Waiting for the source to stop leaves time for another pause or a stop. Checking here avoids
    // asking for a capture that would have to be undone at once.
    if (task->isCancelled() || !context_.isCurrent(sessionID) ||
        context_.state().programAudioPaused) {
        return task->finish();
    }
    runCaptureTask(task, sessionID, count);
}

void ProgramAudioMediaRoad::captureTaskFailed(const StreamTaskPointer& task, const Uuid& sessionID,
                                              const Failure& failure) {
    using Policy = ProgramAudioGroupPausePolicy::ResumeFailureOutcome;
    using Kind = ProgramAudioGroupPausePolicy::CaptureFailureKind;
    // The error's type decides the kind, and isolation is tested first. A cancelled start or an
    // unknown exception matches neither and becomes other.
    const Kind kind = failure.caseOf<MacProcessAudioIsolationErrorCase>()   ? Kind::outputIsolation
                      : failure.caseOf<MacLocalSurroundPlaybackErrorCase>() ? Kind::localPlayback
                                                                            : Kind::other;
    const std::string& description = failure.userText;
    // The policy also receives whether the attempt was cancelled, whether the group is paused and
    // whether the session is still the same, so it can tell an unwanted attempt from a real
    // failure.
    const auto outcome = ProgramAudioGroupPausePolicy::resumeFailure(
        kind, description, task->isCancelled(), context_.state().programAudioPaused,
        context_.group.sessionID == sessionID);
    if (outcome.kind == Policy::Kind::ignore) {
        // The tap is undone already; with the session still running the
        // group stays paused and the next resume starts the capture again.
        if (context_.group.sessionID == sessionID) cancelProgramAudioAuthorizationGuidance();
        return;
    }
    // A failed first start is worded by captureFailed(). A failed resume takes its reason, and
    // whether to open the settings, from the policy.
    if (!isResumeTask(task)) return captureFailed(sessionID, failure);
    cancelProgramAudioAuthorizationGuidance();
    if (outcome.opensAudioCapturePrivacySettings) {
        context_.delegate.openPrivacySettings("Privacy_AudioCapture",
                                              "사운드 설정을 열지 못했습니다.");
    }
    context_.seam.stopProgramAudio(outcome.reason);
}

void ProgramAudioMediaRoad::stopCaptureSourceInTask() {
    if (!platform_.stopCaptureSource) return;
    // The stop occupies captureTask_ while it runs, so a later start, pause or stop finds it there
    // and cancels it like any other attempt.
    captureTask_ = StreamTask::make();
    StreamTaskPointer task = captureTask_;
    auto alive = context_.alive;
    MainActor& actor = context_.services.mainActor;
    platform_.stopCaptureSource([this, alive, task, &actor] {
        actor.post([this, alive, task] {
            task->finish();
            // Clears the slot only if it still holds this task. If a resume stored its own task in
            // the meantime, the late report must not remove it.
            if (*alive && captureTask_ == task) {
                captureTask_.reset();
            }
        });
    });
}

}  // namespace quorvel
