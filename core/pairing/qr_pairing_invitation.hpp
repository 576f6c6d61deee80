#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/pairing/qr_pairing_advertisement.hpp"
#include "core/pairing/qr_pairing_invitation_error.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// A QR pairing invitation: shown by the host as a pairing URL, parsed by the
// receiver that scans it, and answered by that receiver with an advertisement
// that only a holder of the invitation secret can make. Pure functions of the
// value and the wall-clock time passed in; any thread. Every failure throws
// one QRPairingInvitationError.
struct QRPairingInvitation {
    using Clock = std::chrono::system_clock;

    static constexpr std::int64_t currentFormatVersion = 1;
    static constexpr std::int64_t defaultLifetimeSeconds = 60;
    static constexpr std::int64_t maximumLifetimeSeconds = 90;
    static constexpr std::size_t maximumURLByteCount = 1024;
    static constexpr std::size_t secretByteCount = 32;
    static constexpr std::size_t hostSigningKeyHashByteCount = 32;
    static constexpr std::string_view urlPrefix = "quorvel://pair/v1/";

    std::int64_t formatVersion = 0;
    std::int64_t protocolVersion = 0;
    Uuid id;
    Bytes secret;
    Bytes hostSigningKeyHash;
    std::int64_t expiresAtSeconds = 0;

    // Host half.
    static QRPairingInvitation make(ByteView hostSigningPublicKey, Clock::time_point now,
                                    std::int64_t lifetimeSeconds = defaultLifetimeSeconds);
    void validate(Clock::time_point now) const;
    std::string pairingURL(Clock::time_point now) const;
    void verifyAdvertisement(const QRPairingAdvertisement& advertisement,
                             Clock::time_point now) const;
    // `now` is the moment the advertisement was accepted, so that an invitation
    // that expired during code entry still verifies after pairing.
    void verifyReceiverBinding(const DeviceID& receiverID, ByteView receiverSigningPublicKey,
                               const QRPairingAdvertisement& advertisement,
                               Clock::time_point now) const;

    // Receiver half.
    static QRPairingInvitation fromPairingURL(std::string_view pairingURL, Clock::time_point now);
    QRPairingAdvertisement makeAdvertisement(const DeviceID& receiverID,
                                             ByteView receiverSigningPublicKey,
                                             Clock::time_point now) const;
    void verifyHostSigningKey(ByteView hostSigningPublicKey) const;

    // The text whose HMAC is the receiver binding (both halves).
    Bytes receiverBinding(const DeviceID& receiverID, ByteView receiverSigningPublicKey) const;

    std::chrono::sys_seconds expiresAt() const {
        return std::chrono::sys_seconds(std::chrono::seconds(expiresAtSeconds));
    }

    bool operator==(const QRPairingInvitation&) const = default;

private:
    Bytes advertisementText(ByteView binding) const;
};

QUORVEL_JSON_DECLARE(QRPairingInvitation);

}  // namespace quorvel
