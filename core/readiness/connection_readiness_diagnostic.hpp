/*
 * Holds the values that carry a readiness diagnosis from input to display. The host's state goes
 * into a snapshot, evaluate() maps it to a report, and the report's own methods sum up its checks.
 * They are plain comparable values that refer to no outside state, so a caller can keep an old
 * report and compare it with a new one.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/support/enum_names.hpp"

namespace quorvel {

// What is known about the local-network permission.
enum class LocalNetworkReadiness { unknown, allowed, denied };
// The names are tied to the enumerators by position alone, so both lists must change together; the
// same holds for the other name lists below.
QUORVEL_ENUM_NAMES(LocalNetworkReadiness, "unknown", "allowed", "denied");

// The kind of session being prepared; only `display` runs the display checks.
enum class ConnectionReadinessTarget { display, audioOnly, calibrationSensor };
QUORVEL_ENUM_NAMES(ConnectionReadinessTarget, "display", "audioOnly", "calibrationSensor");

// The defaults describe a host with nothing granted: evaluating a default snapshot gives blocked
// display checks. Setting the fields directly bypasses the clamping in make().
struct ConnectionReadinessSnapshot {
    ConnectionReadinessTarget target = ConnectionReadinessTarget::display;
    bool virtualDisplayAvailable = false;
    bool screenCaptureAuthorized = false;
    bool accessibilityAuthorized = false;
    // While false, accessibilityAuthorized is not looked at.
    bool remoteInputRequested = false;
    LocalNetworkReadiness localNetwork = LocalNetworkReadiness::unknown;
    // The connection policy, separate from the permission state in localNetwork, which matters
    // only while this is true.
    bool networkDiscoveryAllowed = false;
    bool usbConnectionsAllowed = false;
    std::int64_t discoveredNetworkDeviceCount = 0;
    std::int64_t discoveredUSBDeviceCount = 0;
    std::int64_t trustedDeviceCount = 0;
    std::int64_t connectedDeviceCount = 0;

    // Counts below zero are stored as zero.
    static ConnectionReadinessSnapshot make(
        ConnectionReadinessTarget target, bool virtualDisplayAvailable,
        bool screenCaptureAuthorized, bool accessibilityAuthorized, bool remoteInputRequested,
        LocalNetworkReadiness localNetwork, bool networkDiscoveryAllowed,
        bool usbConnectionsAllowed, std::int64_t discoveredNetworkDeviceCount,
        std::int64_t discoveredUSBDeviceCount, std::int64_t trustedDeviceCount,
        std::int64_t connectedDeviceCount);

    bool operator==(const ConnectionReadinessSnapshot&) const = default;
};

// Listed in the order evaluate() appends them; a report holds each at most once and leaves out
// those that do not apply.
enum class ConnectionReadinessCheckID {
    virtualDisplayRuntime,
    screenCapturePermission,
    accessibilityPermission,
    localNetworkPermission,
    transportPolicy,
    discovery,
    trustedDevice,
    activeSession,
};
QUORVEL_ENUM_NAMES(ConnectionReadinessCheckID, "virtualDisplayRuntime", "screenCapturePermission",
                   "accessibilityPermission", "localNetworkPermission", "transportPolicy",
                   "discovery", "trustedDevice", "activeSession");

// Ordered by severity: passed < information < attention < blocked.
enum class ConnectionReadinessLevel : int {
    passed = 0,
    information = 1,
    // May supply the primary recovery action but leaves the report ready.
    attention = 2,
    // The only level that makes isReady() false.
    blocked = 3
};
QUORVEL_ENUM_RAW_VALUES(ConnectionReadinessLevel, ConnectionReadinessLevel::passed,
                        ConnectionReadinessLevel::information, ConnectionReadinessLevel::attention,
                        ConnectionReadinessLevel::blocked);

enum class ConnectionRecoveryAction {
    // Marks a check with nothing to offer; primaryRecoveryAction() moves on to the next check when
    // it meets this.
    none,
    repairVirtualDisplayRuntime,
    openScreenCaptureSettings,
    openAccessibilitySettings,
    openLocalNetworkSettings,
    enableNetworkDiscovery,
    enableUSBConnections,
    refreshDiscovery,
    connectDiscoveredDevice,
    pairOrResumeTrustedDevice,
};
QUORVEL_ENUM_NAMES(ConnectionRecoveryAction, "none", "repairVirtualDisplayRuntime",
                   "openScreenCaptureSettings", "openAccessibilitySettings",
                   "openLocalNetworkSettings", "enableNetworkDiscovery", "enableUSBConnections",
                   "refreshDiscovery", "connectDiscoveredDevice", "pairOrResumeTrustedDevice");

// The action is independent of the level: a discovered device is mere information yet carries
// connectDiscoveredDevice.
struct ConnectionReadinessCheck {
    ConnectionReadinessCheckID id;
    ConnectionReadinessLevel level;
    std::string title;
    std::string detail;
    ConnectionRecoveryAction recoveryAction;

    bool operator==(const ConnectionReadinessCheck&) const = default;
};

struct ConnectionReadinessReport {
    // Order matters, since the earliest check with a pending action wins.
    std::vector<ConnectionReadinessCheck> checks;

    // No check is blocked (an empty report is ready).
    bool isReady() const;
    // The action of the first check needing attention or blocked that has one.
    ConnectionRecoveryAction primaryRecoveryAction() const;

    // Compares the checks in sequence, texts included, so the same checks in another order make a
    // different report.
    bool operator==(const ConnectionReadinessReport&) const = default;
};

// The readiness sheet's checks for a snapshot of the host's state. Pure.
namespace ConnectionReadinessDiagnostic {
ConnectionReadinessReport evaluate(const ConnectionReadinessSnapshot& snapshot);
}

}  // namespace quorvel
