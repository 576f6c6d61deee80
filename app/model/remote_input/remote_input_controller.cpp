/*
 * Decides which input each receiver may send, manages the grants that say so, and hands events to
 * the input executor. A grant starts from a stored request, which is intersected with what the
 * current state allows; the receiver's session then tells whether to keep, resend or rotate it.
 * Revoking and removing also release the inputs the receiver holds down. Injected touches arm a
 * single shared lease that releases everything if no further touch renews it. The maps have no
 * lock and rely on the main actor, so executor callbacks post back to it before touching the
 * controller.
 */
#include "app/model/remote_input/remote_input_controller.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/input/input_injection_error.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessage::Kind;

// The active roles must be exactly inputController: a session that has another role as well takes
// the display path, with its stricter checks. The role must also be ready, not just active.
bool isInputControllerSession(const PendingReceiver& pending) {
    const DeviceSessionConnectionState& state = pending.connectionState;
    return state.activeRoles() == DeviceSessionRoles::inputController &&
           state.readyRoles().contains(DeviceSessionRoles::inputController);
}

// The pointer leads into the given state's own list, so it must not be kept across a change to
// that list.
const ConnectedDisplaySummary* displayRow(const HostPublishedState& state,
                                          const DeviceID& receiver) {
    const auto row =
        std::find_if(state.connectedDisplays.begin(), state.connectedDisplays.end(),
                     [&](const ConnectedDisplaySummary& r) { return r.id == receiver; });
    return row == state.connectedDisplays.end() ? nullptr : &*row;
}

bool isExtendedRow(const HostPublishedState& state, const DeviceID& receiver) {
    const ConnectedDisplaySummary* row = displayRow(state, receiver);
    // A receiver without a row counts as not extended.
    return row != nullptr && row->presentationMode == DisplayPresentationMode::extended;
}

}  // namespace

std::shared_ptr<RemoteInputController> RemoteInputController::create(Services services,
                                                                     HostStatePublisher& publisher,
                                                                     Delegate& delegate) {
    // A shared_ptr has to own the object, because submit and armRemoteTouchLease use
    // weak_from_this(). Without such an owner that pointer would be empty and their callbacks
    // would do nothing.
    return std::shared_ptr<RemoteInputController>(
        new RemoteInputController(std::move(services), publisher, delegate));
}

RemoteInputController::RemoteInputController(Services services, HostStatePublisher& publisher,
                                             Delegate& delegate)
    : services_(std::move(services)), publisher_(publisher), delegate_(delegate) {}

// The pointer leads into the delegate's map and dies with its entry. Look the record up again
// after any call that may run a cleanup.
const PendingReceiver* RemoteInputController::record(const DeviceID& receiver) const {
    const auto& pending = delegate_.pending();
    const auto found = pending.find(receiver);
    return found == pending.end() ? nullptr : &found->second;
}

void RemoteInputController::setStatusMessage(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.statusMessage = std::move(text); });
}

// --- readiness ---------------------------------------------------------------------------------

RemoteInputCapabilities RemoteInputController::allowedRemoteInputCapabilities(
    const DeviceID& receiver) const {
    // An empty result means that nothing may be granted now. Everything is read afresh, so the
    // answer can change between two calls, and issueInputGrant has to run again for a receiver to
    // notice.
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!services_.executor || !services_.executor->injector()->isAccessibilityTrusted()) {
        return {};
    }
    const PendingReceiver* pending = record(receiver);
    if (pending == nullptr || !pending->descriptor) return {};
    const RemoteInputCapabilities supported =
        pending->descriptor->capabilities.remoteInputCapabilities;
    const HostPublishedState& state = publisher_.state();
    // The whole keyboardAndTrackpad set must be supported; partial support yields none of it.
    const bool keyboardAndTrackpad =
        state.accessoryInputEnabled &&
        RemoteInputCapabilities::keyboardAndTrackpad.isSubset(supported);
    // Such a session drives no display here, so the display checks below are skipped and touch is
    // not offered.
    if (isInputControllerSession(*pending)) {
        return keyboardAndTrackpad ? RemoteInputCapabilities::keyboardAndTrackpad
                                   : RemoteInputCapabilities{};
    }
    if (!delegate_.isStreamReadyForInput(receiver)) return {};
    if (delegate_.isDisplayWorkInProgress()) return {};
    // A switch of any display moves a capture, and with it where every
    // receiver's input lands.
    if (std::any_of(
            state.connectedDisplays.begin(), state.connectedDisplays.end(),
            [&](const auto& row) { return delegate_.isPresentationModeTransitionRunning(row.id); }))
        return {};
    if (!isExtendedRow(state, receiver)) return {};
    if (!delegate_.virtualDisplays().contains(receiver)) return {};
    RemoteInputCapabilities allowed;
    // Touch needs the host's setting, the input capability and the descriptor's separate
    // supportsTouch flag; any one missing leaves it out without affecting keyboard and trackpad.
    if (state.touchInputEnabled && RemoteInputCapabilities::touch.isSubset(supported) &&
        pending->descriptor->capabilities.supportsTouch) {
        allowed.update(RemoteInputCapabilities::touch);
    }
    if (keyboardAndTrackpad) allowed.update(RemoteInputCapabilities::keyboardAndTrackpad);
    return allowed;
}

