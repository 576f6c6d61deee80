// Ending a stream in two steps: the synchronous detach, then a teardown task
// that waits for the old tasks, stops the session, releases the display,
// refreshes the layout and starts what waits for the receiver.
#include "app/model/video/video_stream_teardown.hpp"

#include "app/model/video/video_stream_adaptation.hpp"
#include "app/model/video/video_stream_context.hpp"
#include "app/model/video/video_stream_first_frame.hpp"
#include "app/model/video/video_stream_settings.hpp"
#include "app/model/video/video_stream_start.hpp"
#include "core/runtime/task_runner.hpp"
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

// --- reading the state ---------------------------------------------------------------

const VideoStreamTeardown::Entry* VideoStreamTeardown::find(const DeviceID& receiver) const {
    auto found = entries_.find(receiver);
    return found == entries_.end() ? nullptr : &found->second;
}

bool VideoStreamTeardown::isCleanupInProgress(const DeviceID& receiver) const {
    const Entry* entry = find(receiver);
    return entry && entry->cleanupGeneration;
}

bool VideoStreamTeardown::hasReconfiguration(const DeviceID& receiver) const {
    const Entry* entry = find(receiver);
    return entry && entry->reconfigurationGeneration;
}

bool VideoStreamTeardown::isTearingDown(const DeviceID& receiver) const {
    const Entry* entry = find(receiver);
    return entry && (entry->reconfigurationGeneration || entry->cleanupGeneration);
}

bool VideoStreamTeardown::hasWork(const DeviceID& receiver) const {
    const Entry* e = find(receiver);
    return e && (e->reconfigurationGeneration || e->reconfigurationTask || e->cleanupGeneration ||
                 e->cleanupTask);
}

bool VideoStreamTeardown::hasWork() const {
    for (const auto& [receiver, entry] : entries_) {
        if (hasWork(receiver)) return true;
    }
    return false;
}

void VideoStreamTeardown::stop() {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    for (auto& [id, entry] : entries_) {
        for (auto* task : {&entry.cleanupTask, &entry.reconfigurationTask}) {
            if (*task) (*task)->cancel();
        }
    }
    entries_.clear();
}

// --- the detach -----------------------------------------------------------------------

VideoStreamTeardown::Detached VideoStreamTeardown::detachStream(const DeviceID& receiver) {
    VideoStreamFirstFrame::Detached taken = sessions_.detach(receiver);
    start_.endAttempt(receiver, false);
    Detached detached{std::move(taken.startupTask), std::move(taken.session), std::nullopt};
    // A tuning of the old session can no longer apply.
    adaptation_.cancelTuning(receiver);
    VideoStreamController::Services& services = context_.services();
    services.cursorInput.stopCursorChannel(receiver, true);
    if (detached.session) detached.session->invalidate();
    const auto& displays = services.platform.displays->displays();
    if (auto found = displays.find(receiver); found != displays.end()) {
        detached.displayID = found->second.displayID;
    }
    return detached;
}

// --- the cleanup ----------------------------------------------------------------------

void VideoStreamTeardown::endStreams(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    Entry& stream = entries_[receiver];
    std::vector<StreamTaskPointer> awaited;
    cancelAndTake(stream.cleanupTask, &awaited);
    const StreamTaskPointer startup = sessions_.startupTask(receiver);
    if (startup) awaited.push_back(startup);
    cancelAndTake(stream.reconfigurationTask, &awaited);
    stream.reconfigurationGeneration.reset();
    Detached detached = detachStream(receiver);
    context_.removeRows(receiver);

    // The receiver leaves: its adaptation state and its record's stream
    // fields go with it.
    start_.clearStarting(receiver);
    adaptation_.forget(receiver);
    settings_.forget(receiver);

    const Uuid generation = Uuid::random();
    stream.cleanupGeneration = generation;
    auto task = StreamTask::make();
    stream.cleanupTask = task;
    context_.hop([this, receiver, generation, awaited = std::move(awaited),
                  detached = std::move(detached), task]() mutable {
        finishStreamCleanup(receiver, generation, std::move(awaited), std::move(detached), task);
    });
}

