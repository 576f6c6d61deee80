#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/pairing/trusted_peer_record.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// How long after its last verification a trusted receiver may be reconnected
// automatically, without a code. Coded as its case name.
enum class TrustedReconnectWindow { oneHour, oneDay, untilRevoked };

QUORVEL_ENUM_NAMES(TrustedReconnectWindow, "oneHour", "oneDay", "untilRevoked");

// Seconds, or absent for untilRevoked.
std::optional<double> interval(TrustedReconnectWindow window);
// Whether the record's lastVerifiedAt is recent enough at `now` (a future
// lastVerifiedAt counts as outside a limited window; the boundary itself is
// allowed).
[[nodiscard]] bool permitsReconnect(TrustedReconnectWindow window, const TrustedPeerRecord& record,
                                    std::chrono::system_clock::time_point now);

}  // namespace quorvel
