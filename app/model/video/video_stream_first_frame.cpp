// From a registered session to a display in use: the capture start, the
// receiver's confirmation, the 5-second bound, the one fallback and the
// session's own errors.
#include "app/model/video/stream_error_text.hpp"
#include "app/model/video/video_stream_controller.hpp"
#include "core/support/user_error_text.hpp"
#include "hostkit/display/virtual_display_manager.hpp"

namespace quorvel {

namespace {

constexpr const char* kFirstFrameTimeoutReason =
    "5초 안에 iPad의 첫 화면 표시를 확인하지 못해 보이지 않는 확장 화면을 안전하게 "
    "종료했습니다. 연결 상태를 확인한 뒤 이 기기의 자동 연결을 다시 허용하세요.";
constexpr const char* kCaptureStartTimeout = "화면 캡처가 5초 안에 시작되지 않았습니다.";

}  // namespace

void VideoStreamController::handleStreamConfigurationReady(const DeviceID& receiver,
                                                           const Uuid& configurationID) {
    auto found = streams_.find(receiver);
    if (found == streams_.end() || found->second.sessionGeneration != configurationID) return;
    Stream& stream = found->second;
    if (!stream.session || !row(receiver)) return;
    stream.ready = true;
    if (stream.firstFrameTimeout) stream.firstFrameTimeout->cancel();
    stream.firstFrameTimeout = nullptr;
    activateVideoIfReady(receiver);
}

void VideoStreamController::runStreamStartup(const DeviceID& receiver, const WeakSession& session,
                                             const Uuid& generation,
                                             const ReceiverDescriptor& descriptor,
                                             const StreamTaskPointer& task) {
    auto started = session.lock();
    if (!started || task->isCancelled()) {
        task->finish();
        return;
    }
    // The start is bounded: a capture that never starts would leave an
    // invisible display with no timeout armed.
    struct Outcome {
        bool decided = false;
    };
    auto outcome = std::make_shared<Outcome>();
    std::weak_ptr<VideoStreamController> weak = weak_from_this();
    auto decide = [weak, receiver, session, generation, descriptor, task,
                   outcome](const std::optional<std::string>& failure) {
        if (outcome->decided) return;
        outcome->decided = true;
        task->setTimer({});
        auto self = weak.lock();
        auto current = session.lock();
        if (self && current && !task->isCancelled()) {
            self->streamStarted(receiver, current, generation, descriptor, failure);
        }
        task->finish();
    };
    task->setTimer(services_.mainActor.postDelayed(kCaptureStartBound, [decide, session] {
        if (auto hanging = session.lock()) hanging->stop([] {});
        decide(std::string(kCaptureStartTimeout));
    }));
    started->start([&actor = services_.mainActor, decide](std::exception_ptr error) {
        std::optional<std::string> failure;
        if (error) failure = streamErrorText(error);
        actor.post([decide, failure] { decide(failure); });
    });
}

void VideoStreamController::streamStarted(const DeviceID& receiver,
                                          const std::shared_ptr<VideoStreamSession>& s,
                                          const Uuid& generation,
                                          const ReceiverDescriptor& descriptor,
                                          const std::optional<std::string>& failure) {
    if (!running() || !holdsSession(receiver, s)) return;
    Stream& stream = entry(receiver);
    stream.startupTask = nullptr;

    if (failure) {
        if (applyStreamSettingRollback(receiver)) {
            // The restored settings are a change of their own: what bound
            // itself to the failed ones stops, as for any other change.
            delegate_.handleDisplayConfigurationChange(receiver, descriptor);
            setStatusMessage(descriptor.name + "의 새 화면 설정으로 캡처를 " +
                             "시작하지 못해 이전 설정으로 한 번 복구합니다: " + *failure);
        } else {
            delegate_.cleanupReceiver(receiver, "화면 캡처 시작 실패: " + *failure);
        }
        return;
    }

    // The capture runs: the calibrated placement is settled and the mode is
    // the record's. The settings become known-good only once the receiver
    // shows the picture (activation), so a mode it cannot show keeps the
    // fallback.
    const PendingReceiver* pending = record(receiver);
    const auto shown = row(receiver);
    if (pending && pending->descriptor && shown) {
        try {
            services_.layout.finishCalibrationLayoutTransaction(
                receiver, shown->mode,
                DisplaySize{pending->descriptor->capabilities.nativeWidth,
                            pending->descriptor->capabilities.nativeHeight});
        } catch (const std::exception& error) {
            delegate_.cleanupReceiver(
                receiver, "새 화면 구성 뒤 안전한 재배치에 실패했습니다: " + userErrorText(error));
            return;
        }
        delegate_.updatePending(
            receiver, [&](PendingReceiver& pending) { pending.selectedDisplayMode = shown->mode; });
    }
    stream.committedGeneration = generation;

    if (!activateVideoIfReady(receiver)) {
        updateConnectedDisplayStatus(receiver, "첫 화면 확인 중");
        setStatusMessage(descriptor.name + "의 첫 화면 표시를 확인하는 중입니다.");
    }
    services_.cursorInput.setupCursorChannel(receiver);
    // A refused cursor channel ends the receiver's session here and now.
    if (!holdsSession(receiver, s)) return;
    services_.cursorInput.sendCursorOverlayConfiguration(receiver);
    services_.cursorInput.setCapturedCursorReceiver(std::nullopt, true);
    delegate_.refreshCurrentPointer();
    armFirstFrameTimeout(receiver, s, generation);
    scheduleDisplayTopologyCaptureRefresh();
}

bool VideoStreamController::activateVideoIfReady(const DeviceID& receiver) {
    auto found = streams_.find(receiver);
    if (found == streams_.end()) return false;
    Stream& stream = found->second;
    const auto shown = row(receiver);
    if (!stream.ready || !stream.session || !stream.sessionGeneration ||
        stream.committedGeneration != stream.sessionGeneration || !shown) {
        return false;
    }
    if (stream.activated) return true;
    stream.activated = true;

    // The receiver shows the picture: these settings work.
    if (const PendingReceiver* pending = record(receiver); pending && pending->descriptor) {
        stream.knownGood =
            KnownGoodStreamSettings{pending->qualityProfile, shown->mode,
                                    DisplaySize{pending->descriptor->capabilities.nativeWidth,
                                                pending->descriptor->capabilities.nativeHeight}};
        stream.rollback.reset();
        services_.layout.saveQualityProfile(pending->qualityProfile, receiver);
        services_.layout.saveDisplayMode(shown->mode, receiver);
    }
    delegate_.markRoleReady(receiver, DeviceSessionRoles::display);
    const bool mirrored = shown->presentationMode == DisplayPresentationMode::mirrored;
    updateConnectedDisplayStatus(receiver,
                                 mirrored ? "컴퓨터 주 화면 미러링 중" : "확장 화면 사용 중");
    if (!mirrored) delegate_.refreshRemoteInputGrants();
    setStatusMessage(shown->name + "의 첫 화면과 입력 경로를 확인했습니다.");
    return true;
}

void VideoStreamController::armFirstFrameTimeout(const DeviceID& receiver,
                                                 const WeakSession& session,
                                                 const Uuid& generation) {
    Stream& stream = entry(receiver);
    if (stream.ready) return;
    if (stream.firstFrameTimeout) stream.firstFrameTimeout->cancel();
    auto task = StreamTask::make();
    stream.firstFrameTimeout = task;
    std::weak_ptr<VideoStreamController> weak = weak_from_this();
    task->setTimer(services_.mainActor.postDelayed(
        kFirstFrameTimeout, [weak, receiver, session, generation, task] {
            if (task->isCancelled()) return;
            if (auto self = weak.lock()) {
                self->closeDisplayAfterFirstFrameTimeout(receiver, session, generation);
            }
            task->finish();
        }));
}

void VideoStreamController::closeDisplayAfterFirstFrameTimeout(const DeviceID& receiver,
                                                               const WeakSession& session,
                                                               const Uuid& generation) {
    auto s = session.lock();
    if (!s || !running() || !holdsSession(receiver, s)) return;
    Stream& stream = entry(receiver);
    if (stream.sessionGeneration != generation || stream.ready) return;
    stream.firstFrameTimeout = nullptr;
    delegate_.suppressAutomaticReconnect(receiver);
    delegate_.cleanupReceiver(receiver, kFirstFrameTimeoutReason);
}

bool VideoStreamController::applyStreamSettingRollback(const DeviceID& receiver) {
    auto found = streams_.find(receiver);
    if (found == streams_.end() || !found->second.rollback) return false;
    const KnownGoodStreamSettings fallback = *found->second.rollback;
    found->second.rollback.reset();
    if (!record(receiver)) return false;
    found->second.isStarting = false;
    delegate_.updatePending(receiver, [&](PendingReceiver& pending) {
        pending.qualityProfile = fallback.qualityProfile;
        pending.selectedDisplayMode = fallback.displayMode;
    });
    services_.layout.confirmCalibrationLayoutTransaction(receiver);
    services_.layout.saveQualityProfile(fallback.qualityProfile, receiver);
    services_.layout.saveDisplayMode(fallback.displayMode, receiver);
    return true;
}

bool VideoStreamController::rollBackFailedStreamStart(const DeviceID& receiver,
                                                      const ReceiverDescriptor& descriptor,
                                                      const std::string& error) {
    if (!applyStreamSettingRollback(receiver)) return false;
    entry(receiver).startGeneration.reset();
    removeRows(receiver);
    services_.platform.displays->releaseDisplay(receiver, std::nullopt);
    try {
        services_.layout.refreshDisplayLayout(StreamLayoutRefresh{false, true, true, true});
    } catch (const std::exception& refresh) {
        setStatusMessage("새 화면 설정 실패 후 이전 배치를 정리하지 못했습니다: " +
                         userErrorText(refresh));
        return false;
    }
    setStatusMessage(descriptor.name + "의 새 화면 설정을 적용하지 못해 " +
                     "이전 설정으로 한 번 복구합니다: " + error);
    hop([receiver](VideoStreamController& self) {
        if (self.running() && self.record(receiver)) self.startVideoStream(receiver);
    });
    return true;
}

void VideoStreamController::handleStreamSessionError(const std::string& error,
                                                     const DeviceID& receiver,
                                                     const WeakSession& session,
                                                     const Uuid& generation) {
    auto s = session.lock();
    if (!s || !holdsSession(receiver, s)) return;
    if (entry(receiver).sessionGeneration != generation) return;
    delegate_.cleanupReceiver(receiver, "영상 전송 오류: " + error);
}

}  // namespace quorvel
