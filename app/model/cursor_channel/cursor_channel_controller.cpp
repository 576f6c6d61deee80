/*
 * Holds the cursor channel's teardown, its lookups and the step that ties a running sender to the
 * display its stream captures. Setup, in another file, records a generation, stores the sender and
 * then calls sendCursorOverlayConfiguration, which needs that sender in place. stopCursorChannel
 * undoes all of this for one receiver, and stop runs it over every receiver before emptying what
 * remains. Apart from the pipeline's endpoints, the state lives in tables keyed by receiver and
 * used on the main actor.
 */
#include "app/model/cursor_channel/cursor_channel_controller.hpp"

#include <cmath>
#include <utility>

#include "app/model/summaries/host_summaries.hpp"
#include "core/protocol/control_message.hpp"
#include "core/protocol/video_payload_validation.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

std::shared_ptr<CursorChannelController> CursorChannelController::create(
    Services services, HostStatePublisher& publisher, Delegate& delegate) {
    return std::shared_ptr<CursorChannelController>(
        new CursorChannelController(std::move(services), publisher, delegate));
}

CursorChannelController::CursorChannelController(Services services, HostStatePublisher& publisher,
                                                 Delegate& delegate)
    : services_(std::move(services)),
      publisher_(publisher),
      delegate_(delegate),
      recoveryTasks_(services_.mainActor),
      stabilityTasks_(services_.mainActor) {}

CursorChannelController::~CursorChannelController() {
    for (auto& [receiver, sender] : senders_) sender->stop();
    for (auto& [receiver, task] : visibilityTasks_) {
        if (task.retry) task.retry->cancel();
    }
    if (restoreTask_) restoreTask_->cancel();
    // The local input watch ends here and not in stop(), so it outlasts a host stop.
    watchLocalInput(nullptr);
}

// The pointer refers into the delegate's own map, so use it at once and do not keep it across
// calls that may remove the receiver.
const PendingReceiver* CursorChannelController::record(const DeviceID& receiver) const {
    const auto& pending = delegate_.pending();
    const auto found = pending.find(receiver);
    return found == pending.end() ? nullptr : &found->second;
}

std::shared_ptr<VideoStreamSession> CursorChannelController::session(
    const DeviceID& receiver) const {
    return delegate_.streamSession(receiver);
}

void CursorChannelController::refuse(const DeviceID& receiver, const std::string& reason) {
    delegate_.cleanupReceiver(receiver, reason);
}

void CursorChannelController::setStatusMessage(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.statusMessage = std::move(text); });
}

std::string CursorChannelController::displayName(const DeviceID& receiver) const {
    return deviceDisplayName(publisher_.state(), receiver);
}

// Gives bounds only when they are finite and have a positive size, so callers may divide by the
// size or take a centre. A 0 by 0 display, a NaN or a missing lookup all give nullopt.
std::optional<CursorDisplayBounds> CursorChannelController::usableBounds(
    std::uint32_t displayID) const {
    if (!services_.displayBounds) return std::nullopt;
    const auto bounds = services_.displayBounds(displayID);
    if (!bounds || !std::isfinite(bounds->x) || !std::isfinite(bounds->y) ||
        !std::isfinite(bounds->width) || !std::isfinite(bounds->height) || !(bounds->width > 0) ||
        !(bounds->height > 0)) {
        return std::nullopt;
    }
    return bounds;
}

// Nanoseconds become seconds, the unit of the delegate's hold and move times: 2,500,000,000 gives
// 2.5.
double CursorChannelController::uptimeSeconds() const {
    return static_cast<double>(services_.clock.uptimeNanoseconds()) / 1e9;
}

// Nullopt means no attempt is recorded for the receiver.
std::optional<int> CursorChannelController::recoveryAttempts(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const auto found = recoveryAttempts_.find(receiver);
    if (found == recoveryAttempts_.end()) return std::nullopt;
    return found->second;
}

void CursorChannelController::reconcileRemoteInputGrants() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    delegate_.revokeAllRemoteInputGrants();
}

