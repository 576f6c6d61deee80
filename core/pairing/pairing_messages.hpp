#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/pairing/session_role.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"

// The payloads that host and receiver exchange on the still unsealed control
// connection while they pair or resume a trusted pairing. Plain values: no
// sizes, versions or roles are checked here (the pairing context does that),
// so any byte length, integer and string decodes.

namespace quorvel {

// The receiver's commitment to its hello, sent before the hello itself.
struct PairingCommitment {
    std::int64_t protocolVersion = 0;
    SessionRole role = SessionRole::receiver;
    Bytes digest;

    bool operator==(const PairingCommitment&) const = default;
};

// Each side's hello: identity, fresh nonce and ephemeral X25519 public key.
struct PairingHello {
    static constexpr std::int64_t currentProtocolVersion = 33;

    std::int64_t protocolVersion = 0;
    SessionRole role = SessionRole::host;
    DeviceID deviceID;
    std::string deviceName;
    Bytes nonce;
    Bytes ephemeralPublicKey;

    // SHA-256 of the commitment label followed by the hello's canonical JSON.
    Bytes commitment() const;
    // Nonce 32 bytes, ephemeral key 32 bytes and a valid device name, checked in that order.
    bool hasValidKeyMaterial() const;

    bool operator==(const PairingHello&) const = default;
};

// The host's proof that its user typed the code the receiver shows.
struct PairingPINProof {
    std::int64_t protocolVersion = 0;
    SessionRole role = SessionRole::host;
    Bytes authenticationTag;

    bool operator==(const PairingPINProof&) const = default;
};

// The receiver's answer to the code proof.
struct PairingPINResponse {
    std::int64_t protocolVersion = 0;
    SessionRole role = SessionRole::receiver;
    bool accepted = false;
    Bytes authenticationTag;

    bool operator==(const PairingPINResponse&) const = default;
};

// Each side's proof that it holds the session key.
struct PairingConfirmation {
    SessionRole role = SessionRole::host;
    Bytes authenticationTag;

    bool operator==(const PairingConfirmation&) const = default;
};

// Each side's long-term Ed25519 identity, signed and bound to this channel.
struct IdentityClaim {
    SessionRole role = SessionRole::host;
    Bytes signingPublicKey;
    Bytes signature;
    Bytes channelBindingTag;

    bool operator==(const IdentityClaim&) const = default;
};

// A signature with a previously trusted identity key; carried in the two
// resumption wrappers only.
struct TrustedResumptionProof {
    std::int64_t protocolVersion = 0;
    SessionRole role = SessionRole::host;
    Bytes signingPublicKey;
    Bytes signature;

    bool operator==(const TrustedResumptionProof&) const = default;
};

// The receiver's request to resume; without a proof when it trusts no key of this host.
struct TrustedResumptionRequest {
    std::int64_t protocolVersion = 0;
    std::optional<TrustedResumptionProof> proof;

    bool operator==(const TrustedResumptionRequest&) const = default;
};

// The host's answer; carries the host's own proof when it accepts.
struct TrustedResumptionResponse {
    std::int64_t protocolVersion = 0;
    bool accepted = false;
    std::optional<TrustedResumptionProof> proof;

    bool operator==(const TrustedResumptionResponse&) const = default;
};

QUORVEL_JSON_DECLARE(PairingCommitment);
QUORVEL_JSON_DECLARE(PairingHello);
QUORVEL_JSON_DECLARE(PairingPINProof);
QUORVEL_JSON_DECLARE(PairingPINResponse);
QUORVEL_JSON_DECLARE(PairingConfirmation);
QUORVEL_JSON_DECLARE(IdentityClaim);
QUORVEL_JSON_DECLARE(TrustedResumptionProof);
QUORVEL_JSON_DECLARE(TrustedResumptionRequest);
QUORVEL_JSON_DECLARE(TrustedResumptionResponse);

}  // namespace quorvel
