#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// Whether a QR invitation can be made now, or the first reason it cannot; the
// main window words each case.
enum class HostQRQuickConnectionAvailability {
    ready,
    hostStopped,
    networkDisabled,
    pairingInProgress,
    stableReceiverLimitReached,
    betaReceiverLimitReached,
    calibrationSensorLimitReached,
    inputControllerLimitReached,
    identityUnavailable,
};

QUORVEL_ENUM_NAMES(HostQRQuickConnectionAvailability, "ready", "hostStopped", "networkDisabled",
                   "pairingInProgress", "stableReceiverLimitReached", "betaReceiverLimitReached",
                   "calibrationSensorLimitReached", "inputControllerLimitReached",
                   "identityUnavailable");

}  // namespace quorvel
