#pragma once

#include "core/crypto/symmetric_key.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

// The four channel keys of one pairing, one per channel and direction, derived
// from the session key with HKDF-SHA256 (salt: the pairing transcript hash,
// info: each key's own label). Immutable after creation; any thread.
struct DirectionalSessionKeys {
    SymmetricKey hostToReceiverControl;
    SymmetricKey receiverToHostControl;
    SymmetricKey hostToReceiverVideo;
    SymmetricKey hostToReceiverAudio;

    DirectionalSessionKeys(const SymmetricKey& sessionKey, ByteView salt);

    bool operator==(const DirectionalSessionKeys&) const = default;
};

}  // namespace quorvel
