// Ending a stream in two steps: the synchronous detach, then a teardown task
// that waits for the old tasks, stops the session, releases the display,
// refreshes the layout and starts what waits for the receiver.
#include "app/model/video/video_stream_controller.hpp"
#include "core/support/user_error_text.hpp"
#include "hostkit/display/virtual_display_manager.hpp"

namespace quorvel {

namespace {

void cancelAndTake(StreamTaskPointer& task, std::vector<StreamTaskPointer>* awaited) {
    if (!task) return;
    task->cancel();
    if (awaited) awaited->push_back(task);
    task = nullptr;
}

}  // namespace

VideoStreamController::Detached VideoStreamController::detachStream(const DeviceID& receiver) {
    Stream& stream = entry(receiver);
    Detached detached;
    detached.startupTask = stream.startupTask;
    if (stream.startupTask) stream.startupTask->cancel();
    stream.startupTask = nullptr;
    stream.startGeneration.reset();
    detached.session = std::move(stream.session);
    stream.session = nullptr;
    stream.sessionGeneration.reset();
    stream.ready = false;
    stream.activated = false;
    stream.committedGeneration.reset();
    cancelAndTake(stream.firstFrameTimeout, nullptr);
    // A tuning of the old session can no longer apply.
    cancelAndTake(stream.tuningTask, nullptr);
    services_.cursorInput.stopCursorChannel(receiver, true);
    if (detached.session) detached.session->invalidate();
    const auto& displays = services_.platform.displays->displays();
    if (auto found = displays.find(receiver); found != displays.end()) {
        detached.displayID = found->second.displayID;
    }
    return detached;
}

void VideoStreamController::endStreams(const DeviceID& receiver) {
    if (!services_.platform.isComplete()) return;
    const bool hasDisplay = services_.platform.displays->displays().contains(receiver);
    auto found = streams_.find(receiver);
    // After the host's stop has taken every stream there is nothing to end.
    if (found == streams_.end() && (!hasDisplay || !running())) return;

    Stream& stream = entry(receiver);
    std::vector<StreamTaskPointer> awaited;
    cancelAndTake(stream.cleanupTask, &awaited);
    const StreamTaskPointer startup = stream.startupTask;
    if (startup) awaited.push_back(startup);
    cancelAndTake(stream.reconfigurationTask, &awaited);
    stream.reconfigurationGeneration.reset();
    Detached detached = detachStream(receiver);
    removeRows(receiver);

    // The receiver leaves: its adaptation state and its record's stream
    // fields go with it.
    stream.isStarting = false;
    stream.controller.reset();
    stream.thermalGate.reset();
    stream.appliedTuning.reset();
    stream.captureTuningDisabled = false;
    stream.statusGate.reset();
    stream.knownGood.reset();
    stream.rollback.reset();

    const Uuid generation = Uuid::random();
    stream.cleanupGeneration = generation;
    auto task = StreamTask::make();
    stream.cleanupTask = task;
    hop([receiver, generation, awaited = std::move(awaited), detached = std::move(detached),
         task](VideoStreamController& self) mutable {
        self.finishStreamCleanup(receiver, generation, std::move(awaited), std::move(detached),
                                 task);
    });
}

void VideoStreamController::finishStreamCleanup(const DeviceID& receiver, const Uuid& generation,
                                                std::vector<StreamTaskPointer> awaited,
                                                Detached detached, const StreamTaskPointer& task) {
    // Neither cancellation nor the running state stops a cleanup: a cleanup
    // replaced by a newer one still stops its session and releases its
    // display, but only the newest restarts anything.
    std::weak_ptr<VideoStreamController> weak = weak_from_this();
    MainActor& actor = services_.mainActor;
    awaitStreamTasks(std::move(awaited), [weak, &actor, receiver, generation, detached, task] {
        // Holds no session: the session's own stop completion keeps it.
        auto afterStop = [weak, receiver, generation, displayID = detached.displayID, task] {
            auto self = weak.lock();
            if (!self) {
                task->finish();
                return;
            }
            self->releaseDisplayAndRefreshLayout(
                receiver, displayID, StreamLayoutRefresh{false, true, true, false},
                "가상 화면 종료 뒤 화면 배치를 갱신하지 못했습니다: ");
            auto found = self->streams_.find(receiver);
            if (found != self->streams_.end() && found->second.cleanupGeneration == generation) {
                found->second.cleanupGeneration.reset();
                found->second.cleanupTask = nullptr;
                self->startVideoStream(receiver);
                self->scheduleDisplayTopologyCaptureRefresh();
                self->delegate_.refreshRemoteInputGrants();
                self->delegate_.planAutomaticConnections();
            }
            task->finish();
        };
        if (!detached.session) {
            afterStop();
            return;
        }
        detached.session->stop([&actor, afterStop] { actor.post(afterStop); });
    });
}

void VideoStreamController::releaseDisplayAndRefreshLayout(
    const DeviceID& receiver, const std::optional<std::uint32_t>& displayID,
    const StreamLayoutRefresh& options, const std::string& failurePrefix) {
    // An identifier of an older display releases nothing: a display made for
    // the receiver meanwhile stays.
    if (displayID) services_.platform.displays->releaseDisplay(receiver, displayID);
    try {
        services_.layout.refreshDisplayLayout(options);
    } catch (const std::exception& error) {
        setStatusMessage(failurePrefix + userErrorText(error));
    }
}

void VideoStreamController::handleDisplayConfigurationChange(const DeviceID& receiver,
                                                             const ReceiverDescriptor& descriptor) {
    // A new description is tried with the settings that last worked kept as
    // the one fallback.
    beginSettingsChange(receiver);
    // The rebuild in flight starts from the record, which holds the newest
    // description by now: no second one.
    if (hasStreamReconfiguration(receiver)) {
        setStatusMessage(descriptor.name + "의 최신 화면 방향 또는 크기를 반영하는 중입니다.");
        return;
    }
    reconfigureDisplay(receiver, descriptor);
}

void VideoStreamController::reconfigureDisplay(const DeviceID& receiver,
                                               const ReceiverDescriptor& descriptor) {
    StreamRebuild rebuild = detachStreamForRebuild(receiver);
    if (record(receiver)) {
        setStatusMessage(descriptor.name + "의 화면 방향 또는 크기 변경을 적용하는 중입니다.");
    }
    startStreamRebuild(receiver, std::move(rebuild));
}

StreamRebuild VideoStreamController::detachStreamForRebuild(const DeviceID& receiver) {
    StreamRebuild rebuild;
    // A start still in flight is torn down too: it may have read the old
    // description already, and the rebuild starts again from the record.
    if (!services_.platform.isComplete()) return rebuild;
    rebuild.keepsCalibratedPlacement = services_.layout.hasCalibrationLayoutTransaction(receiver);
    services_.layout.cancelPresentationModeTransition(receiver);
    Detached detached = detachStream(receiver);
    rebuild.startupTask = std::move(detached.startupTask);
    rebuild.session = std::move(detached.session);
    rebuild.displayID = detached.displayID;
    removeRows(receiver);
    // The receiver has no display for now: its input grant goes with it.
    delegate_.refreshRemoteInputGrants();
    try {
        services_.layout.refreshDisplayLayout(
            StreamLayoutRefresh{false, true, true, rebuild.keepsCalibratedPlacement});
    } catch (const std::exception& error) {
        // The rebuild goes on; the text that follows replaces this one while
        // the receiver is still there.
        setStatusMessage("기존 화면을 배치에서 분리하지 못했습니다: " + userErrorText(error));
    }
    return rebuild;
}

void VideoStreamController::startStreamRebuild(const DeviceID& receiver, StreamRebuild rebuild) {
    if (!services_.platform.isComplete()) return;
    Stream& stream = entry(receiver);
    // A receiver that left meanwhile still has its old session stopped and
    // its display released below; nothing restarts for it.
    if (record(receiver)) stream.isStarting = false;
    const Uuid generation = Uuid::random();
    stream.reconfigurationGeneration = generation;
    auto task = StreamTask::make();
    stream.reconfigurationTask = task;
    Detached detached{std::move(rebuild.startupTask), std::move(rebuild.session),
                      rebuild.displayID};
    hop([receiver, generation, detached = std::move(detached),
         keepsCalibratedPlacement = rebuild.keepsCalibratedPlacement,
         task](VideoStreamController& self) mutable {
        self.finishStreamReconfigurationTeardown(receiver, generation, std::move(detached),
                                                 keepsCalibratedPlacement, task);
    });
}

void VideoStreamController::finishStreamReconfigurationTeardown(const DeviceID& receiver,
                                                                const Uuid& generation,
                                                                Detached detached,
                                                                bool keepsCalibratedPlacement,
                                                                const StreamTaskPointer& task) {
    std::weak_ptr<VideoStreamController> weak = weak_from_this();
    MainActor& actor = services_.mainActor;
    auto afterSettle = [weak, receiver, generation, displayID = detached.displayID,
                        keepsCalibratedPlacement, task] {
        auto self = weak.lock();
        if (!self) {
            task->finish();
            return;
        }
        self->releaseDisplayAndRefreshLayout(
            receiver, displayID, StreamLayoutRefresh{false, true, true, keepsCalibratedPlacement},
            "기존 가상 화면을 해제한 뒤 화면 배치를 갱신하지 못했습니다: ");
        auto found = self->streams_.find(receiver);
        if (!task->isCancelled() && self->running() && found != self->streams_.end() &&
            found->second.reconfigurationGeneration == generation) {
            found->second.reconfigurationGeneration.reset();
            found->second.reconfigurationTask = nullptr;
            self->startVideoStream(receiver);
        }
        task->finish();
    };
    std::vector<StreamTaskPointer> awaited;
    if (detached.startupTask) awaited.push_back(detached.startupTask);
    awaitStreamTasks(std::move(awaited), [&actor, detached, task, afterSettle] {
        if (!detached.session) {
            afterSettle();
            return;
        }
        detached.session->stop([&actor, task, afterSettle] {
            // The display system settles before the old display goes; a
            // cancelled settle goes on at once.
            actor.post([&actor, task, afterSettle] {
                if (task->isCancelled()) {
                    afterSettle();
                    return;
                }
                auto settled = std::make_shared<bool>(false);
                auto once = [settled, afterSettle] {
                    if (*settled) return;
                    *settled = true;
                    afterSettle();
                };
                task->setTimer(actor.postDelayed(kReconfigurationSettle, once));
                task->whenCancelled([&actor, once] { actor.post(once); });
            });
        });
    });
}

}  // namespace quorvel