// --- grants ------------------------------------------------------------------------------------

RemoteInputGrantSession* RemoteInputController::grantSession(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const auto found = sessions_.find(receiver);
    // Points into sessions_, so it is invalid once revokeInputGrant or receiverRemoved erases the
    // entry.
    return found == sessions_.end() ? nullptr : &found->second;
}

bool RemoteInputController::wasRevoked(const DeviceID& receiver, const Uuid& grantID) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Only the last few revocations of a receiver are remembered, so false can also mean that the
    // grant was revoked longer ago.
    const auto found = revoked_.find(receiver);
    return found != revoked_.end() &&
           std::find(found->second.begin(), found->second.end(), grantID) != found->second.end();
}

void RemoteInputController::storeInputRequest(const DeviceID& receiver,
                                              const RemoteInputCapabilityRequest& request) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Storing grants nothing yet. The newest request replaces the previous one and stays after a
    // refusal, which lets refreshInputGrants grant it once conditions allow.
    requests_.insert_or_assign(receiver, request);
}

void RemoteInputController::issueInputGrant(const DeviceID& receiver, bool forceRotation) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const auto request = requests_.find(receiver);
    // Grants only answer requests: a receiver that never asked gets none.
    if (request == requests_.end()) return;
    const PendingReceiver* pending = record(receiver);
    if (pending == nullptr) return;
    // A request for touch and keyboard while only touch is allowed leads to a grant for touch
    // alone.
    const RemoteInputCapabilities allowed =
        request->second.capabilities.intersected(allowedRemoteInputCapabilities(receiver));
    if (allowed.isEmpty()) {
        // Runs even when no grant exists, since it also drops queued input and releases held
        // input. The request itself is kept.
        revokeInputGrant(receiver, true);
        services_.displays.updateConnectedDisplayStatus(receiver, "입력 차단됨");
        return;
    }
    if (const RemoteInputGrantSession* session = grantSession(receiver)) {
        const auto action =
            session->refreshAction(allowed, forceRotation, services_.clock.continuousNanoseconds());
        switch (action) {
            case RemoteInputGrantRefreshAction::keepCurrent:
                return;
            case RemoteInputGrantRefreshAction::resendCurrent:
                delegate_.send(receiver, ControlMessage::make<Kind::inputGrant>(session->grant()));
                services_.displays.updateConnectedDisplayStatus(receiver, "입력 권한 확인 중");
                return;
            case RemoteInputGrantRefreshAction::rotate:
                // The old grant ends before a new one goes out, so inputs held under it are
                // released and the receiver is told which ID no longer counts.
                revokeInputGrant(receiver, true);
                break;
        }
    }
    // The revocation may have run the receiver's cleanup elsewhere: look again.
    if (record(receiver) != nullptr) sendNewGrant(receiver, allowed);
}

void RemoteInputController::sendNewGrant(const DeviceID& receiver,
                                         RemoteInputCapabilities capabilities) {
    const RemoteInputGrant grant{Uuid::random(), receiver, receiver, capabilities,
                                 kGrantLifetimeMilliseconds};
    // The session is recorded before the grant is sent, so a confirmation finds it in place.
    sessions_.insert_or_assign(
        receiver, RemoteInputGrantSession(grant, services_.clock.continuousNanoseconds()));
    delegate_.send(receiver, ControlMessage::make<Kind::inputGrant>(grant));
    services_.displays.updateConnectedDisplayStatus(receiver, "입력 권한 확인 중");
}

