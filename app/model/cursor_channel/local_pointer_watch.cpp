// What the person at the computer does with its own mouse and keyboard: a
// move shows the pointer on the receiver display it enters (repairing that
// receiver's channel if need be) and may let head-pointer focus act; every
// other input holds head-pointer focus back for a moment. Events the host
// posted for a receiver are its own and change nothing here.
#include <cmath>
#include <mutex>

#include "app/model/cursor_channel/cursor_channel_controller.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// Lives as long as the watch; the source's thread reaches the controller
// only through it, weakly.
struct CursorChannelController::LocalInput {
    std::shared_ptr<InputActivitySource> source;
    std::optional<InputActivitySource::ObserverToken> token;
    std::mutex mutex;
    // The newest motion not yet handled; one main-actor task carries a burst.
    std::optional<InputActivity> motion;
    bool motionPosted = false;
};

void CursorChannelController::watchLocalInput(std::shared_ptr<InputActivitySource> source) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (localInput_ && localInput_->token) localInput_->source->removeObserver(*localInput_->token);
    localInput_.reset();
    if (!source) return;
    auto watch = std::make_shared<LocalInput>();
    watch->source = source;
    std::weak_ptr<LocalInput> weakWatch = watch;
    std::weak_ptr<CursorChannelController> weak = weak_from_this();
    MainActor& actor = services_.mainActor;
    watch->token = source->addObserver(
        [weakWatch, weak, &actor](const InputActivity& activity) {
            if (activity.isInjected) return;
            if (activity.kind != InputActivityKind::motion) {
                actor.post([weak, activity] {
                    if (auto self = weak.lock()) self->handleLocalPointerEvent(activity);
                });
                return;
            }
            auto watch = weakWatch.lock();
            if (!watch) return;
            std::lock_guard lock(watch->mutex);
            watch->motion = activity;
            if (std::exchange(watch->motionPosted, true)) return;
            actor.post([weak] {
                if (auto self = weak.lock()) self->localMotionArrived();
            });
        },
        [] {});
    // A source that cannot listen leaves no watch, and says nothing.
    if (watch->token) localInput_ = std::move(watch);
}

void CursorChannelController::localMotionArrived() {
    if (!localInput_) return;
    std::optional<InputActivity> motion;
    {
        std::lock_guard lock(localInput_->mutex);
        motion = std::exchange(localInput_->motion, std::nullopt);
        localInput_->motionPosted = false;
    }
    if (motion) handleLocalPointerEvent(*motion);
}

void CursorChannelController::handleLocalPointerEvent(const InputActivity& activity) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (activity.isInjected) return;
    const double now = uptimeSeconds();
    if (activity.kind != InputActivityKind::motion) {
        delegate_.holdHeadPointerFocusUntil(now + kLocalInputHoldSeconds);
        return;
    }
    // The location as it was before head-pointer focus may warp it.
    if (activity.rootX && activity.rootY) {
        recoverCursorChannelUnderPointer(*activity.rootX, *activity.rootY);
    }
    delegate_.localPointerMoved(now);
    if (restoreTask_) restoreTask_->cancel();
    restoreTask_.reset();
    setCapturedCursorReceiver(std::nullopt, false);
    services_.pipeline.refreshCurrentPointer();
}

void CursorChannelController::recoverCursorChannelUnderPointer(double x, double y) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    const std::uint64_t now = services_.clock.continuousNanoseconds();
    const auto throttle =
        static_cast<std::uint64_t>(std::chrono::nanoseconds(kPointerRecoveryThrottle).count());
    for (const DeviceID& receiver : delegate_.streamReceivers()) {
        const auto stream = session(receiver);
        if (!stream) continue;
        const auto bounds = usableBounds(stream->currentCaptureDisplayID());
        if (!bounds || x < bounds->x || x >= bounds->x + bounds->width || y < bounds->y ||
            y >= bounds->y + bounds->height) {
            continue;
        }
        if (senders_.contains(receiver)) {
            if (!services_.pipeline.geometry(receiver)) sendCursorOverlayConfiguration(receiver);
            continue;
        }
        if (generations_.contains(receiver) || recoveryTasks_.contains(receiver)) continue;
        const auto attempted = pointerRecoveryAttemptedAt_.find(receiver);
        if (attempted != pointerRecoveryAttemptedAt_.end() && now < attempted->second + throttle) {
            continue;
        }
        pointerRecoveryAttemptedAt_[receiver] = now;
        recoveryAttempts_.erase(receiver);
        setupCursorChannel(receiver);
    }
}

void CursorChannelController::beginReceiverLocalPointer(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!session(receiver)) return;
    if (restoreTask_) restoreTask_->cancel();
    services_.pipeline.hideCursor(receiver);
    setCapturedCursorReceiver(std::nullopt, false);
    std::weak_ptr<CursorChannelController> weak = weak_from_this();
    restoreTask_ = services_.mainActor.postDelayed(kReceiverLocalPointerRestore, [weak] {
        if (auto self = weak.lock()) self->restoreReceiverLocalPointer();
    });
}

void CursorChannelController::restoreReceiverLocalPointer() {
    restoreTask_.reset();
    setCapturedCursorReceiver(std::nullopt, false);
    services_.pipeline.refreshCurrentPointer();
}

}  // namespace quorvel