// --- stop ----------------------------------------------------------------------------------------

void CursorChannelController::stopCursorChannel(const DeviceID& receiver, bool resetRecovery) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    recoveryTasks_.cancel(receiver);
    stabilityTasks_.cancel(receiver);
    // A caller that passes false keeps the attempt count, so a rebuild after this stop continues
    // the series instead of starting again at the first attempt.
    if (resetRecovery) {
        recoveryAttempts_.erase(receiver);
        pointerRecoveryAttemptedAt_.erase(receiver);
    }
    cancelVisibilityTask(receiver);
    // With the generation gone, a tunnel or sender error still on its way finds no match in its
    // handler and cannot revive or fail the channel.
    generations_.erase(receiver);
    // The pipeline sends the endpoint a last, hidden record before it lets go.
    if (auto endpointSender = services_.pipeline.removeEndpoint(receiver)) endpointSender->stop();
    // The sender is looked up apart from the endpoint, because a channel may have a sender before
    // any endpoint was registered, for example while its display had no usable bounds.
    if (auto found = senders_.find(receiver); found != senders_.end()) {
        found->second->stop();
        senders_.erase(found);
    }
    if (capturedReceiver_ == receiver) capturedReceiver_.reset();
}

void CursorChannelController::receiverRemoved(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    stopCursorChannel(receiver, true);
}

void CursorChannelController::stop() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The keys are copied first because stopCursorChannel erases from these same maps. A receiver
    // with both a generation and a sender is listed twice; its second pass finds nothing left to
    // stop.
    std::vector<DeviceID> receivers;
    for (const auto& [receiver, generation] : generations_) receivers.push_back(receiver);
    for (const auto& [receiver, sender] : senders_) receivers.push_back(receiver);
    for (const auto& [receiver, task] : visibilityTasks_) receivers.push_back(receiver);
    for (const auto& receiver : receivers) stopCursorChannel(receiver, true);
    // A receiver waiting for a rebuild may have only a recovery task and an attempt count, in none
    // of the three tables above, so these are emptied as a whole.
    recoveryTasks_.cancelAll();
    stabilityTasks_.cancelAll();
    recoveryAttempts_.clear();
    pointerRecoveryAttemptedAt_.clear();
    capturedReceiver_.reset();
    if (restoreTask_) restoreTask_->cancel();
    restoreTask_.reset();
}

// --- overlay configuration -----------------------------------------------------------------------

void CursorChannelController::sendCursorOverlayConfiguration(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const auto stream = session(receiver);
    const auto sender = senders_.find(receiver);
    const PendingReceiver* pending = record(receiver);
    // The token is dereferenced below, and the endpoint needs the stored sender, so a receiver
    // lacking any of these is left as it is.
    if (!stream || sender == senders_.end() || pending == nullptr || !pending->videoSessionToken) {
        return;
    }
    const std::uint32_t displayID = stream->currentCaptureDisplayID();
    // A display being reconfigured (0 by 0) keeps the endpoint it had.
    const auto bounds = usableBounds(displayID);
    if (!bounds) return;
    services_.pipeline.setEndpoint(receiver, displayID, bounds->width, bounds->height,
                                   sender->second);
    CursorOverlayConfiguration configuration{receiver, *pending->videoSessionToken, bounds->width,
                                             bounds->height, true};
    try {
        validate(configuration, receiver);
    } catch (const std::exception&) {
        // The endpoint was registered just above, so a configuration that fails validation takes
        // the whole channel down again, attempt count included, and nothing is sent.
        stopCursorChannel(receiver, true);
        return;
    }
    delegate_.send(receiver, ControlMessage::make<ControlMessageKind::cursorOverlayConfiguration>(
                                 std::move(configuration)));
    // X capture never draws the pointer; the session answers at once then.
    stream->updateCapturedCursorVisibility(false, [](std::optional<Failure>) {});
    // Comes last, once the endpoint is registered and the configuration is on its way to the
    // receiver.
    services_.pipeline.refreshCurrentPointer();
}

}  // namespace quorvel
