#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// Where a receiver's clock node stands. A stored node is never `stale`: that
// phase is only reported by the diagnostics, for an estimate grown old.
enum class ClockSynchronizationPhase { probing, estimating, synchronized, stale, failed };

QUORVEL_ENUM_NAMES(ClockSynchronizationPhase, "probing", "estimating", "synchronized", "stale",
                   "failed");

// Why a session was begun, restarted, refreshed or adopted; recorded and
// reported, never branched on.
enum class ClockSynchronizationTrigger {
    initialConnection,
    periodicRefresh,
    networkPathChanged,
    audioRouteChanged,
    foregroundTransition,
    backgroundTransition,
    wakeFromSleep,
    rejoining,
    manualRetry,
};

QUORVEL_ENUM_NAMES(ClockSynchronizationTrigger, "initialConnection", "periodicRefresh",
                   "networkPathChanged", "audioRouteChanged", "foregroundTransition",
                   "backgroundTransition", "wakeFromSleep", "rejoining", "manualRetry");

}  // namespace quorvel
