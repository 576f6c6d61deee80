#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/support/enum_names.hpp"
#include "transport/paths/link_kind.hpp"

namespace quorvel {

enum class TransportPurpose { discoveryBootstrap, realtimeDisplayAndAudio };
QUORVEL_ENUM_NAMES(TransportPurpose, "discoveryBootstrap", "realtimeDisplayAndAudio");

// Recent health of one path. Absent, non-finite or negative measurements
// count for nothing.
struct TransportPathHealth {
    std::optional<double> roundTripMilliseconds;
    std::optional<double> jitterMilliseconds;
    std::optional<double> packetLossPercent;
    int recentFailureCount = 0;
    bool isConstrained = false;
    bool isExpensive = false;

    // Stores a negative failure count as 0.
    static TransportPathHealth make(std::optional<double> roundTripMilliseconds,
                                    std::optional<double> jitterMilliseconds,
                                    std::optional<double> packetLossPercent, int recentFailureCount,
                                    bool isConstrained, bool isExpensive);

    bool operator==(const TransportPathHealth&) const = default;
};

struct TransportRouteCandidate {
    std::string identifier;
    LinkKind linkKind = LinkKind::other;
    TransportPathHealth health;
    bool isAvailable = false;

    bool operator==(const TransportRouteCandidate&) const = default;
};

// Orders the routes by which one peer could be reached, best first. Pure;
// any thread.
struct TransportRouteSelector {
    static double score(const TransportRouteCandidate& candidate);
    static std::vector<TransportRouteCandidate> orderedCandidates(
        const std::vector<TransportRouteCandidate>& candidates, TransportPurpose purpose);
};

}  // namespace quorvel