// Queue removal and input release happen with or without a session; remembering the ID and telling
// the receiver need one. With notifyReceiver false the ID is still remembered.
void RemoteInputController::revokeInputGrant(const DeviceID& receiver, bool notifyReceiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Only the receiver's queued input belongs to the grant; the rest of its
    // queue (statuses, channel announcements, its goodbye) still counts.
    delegate_.removeQueuedInput(receiver);
    const auto found = sessions_.find(receiver);
    if (found != sessions_.end()) {
        // Copied out first, because erasing the entry destroys the grant that it belongs to.
        const Uuid grantID = found->second.grant().id;
        sessions_.erase(found);
        // Its confirmation may cross the revocation; a few are enough, as
        // each revocation makes the receiver ask again before it confirms
        // anything else.
        auto& revoked = revoked_[receiver];
        // The list runs from oldest to newest, so at the limit the front entry makes room.
        if (revoked.size() == kRememberedRevocations) revoked.erase(revoked.begin());
        revoked.push_back(grantID);
        if (notifyReceiver && record(receiver) != nullptr) {
            delegate_.send(receiver, ControlMessage::make<Kind::inputGrantRevoked>(
                                         ControlMessage::InputGrantRevoked{grantID}));
        }
    }
    releaseRemoteInputs(receiver);
}

void RemoteInputController::revokeAllRemoteInputGrants() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The IDs are copied first because revokeInputGrant erases from sessions_, which would
    // invalidate the iterator of a direct loop.
    std::vector<DeviceID> receivers;
    for (const auto& [receiver, session] : sessions_) receivers.push_back(receiver);
    for (const DeviceID& receiver : receivers) revokeInputGrant(receiver, true);
}

void RemoteInputController::refreshInputGrants() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Issuing can call out to the delegate, which may change requests_, so the loop runs over a
    // copy. A receiver removed meanwhile has no request left and is skipped by issueInputGrant.
    std::vector<DeviceID> receivers;
    for (const auto& [receiver, request] : requests_) receivers.push_back(receiver);
    for (const DeviceID& receiver : receivers) issueInputGrant(receiver, false);
}

void RemoteInputController::reconnectRemoteInput() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Refreshed before the check below, which needs the published authorization and the injector's
    // own answer to agree.
    delegate_.refreshPermissions();
    const bool trusted =
        services_.executor && services_.executor->injector()->isAccessibilityTrusted();
    if (!publisher_.state().accessibilityAuthorized || !trusted) {
        return setStatusMessage("입력을 다시 연결하려면 컴퓨터의 입력 제어 권한이 필요합니다.");
    }
    const HostPublishedState& state = publisher_.state();
    if (!state.touchInputEnabled && !state.accessoryInputEnabled) {
        return setStatusMessage("수신기 터치 또는 키보드·트랙패드 입력을 먼저 켜세요.");
    }
    std::vector<DeviceID> targets;
    for (const auto& [receiver, request] : requests_) {
        // Only receivers shown as extended displays are renewed; a stored request alone is not
        // enough.
        if (isExtendedRow(state, receiver)) targets.push_back(receiver);
    }
    if (targets.empty()) {
        return setStatusMessage(
            "입력 요청을 받은 확장 화면이 없습니다. 수신기에서 입력 다시 연결을 눌러 주세요.");
    }
    // Everything held is released before the first rotation, so no key or touch stays down while
    // the grants change.
    releaseTouchLease();
    for (const DeviceID& receiver : targets) issueInputGrant(receiver, true);
    setStatusMessage(std::to_string(targets.size()) +
                     "대의 눌린 입력을 해제하고 새 입력 권한을 발급했습니다. 화면과 소리는 "
                     "유지됩니다.");
}

void RemoteInputController::receiverRemoved(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Nothing is sent to the receiver here, unlike in revokeInputGrant. Its held inputs are
    // released and then all that is kept under its ID goes, including the rate limiter, so a later
    // connection starts with a new one.
    releaseRemoteInputs(receiver);
    requests_.erase(receiver);
    sessions_.erase(receiver);
    revoked_.erase(receiver);
    rateLimiters_.erase(receiver);
}

void RemoteInputController::clear() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Stops the lease timer but does not release held inputs; releaseTouchLease and
    // releaseAllHeldInputsNow do that.
    cancelTouchLease();
    requests_.clear();
    sessions_.clear();
    rateLimiters_.clear();
}

// --- releases and the touch lease --------------------------------------------------------------

void RemoteInputController::cancelTouchLease() {
    if (touchLease_) touchLease_->cancel();
    touchLease_.reset();
    // A callback that cancel() came too late for still carries the old generation and returns
    // without releasing anything.
    touchLeaseGeneration_ = Uuid::random();
}

