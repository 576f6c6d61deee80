#pragma once

#include <chrono>
#include <string>

#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// What the host remembers of one trusted receiver: its identity, its name at
// the last verification, its Ed25519 signing key and when it was first trusted
// and last verified (wall-clock dates). A plain value.
struct TrustedPeerRecord {
    DeviceID deviceID;
    std::string displayName;
    Bytes signingPublicKey;
    std::chrono::system_clock::time_point firstTrustedAt;
    std::chrono::system_clock::time_point lastVerifiedAt;

    // The first eight bytes of SHA-256 of the key, "%02X" each, joined by ":".
    std::string fingerprint() const;

    bool operator==(const TrustedPeerRecord&) const = default;
};

QUORVEL_JSON_DECLARE(TrustedPeerRecord);

}  // namespace quorvel
