#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/model/host_device_controls_snapshot.hpp"
#include "app/model/host_published_state.hpp"
#include "app/model/host_summary_types.hpp"
#include "app/model/host_window_audio_snapshot.hpp"
#include "core/readiness/connection_readiness_diagnostic.hpp"
#include "core/readiness/host_permission_setup_planner.hpp"

namespace quorvel {

// A nearby receiver with the model's two answers about it at the instant of
// the snapshot: whether its endpoint is already in use (an attempt or a
// connection), and whether it is a trusted receiver whose automatic
// connection the user paused.
struct HostWindowNearbyReceiver {
    DiscoveredReceiver receiver;
    bool isEndpointBusy = false;
    bool isAutomaticReconnectSuppressed = false;

    bool operator==(const HostWindowNearbyReceiver&) const = default;
};

// Everything the main window reads of the host, copied at one instant: the
// published state and the values the model computes from it and from its
// components (readiness, the control-center rows, the refresh and pairing
// flags, the counts and summaries, each nearby receiver's flags, the display
// runtime's check). The model builds one per render; the window's presenters
// read nothing else. A value; main actor.
struct HostWindowSnapshot {
    // Compiled once, in host_window_snapshot.cpp.
    HostWindowSnapshot();
    HostWindowSnapshot(const HostWindowSnapshot&);
    HostWindowSnapshot(HostWindowSnapshot&&) noexcept;
    HostWindowSnapshot& operator=(const HostWindowSnapshot&);
    HostWindowSnapshot& operator=(HostWindowSnapshot&&) noexcept;
    ~HostWindowSnapshot();

    HostPublishedState state;
    ConnectionReadinessReport readiness;
    HostPermissionSetupStep permissionSetupStep = HostPermissionSetupStep::complete;
    std::vector<ControlCenterNodeSummary> controlCenterNodes;
    bool isConnectionSetupComplete = false;
    bool canRefreshNearbyReceivers = false;
    int mediaSessionCount = 0;
    std::string receiverLimitSummary;
    // In the order of state.discoveredReceivers.
    std::vector<HostWindowNearbyReceiver> nearbyReceivers;
    // A pairing session exists (the code entry reads only that).
    bool hasActivePairing = false;
    std::int32_t runtimeCompatibilityCode = 0;
    std::string runtimeCompatibilityMessage;
    std::string roomCorrectionStatusText;
    HostDeviceControlsSnapshot deviceControls;
    // The sound workspace and the calibration panel.
    HostWindowAudioSnapshot audio;
};

}  // namespace quorvel
