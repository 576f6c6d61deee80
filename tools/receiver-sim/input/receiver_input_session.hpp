#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/input/remote_input_capabilities.hpp"
#include "core/input/remote_input_envelope.hpp"
#include "core/input/remote_input_grant.hpp"
#include "core/input/window_transfer.hpp"
#include "core/protocol/control_message.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// The receiver's side of driving the computer: it asks for the input kinds
// it declared, checks each grant against itself before acknowledging it,
// numbers every event it sends under the grant it holds, asks again when the
// host revokes that grant, and checks each window-transfer answer against the
// request it made. Faults a hostile receiver would send (a replayed event, an
// event under a grant it never got, an acknowledgement of an unissued grant, a
// request for another display) are here too, for tests and scripts.
//
// Plain state on one queue; `send` and `onLine` run on the caller's thread.
class ReceiverInputSession {
public:
    using Sender = std::function<void(ControlMessage)>;
    // The receiver's monotonic clock in nanoseconds, never 0: every envelope
    // says when it was sent (relative motion travels as a record that must).
    using Clock = std::function<std::uint64_t()>;

    ReceiverInputSession(DeviceID receiver, RemoteInputCapabilities supported, Sender send,
                         Clock clock);

    // Sends a message in its JSON form even where motion would travel as the
    // compact packet; unset, messages go as `send` sends them.
    Sender sendAsJson;
    // What the receiver's screen shows (grants refused, answers received).
    std::function<void(const std::string&)> onLine;
    // A grant was acknowledged (each new one).
    std::function<void(const RemoteInputGrant&)> onGranted;

    // Asks for everything the receiver declared.
    void requestCapabilities();
    // inputGrant, inputGrantRevoked and windowTransferResponse; false for
    // any other message.
    bool handle(const ControlMessage& message);

    // Wraps the event under the grant with the next sequence and sends it;
    // false (nothing sent) without a grant.
    bool send(RemoteInputEvent event);
    // The same in the JSON form, for motion the compact packet cannot carry
    // (a delta of 2000.5 ends the connection as a packet; as JSON the host
    // refuses the one event).
    bool sendInJsonForm(RemoteInputEvent event);
    // Releases whatever the host holds pressed for this receiver.
    bool releaseAll();
    void requestWindowTransfer(WindowTransferDestination destination);

    // Faults, sent on purpose.
    // The last envelope again, with its sequence unchanged.
    bool replayLast();
    // An event under a grant the host never issued.
    void sendUnderForeignGrant(RemoteInputEvent event);
    void acknowledgeUnissuedGrant();
    // The same while the host holds no grant for the receiver: it first asks
    // for nothing, which ends its grant, then acknowledges. The host's
    // revocation makes it ask again for everything.
    void acknowledgeWithoutGrant();
    // A capability request naming a display that is not the receiver's.
    void requestForAnotherDisplay();
    // A capability request beyond what the receiver declared.
    void requestBeyondDescriptor();

    const std::optional<RemoteInputGrant>& grant() const { return grant_; }
    std::uint64_t lastSequence() const { return sequence_; }
    std::uint64_t sentCount() const { return sent_; }
    std::uint64_t refusedGrants() const { return refusedGrants_; }
    // One line: what the receiver holds now.
    std::string stateLine() const;

private:
    void say(const std::string& line) const;
    bool sendUnderGrant(RemoteInputEvent event, const Sender& sender);
    void receivedGrant(const RemoteInputGrant& grant);
    void revoked(const Uuid& grantID);
    void answered(const WindowTransferResponse& response);

    const DeviceID receiver_;
    const RemoteInputCapabilities supported_;
    const Sender send_;
    const Clock clock_;

    bool asked_ = false;
    std::optional<RemoteInputGrant> grant_;
    std::uint64_t sequence_ = 0;
    std::optional<RemoteInputEnvelope> lastEnvelope_;
    std::uint64_t sent_ = 0;
    std::uint64_t refusedGrants_ = 0;
    std::map<Uuid, WindowTransferRequest> pendingTransfers_;
};

// "touch · keyboard/trackpad" and the like, for the receiver's lines.
std::string describeInputCapabilities(RemoteInputCapabilities capabilities);

}  // namespace quorvel
