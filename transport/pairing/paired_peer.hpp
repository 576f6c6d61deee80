#pragma once

#include <string>

#include "core/crypto/directional_session_keys.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// The result of a completed pairing or trusted resumption: who the peer is
// (from its hello and its verified identity claim) and the channel keys both
// ends derived.
struct PairedPeer {
    DeviceID id;
    std::string name;
    Bytes signingPublicKey;  // raw Ed25519, 32 bytes
    DirectionalSessionKeys sessionKeys;

    bool operator==(const PairedPeer&) const = default;
};

}  // namespace quorvel
