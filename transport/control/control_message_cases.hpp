/*
 * Makes and reads the control messages that the transport handles itself, so that its other code
 * need not name ControlMessage's case types. Makers are paired with readers that return nullopt or
 * nullptr for a different case, which lets a caller test and read in one step. Handshake payloads
 * go through templates that pick the case from the payload type at compile time.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/input/remote_input_envelope.hpp"
#include "core/pairing/pairing_messages.hpp"
#include "core/protocol/control_message.hpp"

namespace quorvel::control_message {

// The few ControlMessage cases the control transport itself makes and looks
// into: heartbeats, input (for coalescing and the compact packet), the
// goodbye, and the handshake payloads.

struct Heartbeat {
    std::uint64_t sequence = 0;
    std::uint64_t sentNanoseconds = 0;
    bool operator==(const Heartbeat&) const = default;
};

using Kind = ControlMessageKind;

// Both fields are std::uint64_t, so swapping the arguments would still compile; sequence comes
// first here and in pong().
inline ControlMessage ping(Heartbeat beat) {
    return ControlMessage::make<Kind::ping>(beat.sequence, beat.sentNanoseconds);
}
inline ControlMessage pong(Heartbeat beat) {
    return ControlMessage::make<Kind::pong>(beat.sequence, beat.sentNanoseconds);
}
inline std::optional<Heartbeat> asPing(const ControlMessage& message) {
    if (auto* c = message.getIf<Kind::ping>()) return Heartbeat{c->sequence, c->sentNanoseconds};
    return std::nullopt;
}
inline std::optional<Heartbeat> asPong(const ControlMessage& message) {
    if (auto* c = message.getIf<Kind::pong>()) return Heartbeat{c->sequence, c->sentNanoseconds};
    return std::nullopt;
}

inline ControlMessage input(RemoteInputEnvelope envelope) {
    return ControlMessage::make<Kind::input>(std::move(envelope));
}
// The pointer refers into the message and is valid only while that message lives unchanged, so do
// not pass a temporary.
inline const RemoteInputEnvelope* asInput(const ControlMessage& message) {
    if (auto* c = message.getIf<Kind::input>()) return &c->payload;
    return nullptr;
}

inline ControlMessage disconnect(std::string reason) {
    return ControlMessage::make<Kind::disconnect>(std::move(reason));
}
// Returns the reason by value, so the result may outlive the message.
inline std::optional<std::string> asDisconnect(const ControlMessage& message) {
    if (auto* c = message.getIf<Kind::disconnect>()) return c->reason;
    return std::nullopt;
}

// Handshake payloads: one case per payload type.
template <class Payload>
constexpr Kind pairingKind() {
    // A payload type without a branch reaches the end with no return value. Its use as a template
    // argument in pairing() or asPairing() then fails to compile, so a new payload needs a line
    // here.
    if constexpr (std::is_same_v<Payload, PairingCommitment>) return Kind::pairingCommitment;
    if constexpr (std::is_same_v<Payload, PairingHello>) return Kind::pairingHello;
    if constexpr (std::is_same_v<Payload, TrustedResumptionRequest>) {
        return Kind::trustedResumptionRequest;
    }
    if constexpr (std::is_same_v<Payload, TrustedResumptionResponse>) {
        return Kind::trustedResumptionResponse;
    }
    if constexpr (std::is_same_v<Payload, PairingPINProof>) return Kind::pairingPINProof;
    if constexpr (std::is_same_v<Payload, PairingPINResponse>) return Kind::pairingPINResponse;
    if constexpr (std::is_same_v<Payload, PairingConfirmation>) return Kind::pairingConfirmation;
    if constexpr (std::is_same_v<Payload, IdentityClaim>) return Kind::identityClaim;
}

template <class Payload>
ControlMessage pairing(Payload payload) {
    return ControlMessage::make<pairingKind<Payload>()>(std::move(payload));
}
template <class Payload>
const Payload* asPairing(const ControlMessage& message) {
    if (auto* c = message.getIf<pairingKind<Payload>()>()) return &c->payload;
    return nullptr;
}
// Lists the same eight kinds as pairingKind() and must be kept in step by hand: because of the
// default branch, a kind added only there is reported as no handshake message without a compile
// error.
inline bool isHandshakeMessage(const ControlMessage& message) {
    switch (message.kind()) {
        case Kind::pairingCommitment:
        case Kind::pairingHello:
        case Kind::trustedResumptionRequest:
        case Kind::trustedResumptionResponse:
        case Kind::pairingPINProof:
        case Kind::pairingPINResponse:
        case Kind::pairingConfirmation:
        case Kind::identityClaim:
            return true;
        default:
            return false;
    }
}

}  // namespace quorvel::control_message
