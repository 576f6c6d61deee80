/*
 * Turns the headphone motion callbacks of a source into a state and a stream of samples on the
 * main actor. start() registers the connection callbacks, then refreshMotionUpdates() picks a
 * state from authorization and availability and, where motion may run, subscribes to it. The
 * source's callbacks only post tasks; those tasks lock the runtime weakly and check isStarted_, so
 * a task that runs while stopped changes nothing. State changes go through setState(), which drops
 * repeats.
 */
#include "app/model/head_pointer/headphone_motion_runtime.hpp"

#include <utility>

#include "core/runtime/task_runner.hpp"

namespace quorvel {

using Case = HeadphoneMotionRuntimeState::Case;

std::shared_ptr<HeadphoneMotionRuntime> HeadphoneMotionRuntime::create(
    MainActor& mainActor, std::shared_ptr<HeadMotionSource> source) {
    // make_shared cannot reach the private constructor. Shared ownership is required because
    // weak_from_this() supplies the pointer the callbacks hold.
    return std::shared_ptr<HeadphoneMotionRuntime>(
        new HeadphoneMotionRuntime(mainActor, std::move(source)));
}

HeadphoneMotionRuntime::HeadphoneMotionRuntime(MainActor& mainActor,
                                               std::shared_ptr<HeadMotionSource> source)
    : mainActor_(mainActor), source_(std::move(source)) {}

HeadphoneMotionRuntime::~HeadphoneMotionRuntime() {
    // A source that is already delivering motion is stopped too, even if this runtime was never
    // started. No state is reported from here.
    if (isStarted_ || source_->isDeviceMotionActive()) {
        source_->stopDeviceMotionUpdates();
        source_->stopConnectionUpdates();
    }
}

void HeadphoneMotionRuntime::setState(HeadphoneMotionRuntimeState state) {
    // Equality covers the message as well as the kind, so two failures with different texts are
    // both reported.
    if (state == state_) return;
    state_ = std::move(state);
    if (onStateChange) onStateChange(state_);
}

void HeadphoneMotionRuntime::start() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (!isStarted_) {
        // Set before registering, so a repeated start() skips the registration and only refreshes.
        isStarted_ = true;
        std::weak_ptr<HeadphoneMotionRuntime> weak = weak_from_this();
        // The callbacks capture the actor by reference and not the runtime, so the actor must
        // outlive them.
        MainActor& actor = mainActor_;
        source_->startConnectionUpdates(
            [weak, &actor] {
                actor.post([weak] {
                    if (auto self = weak.lock()) self->refreshMotionUpdates();
                });
            },
            [weak, &actor] {
                actor.post([weak] {
                    if (auto self = weak.lock()) self->headphonesDisconnected();
                });
            });
    }
    refreshMotionUpdates();
}

void HeadphoneMotionRuntime::refreshMotionUpdates() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (!isStarted_) return;
    switch (source_->authorization()) {
        case HeadMotionAuthorization::notDetermined:
        case HeadMotionAuthorization::authorized:
            if (!source_->isDeviceMotionAvailable()) {
                source_->stopDeviceMotionUpdates();
                return setState({Case::waitingForHeadphones});
            }
            // Motion already runs, so the state is left as the last delivery set it and no second
            // subscription is made.
            if (source_->isDeviceMotionActive()) return;
            // Asking for motion is what makes the platform ask the user;
            // once allowed, the first sample makes the state active.
            if (source_->authorization() == HeadMotionAuthorization::notDetermined) {
                setState({Case::requestingPermission});
            }
            return startMotionUpdates();
        case HeadMotionAuthorization::restricted:
            source_->stopDeviceMotionUpdates();
            return setState({Case::restricted});
        case HeadMotionAuthorization::denied:
            source_->stopDeviceMotionUpdates();
            return setState({Case::denied});
        case HeadMotionAuthorization::unrecognized:
            break;
    }
    source_->stopDeviceMotionUpdates();
    setState(HeadphoneMotionRuntimeState::failed(kUnknownAuthorizationText));
}

void HeadphoneMotionRuntime::startMotionUpdates() {
    std::weak_ptr<HeadphoneMotionRuntime> weak = weak_from_this();
    MainActor& actor = mainActor_;
    source_->startDeviceMotionUpdates([weak, &actor](const HeadMotionSource::Update& update) {
        // The update is copied into the task because the reference belongs to the source's call,
        // which may be over when the task runs.
        actor.post([weak, update] {
            if (auto self = weak.lock()) self->updateArrived(update);
        });
    });
}

void HeadphoneMotionRuntime::updateArrived(const HeadMotionSource::Update& update) {
    // A delivery queued before the stop is dropped.
    if (!isStarted_) return;
    // A reading wins over an error that comes with it; an update with neither is ignored.
    if (update.reading) {
        // The model hears of the state before the sample it came with.
        setState({Case::active});
        if (onSample) {
            onSample({update.reading->yaw, update.reading->pitch, update.reading->timestamp});
        }
        return;
    }
    if (!update.error) return;
    // Authorization is read again so that a refusal shows as denied or restricted rather than as a
    // failure text.
    switch (source_->authorization()) {
        case HeadMotionAuthorization::restricted:
            return setState({Case::restricted});
        case HeadMotionAuthorization::denied:
            return setState({Case::denied});
        default:
            return setState(HeadphoneMotionRuntimeState::failed(*update.error));
    }
}

void HeadphoneMotionRuntime::headphonesDisconnected() {
    if (!isStarted_) return;
    // Connection updates stay on, so headphones that come back lead to another refresh.
    source_->stopDeviceMotionUpdates();
    setState({Case::waitingForHeadphones});
}

void HeadphoneMotionRuntime::stop() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (isStarted_ || source_->isDeviceMotionActive()) {
        isStarted_ = false;
        source_->stopDeviceMotionUpdates();
        source_->stopConnectionUpdates();
    }
    setState({Case::stopped});
}

}  // namespace quorvel
