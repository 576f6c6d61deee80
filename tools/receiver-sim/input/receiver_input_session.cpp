/*
 * Keeps the receiver's half of the input exchange: a capability request goes out, handle() takes
 * in the grant, and events are then sent under that grant's ID with rising sequence numbers. The
 * held grant, its sequence and the last envelope change together, so a new grant or a revocation
 * resets all three. Window transfers run beside this, matched to their answers by request ID and
 * needing no grant. The fault methods build their messages directly and leave the grant and its
 * numbering as they were.
 */
#include "tools/receiver-sim/input/receiver_input_session.hpp"

#include <utility>

#include "core/protocol/input_payload_validation.hpp"
#include "core/protocol/protocol_validation_error.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;

std::string outcomeName(WindowTransferOutcome outcome) {
    // Has no default, so a compiler that checks enum switches can point out an outcome added
    // later; a value outside the enum falls through to "unknown".
    switch (outcome) {
        case WindowTransferOutcome::moved:
            return "moved";
        case WindowTransferOutcome::accessibilityPermissionRequired:
            return "the computer lacks the permission to move windows";
        case WindowTransferOutcome::displayUnavailable:
            return "the display is not available";
        case WindowTransferOutcome::sourceWindowUnavailable:
            return "no window to move";
        case WindowTransferOutcome::moveFailed:
            return "the move failed";
    }
    return "unknown";
}

}  // namespace

std::string describeInputCapabilities(RemoteInputCapabilities capabilities) {
    std::string text;
    auto add = [&](const char* part) { text += (text.empty() ? "" : " · ") + std::string(part); };
    if (capabilities.contains(RemoteInputCapabilities::touch)) add("touch");
    if (capabilities.contains(RemoteInputCapabilities::keyboardAndTrackpad)) {
        add("keyboard/trackpad");
    } else if (!capabilities.isDisjoint(RemoteInputCapabilities::keyboardAndTrackpad)) {
        // Reached when just part of the keyboard and trackpad set is present, so the bits are
        // shown as a number. The mask drops the others: 7 & 62 gives 6. The temporary string lives
        // until add() returns, and add() copies it.
        add(("bits " + std::to_string(capabilities.rawValue & 62)).c_str());
    }
    return text.empty() ? "nothing" : text;
}

// Both `send` and `clock` must be callable: unlike onLine, they are called without a check, and an
// empty std::function throws.
ReceiverInputSession::ReceiverInputSession(DeviceID receiver, RemoteInputCapabilities supported,
                                           Sender send, Clock clock)
    : receiver_(receiver),
      supported_(supported),
      send_(std::move(send)),
      clock_(std::move(clock)) {}

void ReceiverInputSession::say(const std::string& line) const {
    if (onLine) onLine(line);
}

void ReceiverInputSession::requestCapabilities() {
    // Never cleared again; stateLine() uses it to tell "asked, no grant" from "not asked".
    asked_ = true;
    send_(ControlMessage::make<Kind::inputCapabilityRequest>(
        RemoteInputCapabilityRequest{receiver_, receiver_, supported_}));
}

// True means the message was of a kind handled here, not that it was accepted: a refused grant or
// answer also returns true.
bool ReceiverInputSession::handle(const ControlMessage& message) {
    if (const auto* grant = message.getIf<Kind::inputGrant>()) {
        receivedGrant(grant->payload);
    } else if (const auto* revoked = message.getIf<Kind::inputGrantRevoked>()) {
        // The local variable hides the method of the same name, hence `this->`.
        this->revoked(revoked->grantID);
    } else if (const auto* response = message.getIf<Kind::windowTransferResponse>()) {
        answered(response->payload);
    } else {
        return false;
    }
    return true;
}

void ReceiverInputSession::receivedGrant(const RemoteInputGrant& grant) {
    try {
        // Validation comes before any state changes, so a refused grant leaves the one already
        // held in force.
        validate(grant, receiver_, supported_);
    } catch (const ProtocolValidationError& error) {
        // Not acknowledged: a grant for another receiver or display, or
        // beyond what this one declared, is never used.
        ++refusedGrants_;
        say("input grant refused: " + std::string(error.description()));
        return;
    }
    // A grant sent again keeps its sequence going; starting over would reuse numbers already sent
    // under the same ID. A new ID starts from 0, so its first event carries 1.
    const bool same = grant_ && grant_->id == grant.id;
    if (!same) {
        grant_ = grant;
        sequence_ = 0;
        lastEnvelope_.reset();
    }
    // Sent for a repeated grant too, and before onGranted, so events sent from that callback
    // follow the acknowledgement.
    send_(ControlMessage::make<Kind::inputGrantAcknowledgement>(grant.id));
    if (!same) {
        say("input granted: " + describeInputCapabilities(grant.capabilities) + " for " +
            std::to_string(grant.validForMilliseconds / 1000) + " s");
        if (onGranted) onGranted(grant);
    } else {
        // The host found the receiver out of step with it and sent the grant
        // in force again: the one line a person watching can tell it by.
        say("input grant sent again: acknowledged");
    }
}

