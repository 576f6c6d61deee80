#pragma once

#include "core/crypto/ed25519.hpp"
#include "core/crypto/symmetric_key.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

// A device's long-term Ed25519 signing identity: proves who the device is in
// identity claims and trusted-resumption proofs. A value; signing does not
// change it, so any thread may use it.
class DeviceIdentity {
public:
    // A newly generated key from the secure random source.
    DeviceIdentity() : privateKey_(Ed25519PrivateKey::generate()) {}
    explicit DeviceIdentity(Ed25519PrivateKey privateKey) : privateKey_(std::move(privateKey)) {}
    // From the 32 raw private-key bytes; throws CryptoError for other input.
    static DeviceIdentity fromRawRepresentation(ByteView raw) {
        return DeviceIdentity(Ed25519PrivateKey::fromRawRepresentation(raw));
    }

    const Ed25519PrivateKey& privateKey() const { return privateKey_; }
    SecretBytes rawRepresentation() const { return privateKey_.rawRepresentation(); }
    Bytes signingPublicKey() const { return privateKey_.publicKeyRawRepresentation(); }
    Bytes signature(ByteView message) const { return privateKey_.signature(message); }

private:
    Ed25519PrivateKey privateKey_;
};

}  // namespace quorvel
