#pragma once

#include <chrono>

#include "core/pairing/qr_pairing_advertisement.hpp"
#include "core/pairing/qr_pairing_invitation.hpp"

namespace quorvel {

// What the host expects of a pairing that a scanned QR invitation started: the
// invitation as it was offered, the receiver's verified answer and when it was
// verified. Admission checks the paired receiver's identity against it at that
// moment, so an invitation that ran out during code entry still binds. A value.
struct QRPairingExpectation {
    QRPairingInvitation invitation;
    QRPairingAdvertisement advertisement;
    std::chrono::system_clock::time_point validatedAt;

    bool operator==(const QRPairingExpectation&) const = default;
};

}  // namespace quorvel
