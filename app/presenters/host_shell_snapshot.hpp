#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/protocol/device_session_connection_state.hpp"
#include "core/protocol/device_session_roles.hpp"
#include "core/readiness/connection_readiness_diagnostic.hpp"
#include "core/support/device_id.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "transport/discovery/discovered_receiver.hpp"
#include "transport/discovery/discovery_state.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

// One connected device as the control panel lists it: the fields of the
// model's control-center node that the panel reads.
struct PanelDeviceNode {
    DeviceID id;
    std::string name;
    DeviceSessionConnectionPhase sessionPhase = DeviceSessionConnectionPhase::authenticated;
    DeviceSessionRoles activeRoles;
    DeviceSessionRoles readyRoles;

    bool operator==(const PanelDeviceNode&) const = default;
};

// A nearby receiver together with the model's answer to "is its endpoint busy",
// evaluated when the snapshot was taken.
struct PanelReceiver {
    DiscoveredReceiver receiver;
    bool isEndpointBusy = false;

    bool operator==(const PanelReceiver&) const = default;
};

// What the shell's views read of the host model, copied at one instant: the
// input of every presenter. A value; main actor.
struct HostShellSnapshot {
    std::string statusMessage;
    std::string permissionGuidance;
    DiscoveryState discoveryState = DiscoveryState::stopped();
    bool canRefreshNearbyReceivers = false;
    // Connected sessions whose active roles hold display or audio.
    std::int64_t mediaSessionCount = 0;
    std::vector<PanelDeviceNode> controlCenterNodes;
    std::set<DeviceID> sessionModeChangeReceiverIDs;
    std::vector<USBMuxDevice> usbDevices;
    ConnectionPolicy connectionPolicy = ConnectionPolicy::automatic;
    std::vector<PanelReceiver> discoveredReceivers;
    bool isEmergencyRecoveryRunning = false;
    bool isShowingPermissionSetup = false;
    ConnectionReadinessReport readiness;
    // The pairing in progress waits for the code shown on the receiver.
    bool isShowingCodeEntry = false;
    std::string pairingCode;

    bool operator==(const HostShellSnapshot&) const = default;
};

// The published state of the launch-at-login controller.
struct LaunchAtLoginSnapshot {
    bool isRegistered = false;
    bool requiresApproval = false;
    bool isUpdating = false;
    std::string statusText;

    bool operator==(const LaunchAtLoginSnapshot&) const = default;
};

}  // namespace quorvel
