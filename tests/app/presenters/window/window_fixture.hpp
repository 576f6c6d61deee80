/*
 * Builds small model values for the presenter tests from a number or a name. The same number gives
 * the same device identity in each helper that takes one, so a test can link a trust record, a
 * session and a display.
 */
#pragma once

#include <string>

#include "app/model/host_window_snapshot.hpp"
#include "core/support/uuid.hpp"

namespace quorvel::testing {

// The number fills the last twelve digits, so 7 ends the text in 000000000007. It must not be
// negative: the parse result is dereferenced, and a minus sign is no hex digit.
inline DeviceID deviceID(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return DeviceID{*Uuid::parse(text)};
}

inline DiscoveredReceiver receiver(std::string name, LinkKind link = LinkKind::wifi,
                                   std::optional<std::string> interfaceName = "en0") {
    DiscoveredReceiver out;
    // Copies the name, because the next line moves from it.
    out.endpoint = ServiceEndpoint{name, "_quorvel._tcp", "local.", std::nullopt};
    out.displayName = std::move(name);
    out.linkKind = link;
    out.interfaceName = std::move(interfaceName);
    return out;
}

inline TrustedPeerRecord trustRecord(int n, std::string name) {
    TrustedPeerRecord out;
    out.deviceID = deviceID(n);
    out.displayName = std::move(name);
    // The key repeats the low byte of n, so 1 and 257 would share a key while their device
    // identities differ.
    out.signingPublicKey = Bytes(32, static_cast<std::uint8_t>(n));
    return out;
}

inline ConnectedDeviceSessionSummary session(int n, std::string name, std::uint8_t roles) {
    return {deviceID(n),
            std::move(name),
            DeviceSessionRoles(roles),
            DeviceSessionRoles(roles),
            DeviceSessionRoles(roles),
            DeviceSessionConnectionPhase::ready};
}

inline ConnectedDisplaySummary display(int n, std::string name) {
    ConnectedDisplaySummary out;
    out.id = deviceID(n);
    out.name = std::move(name);
    return out;
}

inline ControlCenterNodeSummary node(int n, std::string name) {
    ControlCenterNodeSummary out;
    out.id = deviceID(n);
    out.name = std::move(name);
    out.activeRoles = DeviceSessionRoles::display;
    return out;
}

inline HostWindowNearbyReceiver nearby(std::string name, bool busy = false, bool paused = false) {
    return {receiver(std::move(name)), busy, paused};
}

}  // namespace quorvel::testing