void VideoStreamTeardown::finishStreamCleanup(const DeviceID& receiver, const Uuid& generation,
                                              std::vector<StreamTaskPointer> awaited,
                                              Detached detached, const StreamTaskPointer& task) {
    // Neither cancellation nor the running state stops a cleanup: a cleanup
    // replaced by a newer one still stops its session and releases its
    // display, but only the newest restarts anything.
    MainActor& actor = context_.mainActor();
    awaitStreamTasks(std::move(awaited), [this, owner = context_.owner(), &actor, receiver,
                                          generation, detached, task] {
        // Holds no session: the session's own stop completion keeps it.
        auto afterStop = [this, owner, receiver, generation, displayID = detached.displayID, task] {
            auto alive = owner.lock();
            if (!alive) {
                task->finish();
                return;
            }
            releaseDisplayAndRefreshLayout(receiver, displayID,
                                           StreamLayoutRefresh{false, true, true, false},
                                           "가상 화면 종료 뒤 화면 배치를 갱신하지 못했습니다: ");
            auto found = entries_.find(receiver);
            if (found != entries_.end() && found->second.cleanupGeneration == generation) {
                found->second.cleanupGeneration.reset();
                found->second.cleanupTask = nullptr;
                start_.startVideoStream(receiver);
                delegate_.scheduleDisplayTopologyCaptureRefresh();
                context_.delegate().refreshRemoteInputGrants();
                context_.delegate().planAutomaticConnections();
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

void VideoStreamTeardown::releaseDisplayAndRefreshLayout(
    const DeviceID& receiver, const std::optional<std::uint32_t>& displayID,
    const StreamLayoutRefresh& options, const std::string& failurePrefix) {
    // An identifier of an older display releases nothing: a display made for
    // the receiver meanwhile stays.
    VideoStreamController::Services& services = context_.services();
    if (displayID) services.platform.displays->releaseDisplay(receiver, displayID);
    try {
        services.layout.refreshDisplayLayout(options);
    } catch (const std::exception& error) {
        context_.setStatusMessage(failurePrefix + userErrorText(error));
    }
}

// --- the rebuild ----------------------------------------------------------------------

void VideoStreamTeardown::handleDisplayConfigurationChange(const DeviceID& receiver,
                                                           const ReceiverDescriptor& descriptor) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    // A new description is tried with the settings that last worked kept as
    // the one fallback.
    settings_.beginSettingsChange(receiver);
    // The rebuild in flight starts from the record, which holds the newest
    // description by now: no second one.
    if (hasReconfiguration(receiver)) {
        context_.setStatusMessage(descriptor.name +
                                  "의 최신 화면 방향 또는 크기를 반영하는 중입니다.");
        return;
    }
    reconfigureDisplay(receiver, descriptor);
}

void VideoStreamTeardown::reconfigureDisplay(const DeviceID& receiver,
                                             const ReceiverDescriptor& descriptor) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    StreamRebuild rebuild = detachStreamForRebuild(receiver);
    if (context_.record(receiver)) {
        context_.setStatusMessage(descriptor.name +
                                  "의 화면 방향 또는 크기 변경을 적용하는 중입니다.");
    }
    startStreamRebuild(receiver, std::move(rebuild));
}

StreamRebuild VideoStreamTeardown::detachStreamForRebuild(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    StreamRebuild rebuild;
    // A start still in flight is torn down too: it may have read the old
    // description already, and the rebuild starts again from the record.
    VideoStreamController::Services& services = context_.services();
    if (!services.platform.isComplete()) return rebuild;
    rebuild.keepsCalibratedPlacement = services.layout.hasCalibrationLayoutTransaction(receiver);
    services.layout.cancelPresentationModeTransition(receiver);
    Detached detached = detachStream(receiver);
    rebuild.startupTask = std::move(detached.startupTask);
    rebuild.session = std::move(detached.session);
    rebuild.displayID = detached.displayID;
    context_.removeRows(receiver);
    // The receiver has no display for now: its input grant goes with it.
    context_.delegate().refreshRemoteInputGrants();
    try {
        services.layout.refreshDisplayLayout(
            StreamLayoutRefresh{false, true, true, rebuild.keepsCalibratedPlacement});
    } catch (const std::exception& error) {
        // The rebuild goes on; the text that follows replaces this one while
        // the receiver is still there.
        context_.setStatusMessage("기존 화면을 배치에서 분리하지 못했습니다: " +
                                  userErrorText(error));
    }
    return rebuild;
}

void VideoStreamTeardown::startStreamRebuild(const DeviceID& receiver, StreamRebuild rebuild) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    if (!context_.services().platform.isComplete()) return;
    Entry& stream = entries_[receiver];
    // A receiver that left meanwhile still has its old session stopped and
    // its display released below; nothing restarts for it.
    if (context_.record(receiver)) start_.clearStarting(receiver);
    const Uuid generation = Uuid::random();
    stream.reconfigurationGeneration = generation;
    auto task = StreamTask::make();
    stream.reconfigurationTask = task;
    Detached detached{std::move(rebuild.startupTask), std::move(rebuild.session),
                      rebuild.displayID};
    context_.hop([this, receiver, generation, detached = std::move(detached),
                  keepsCalibratedPlacement = rebuild.keepsCalibratedPlacement, task]() mutable {
        finishStreamReconfigurationTeardown(receiver, generation, std::move(detached),
                                            keepsCalibratedPlacement, task);
    });
}

void VideoStreamTeardown::finishStreamReconfigurationTeardown(const DeviceID& receiver,
                                                              const Uuid& generation,
                                                              Detached detached,
                                                              bool keepsCalibratedPlacement,
                                                              const StreamTaskPointer& task) {
    MainActor& actor = context_.mainActor();
    auto afterSettle = [this, owner = context_.owner(), receiver, generation,
                        displayID = detached.displayID, keepsCalibratedPlacement, task] {
        auto alive = owner.lock();
        if (!alive) {
            task->finish();
            return;
        }
        releaseDisplayAndRefreshLayout(
            receiver, displayID, StreamLayoutRefresh{false, true, true, keepsCalibratedPlacement},
            "기존 가상 화면을 해제한 뒤 화면 배치를 갱신하지 못했습니다: ");
        auto found = entries_.find(receiver);
        if (!task->isCancelled() && context_.running() && found != entries_.end() &&
            found->second.reconfigurationGeneration == generation) {
            found->second.reconfigurationGeneration.reset();
            found->second.reconfigurationTask = nullptr;
            start_.startVideoStream(receiver);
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
                task->setTimer(
                    actor.postDelayed(VideoStreamController::kReconfigurationSettle, once));
                task->whenCancelled([&actor, once] { actor.post(once); });
            });
        });
    });
}

}  // namespace quorvel