void ReceiverInputSession::revoked(const Uuid& grantID) {
    // Only the grant it holds: a revocation of an older one changes nothing.
    if (!grant_ || grant_->id != grantID) return;
    grant_.reset();
    sequence_ = 0;
    // With no last envelope, replayLast() returns false until something is sent under the next
    // grant.
    lastEnvelope_.reset();
    say("input grant revoked: asking again");
    requestCapabilities();
}

void ReceiverInputSession::answered(const WindowTransferResponse& response) {
    const auto found = pendingTransfers_.find(response.requestID);
    if (found == pendingTransfers_.end()) {
        say("window transfer answer refused: no such request");
        return;
    }
    try {
        // A mismatched answer leaves the request pending, so a later valid one can still settle
        // it. Once settled it is erased, and a second answer is refused as unknown.
        validate(response, found->second, receiver_);
    } catch (const ProtocolValidationError& error) {
        say("window transfer answer refused: " + std::string(error.description()));
        return;
    }
    pendingTransfers_.erase(found);
    say("window transfer: " + outcomeName(response.outcome));
}

bool ReceiverInputSession::send(RemoteInputEvent event) {
    return sendUnderGrant(std::move(event), send_);
}

bool ReceiverInputSession::sendInJsonForm(RemoteInputEvent event) {
    return sendUnderGrant(std::move(event), sendAsJson ? sendAsJson : send_);
}

bool ReceiverInputSession::sendUnderGrant(RemoteInputEvent event, const Sender& sender) {
    if (!grant_) return false;
    // Both send forms pass through here and share one sequence. The number is used up and the
    // envelope kept for replay before the sender runs, whatever the sender then does with it.
    RemoteInputEnvelope envelope{grant_->id, ++sequence_, receiver_, std::move(event), clock_()};
    lastEnvelope_ = envelope;
    ++sent_;
    sender(ControlMessage::make<Kind::input>(std::move(envelope)));
    return true;
}

bool ReceiverInputSession::releaseAll() {
    if (!grant_) return false;
    send_(ControlMessage::make<Kind::releaseAllInputs>(grant_->id));
    return true;
}

void ReceiverInputSession::requestWindowTransfer(WindowTransferDestination destination) {
    WindowTransferRequest request{Uuid::random(), receiver_, destination};
    // Recorded before sending, so an answer finds its request even if it arrives while `send_` is
    // still running.
    pendingTransfers_.emplace(request.id, request);
    send_(ControlMessage::make<Kind::windowTransferRequest>(request));
}

bool ReceiverInputSession::replayLast() {
    if (!lastEnvelope_) return false;
    // Counted as sent although sequence_ stays put, so sentCount() can exceed lastSequence(). The
    // envelope goes out with its first clock time as well.
    ++sent_;
    send_(ControlMessage::make<Kind::input>(*lastEnvelope_));
    return true;
}

void ReceiverInputSession::sendUnderForeignGrant(RemoteInputEvent event) {
    // Uses its own ID and a fixed sequence of 1, leaving sequence_ and lastEnvelope_ alone, so
    // real events carry on without a gap.
    ++sent_;
    send_(ControlMessage::make<Kind::input>(
        RemoteInputEnvelope{Uuid::random(), 1, receiver_, std::move(event), clock_()}));
}

void ReceiverInputSession::acknowledgeUnissuedGrant() {
    send_(ControlMessage::make<Kind::inputGrantAcknowledgement>(Uuid::random()));
}

void ReceiverInputSession::acknowledgeWithoutGrant() {
    // The order matters: the empty request has to reach the host before the acknowledgement. The
    // local grant_ is kept until a revocation arrives through handle().
    send_(ControlMessage::make<Kind::inputCapabilityRequest>(
        RemoteInputCapabilityRequest{receiver_, receiver_, RemoteInputCapabilities{}}));
    acknowledgeUnissuedGrant();
}

void ReceiverInputSession::requestForAnotherDisplay() {
    // The second field names the display; the receiver's own display goes by its device ID, so a
    // random one belongs to another.
    send_(ControlMessage::make<Kind::inputCapabilityRequest>(
        RemoteInputCapabilityRequest{receiver_, DeviceID::random(), supported_}));
}

void ReceiverInputSession::requestBeyondDescriptor() {
    // Adds one bit to the declared set: a raw value of 3 would be sent as 67.
    send_(ControlMessage::make<Kind::inputCapabilityRequest>(RemoteInputCapabilityRequest{
        receiver_, receiver_, RemoteInputCapabilities(supported_.rawValue | 64)}));
}

// A held grant takes precedence over having asked, and is shown by the first eight characters of
// its ID. The sent count includes replays and events under a foreign grant, and carries on across
// grants.
std::string ReceiverInputSession::stateLine() const {
    std::string line = "input: ";
    if (grant_) {
        line += "granted " + describeInputCapabilities(grant_->capabilities) + " · grant " +
                grant_->id.uuidString().substr(0, 8);
    } else if (asked_) {
        line += "asked, no grant";
    } else {
        line += "not asked";
    }
    return line + " · sent " + std::to_string(sent_);
}

}  // namespace quorvel
