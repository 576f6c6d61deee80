/*
 * Turns an invitation into what its sheet shows: a countdown text from the expiry time and a
 * module matrix from the payload bytes.
 */
#include "app/presenters/window/qr_invitation_sheet_presenter.hpp"

#include <cstdio>
#include <span>

namespace quorvel {

std::string invitationCountdown(std::chrono::system_clock::time_point expiresAt,
                                std::chrono::system_clock::time_point now) {
    using std::chrono::seconds;
    // Fractions of a second are dropped: 59.9 s left prints 0:59, and an expiry at or before now
    // prints 0:00.
    const auto left = expiresAt > now ? std::chrono::floor<seconds>(expiresAt - now) : seconds(0);
    const long long total = left.count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

std::optional<QRCodeMatrix> invitationCode(std::string_view payload) {
    return encodeQRCode(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

}  // namespace quorvel