void RemoteInputController::releaseRemoteInputs(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    cancelTouchLease();
    if (services_.executor) services_.executor->releaseHeldInputs(receiver, nullptr);
}

void RemoteInputController::releaseTouchLease() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    cancelTouchLease();
    if (services_.executor) services_.executor->releaseAllHeldInputs(nullptr);
}

void RemoteInputController::releaseAllHeldInputsNow() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    cancelTouchLease();
    // Uses the executor's synchronous release, for a caller that must not go on while inputs are
    // still held down.
    if (services_.executor) services_.executor->releaseAllHeldInputsSynchronously();
}

void RemoteInputController::armRemoteTouchLease(InputPhase phase) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Each call replaces the running lease, so a steady series of touches keeps pushing the
    // deadline back. An ended or cancelled touch leaves no lease, as nothing remains to be timed
    // out.
    cancelTouchLease();
    if (phase == InputPhase::ended || phase == InputPhase::cancelled) return;
    // Has to be read after cancelTouchLease, which has just changed it; a value taken earlier
    // would never match and the lease would never fire.
    const Uuid generation = touchLeaseGeneration_;
    touchLease_ = services_.mainActor.postDelayed(kTouchLease, [weak = weak_from_this(),
                                                                generation] {
        auto self = weak.lock();
        if (!self || self->touchLeaseGeneration_ != generation) return;
        self->touchLease_.reset();
        if (!self->services_.executor) return;
        // The status text is published from the main actor, so the completion posts there instead
        // of touching the controller directly. The actor is captured by reference and must outlive
        // the executor's callbacks; the controller is held weakly and may be gone.
        self->services_.executor->releaseAllHeldInputs([weak, &actor = self->services_.mainActor] {
            actor.post([weak] {
                if (auto alive = weak.lock()) alive->setStatusMessage(kTouchLeaseExpiredText);
            });
        });
    });
}

// --- admission ---------------------------------------------------------------------------------

RemoteInputAdmission RemoteInputController::admitRemoteInput(const RemoteInputEvent& event,
                                                             const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Releases pass before every other check and do not touch the rate limiter: refusing one would
    // leave a key or button held down on the host.
    if (event.isReleaseEdge()) return RemoteInputAdmission::admit;
    const PendingReceiver* pending = record(receiver);
    const bool inputController = pending != nullptr && isInputControllerSession(*pending);
    if (inputController) {
        // A session without a display of its own cannot aim at one, so an event naming a target
        // display is refused.
        if (event.targetDisplayID()) return RemoteInputAdmission::reject;
    } else {
        // These conditions were met when the grant was issued but can end before an event arrives,
        // so they are tested again for each event.
        if (delegate_.isPresentationModeTransitionRunning(receiver)) {
            return RemoteInputAdmission::reject;
        }
        if (!isExtendedRow(publisher_.state(), receiver)) return RemoteInputAdmission::reject;
        if (!delegate_.virtualDisplays().contains(receiver)) {
            return RemoteInputAdmission::reject;
        }
    }
    // try_emplace leaves an existing limiter untouched, so its history carries over from event to
    // event; the policy matters only for a receiver's first one.
    auto limiter = rateLimiters_.try_emplace(receiver, RemoteInputRateLimitPolicy::host()).first;
    switch (limiter->second.admit(event, services_.clock.continuousNanoseconds())) {
        case RemoteInputAdmissionDecision::allow:
            return RemoteInputAdmission::admit;
        // Kept apart from reject, so the caller can tell excess continuous input from an event
        // that is not permitted.
        case RemoteInputAdmissionDecision::dropContinuous:
            return RemoteInputAdmission::drop;
        case RemoteInputAdmissionDecision::reject:
            return RemoteInputAdmission::reject;
    }
    // Reached only by a decision outside the listed ones, which is refused.
    return RemoteInputAdmission::reject;
}

// True means that the event was consumed as the shortcut and is not to be injected. Without the
// three modifiers the key is ordinary input.
bool RemoteInputController::handleWindowPullShortcut(const RemoteInputEvent& event,
                                                     const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const auto* key = std::get_if<RemoteInputEvent::Key>(&event.value);
    if (key == nullptr || key->keyCode != kWindowPullKeyCode) return false;
    const ModifierKeys required{ModifierKeys::shift, ModifierKeys::option, ModifierKeys::command};
    // Additional modifiers do not prevent a match, as the set only has to contain these three.
    if (!key->modifiers.contains(required)) return false;
    // The release of the combination is swallowed with its press.
    if (!key->isDown) return true;
    // The modifiers were pressed before this key and may already be held on the host, so they are
    // released before the window is pulled.
    releaseRemoteInputs(receiver);
    delegate_.pullFocusedWindow(receiver);
    return true;
}

