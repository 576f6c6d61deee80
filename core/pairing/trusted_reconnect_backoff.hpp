#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/support/enum_names.hpp"

namespace quorvel {

// Delays before automatic reconnection attempts of a trusted receiver.
namespace TrustedReconnectBackoff {

inline constexpr std::array<std::int64_t, 7> delaysMilliseconds = {500,   1'000,  2'000, 4'000,
                                                                   8'000, 15'000, 30'000};

// Attempt numbers below 1 count as 1, above 7 as 7.
constexpr std::int64_t delay(std::int64_t attempt) {
    std::int64_t clamped = std::clamp<std::int64_t>(attempt, 1, delaysMilliseconds.size());
    return delaysMilliseconds[static_cast<std::size_t>(clamped - 1)];
}

}  // namespace TrustedReconnectBackoff

// How a connection to a trusted receiver ended.
enum class TrustedReconnectTerminationCause {
    authenticatedPeerRequest,
    unexpectedTransportFailure
};

QUORVEL_ENUM_NAMES(TrustedReconnectTerminationCause, "authenticatedPeerRequest",
                   "unexpectedTransportFailure");

namespace TrustedReconnectTerminationPolicy {

// A peer that asked, over the authenticated channel, to end the connection is
// not reconnected automatically; one that was lost is.
constexpr bool suppressesAutomaticReconnect(TrustedReconnectTerminationCause cause) {
    return cause == TrustedReconnectTerminationCause::authenticatedPeerRequest;
}

}  // namespace TrustedReconnectTerminationPolicy

}  // namespace quorvel
