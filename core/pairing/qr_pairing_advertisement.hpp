#pragma once

#include <cstdint>
#include <functional>

#include "core/support/bytes.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// A receiver's answer to a scanned QR invitation, published in its discovery
// record: the invitation it answers, a binding to the receiver's identity and
// a tag, both HMAC-SHA256 under the invitation secret. A plain value.
struct QRPairingAdvertisement {
    std::int64_t formatVersion = 0;
    std::int64_t protocolVersion = 0;
    Uuid invitationID;
    Bytes receiverBinding;
    std::int64_t expiresAtSeconds = 0;
    Bytes authenticationTag;

    bool operator==(const QRPairingAdvertisement&) const = default;
};

QUORVEL_JSON_DECLARE(QRPairingAdvertisement);

}  // namespace quorvel

template <>
struct std::hash<quorvel::QRPairingAdvertisement> {
    std::size_t operator()(const quorvel::QRPairingAdvertisement& value) const noexcept;
};