void RemoteInputController::holdHeadPointerFocusUntil(double uptimeSeconds) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // A hold can only be extended: with 12.0 in place, a call with 10.0 leaves 12.0.
    headPointerFocusUnsafeUntil_ = std::max(headPointerFocusUnsafeUntil_, uptimeSeconds);
}

bool RemoteInputController::isVirtualDisplayMainDisplay() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return delegate_.isVirtualDisplayMainDisplay();
}

WindowTransferOutcome RemoteInputController::transferFocusedWindow(
    const WindowTransferRequest& request) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return delegate_.transferFocusedWindow(request);
}

// --- delivery ----------------------------------------------------------------------------------

DisplayLayout RemoteInputController::injectionLayout() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return delegate_.layout();
}

void RemoteInputController::submit(const RemoteInputEvent& event, const DeviceID& receiver,
                                   std::uint64_t, std::function<void(const std::string&)> failed) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!services_.executor) {
        // Without an executor the failure is reported directly, before submit returns, with the
        // text for a missing accessibility permission.
        if (failed) {
            failed(std::string(
                InputInjectionError(InputInjectionErrorCase::accessibilityPermissionRequired)
                    .description()));
        }
        return;
    }
    GlobalDisplayFrames frames;
    // The executor gets its own copy of the frames as they are at submission. Displays that have
    // no frame yet are left out.
    for (const auto& [id, frame] : delegate_.virtualDisplays()) {
        if (frame) frames.emplace(id, *frame);
    }
    services_.executor->submit(
        event, receiver, injectionLayout(), std::move(frames),
        [weak = weak_from_this(), &actor = services_.mainActor, event, receiver,
         failed = std::move(failed)](const RemoteInputInjectionOutcome& outcome) {
            // Most outcomes mean nothing to the model: waking the main actor
            // for each posted key or relative move would cost a thread hop
            // per event for no change.
            if (!needsMainActor(event, outcome)) return;
            // Event, receiver and outcome travel as copies, because the references passed in may
            // no longer be valid when the posted task runs.
            actor.post([weak, event, receiver, failed, outcome] {
                if (auto self = weak.lock())
                    self->completeDelivery(event, receiver, outcome, failed);
            });
        });
}

// Runs inside the executor's callback, before the hop to the main actor, so it must look at
// nothing but its arguments. It has to stay in step with completeDelivery: an outcome handled
// there but answered with false here would never arrive.
bool RemoteInputController::needsMainActor(const RemoteInputEvent& event,
                                           const RemoteInputInjectionOutcome& outcome) {
    if (std::holds_alternative<RemoteInputInjectionOutcome::Failed>(outcome.value)) return true;
    if (!std::holds_alternative<RemoteInputInjectionOutcome::Injected>(outcome.value)) return false;
    return std::holds_alternative<RemoteInputEvent::PointerMove>(event.value) ||
           std::holds_alternative<RemoteInputEvent::Touch>(event.value);
}

void RemoteInputController::completeDelivery(
    const RemoteInputEvent& event, const DeviceID& receiver,
    const RemoteInputInjectionOutcome& outcome,
    const std::function<void(const std::string&)>& failed) {
    if (const auto* failure = std::get_if<RemoteInputInjectionOutcome::Failed>(&outcome.value)) {
        // The receiver may have gone while the outcome was on its way; its failure is then
        // dropped.
        if (failed && record(receiver) != nullptr) {
            failed(std::string(InputInjectionError(failure->error).description()));
        }
        return;
    }
    if (!std::holds_alternative<RemoteInputInjectionOutcome::Injected>(outcome.value)) return;
    if (std::holds_alternative<RemoteInputEvent::PointerMove>(event.value)) {
        delegate_.beginReceiverLocalPointer(receiver);
    } else if (const auto* touch = std::get_if<RemoteInputEvent::Touch>(&event.value)) {
        // The lease follows injection, not arrival, so a touch that was not injected neither
        // starts nor extends it. An injected ended or cancelled touch stops it.
        armRemoteTouchLease(touch->phase);
    }
}

}  // namespace quorvel
