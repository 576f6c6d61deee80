/*
 * Computes a keyed hash over a label and a device id and cuts it to a short tag, refusing keys of
 * the wrong length.
 */
#include "transport/discovery/trusted_discovery_identity.hpp"

#include <string>

#include "core/crypto/hmac.hpp"

namespace quorvel {

std::optional<Bytes> TrustedDiscoveryIdentity::tag(const Uuid& deviceID, ByteView key) {
    if (key.size() != keyLength) return std::nullopt;
    std::string message(label);
    message += deviceID.lowercasedString();
    Bytes mac = hmacSha256(key, asBytes(message));
    mac.resize(tagLength);
    return mac;
}

}  // namespace quorvel
