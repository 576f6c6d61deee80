#pragma once

#include <set>
#include <vector>

#include "app/model/head_pointer/head_pointer_screen_choice.hpp"
#include "app/model/host_summary_types.hpp"
#include "core/pairing/trusted_peer_record.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// What the home, displays and head-pointer sections and the control center
// read of the model besides its published state, at one instant: the paused
// receivers, the audio-only sessions, the recovery flags, the head-pointer
// screens and which of them can be registered now, and the receivers whose
// speaker role can be added or prepared again. A value; main actor.
struct HostDeviceControlsSnapshot {
    // Compiled once, in host_device_controls_snapshot.cpp.
    HostDeviceControlsSnapshot();
    HostDeviceControlsSnapshot(const HostDeviceControlsSnapshot&);
    HostDeviceControlsSnapshot(HostDeviceControlsSnapshot&&) noexcept;
    HostDeviceControlsSnapshot& operator=(const HostDeviceControlsSnapshot&);
    HostDeviceControlsSnapshot& operator=(HostDeviceControlsSnapshot&&) noexcept;
    ~HostDeviceControlsSnapshot();

    std::vector<TrustedPeerRecord> automaticConnectionPausedDevices;
    std::vector<ConnectedDeviceSessionSummary> audioOnlyDeviceSessionSummaries;
    bool canReissueRemoteInputGrants = false;
    bool canRecallSecondaryDisplayWindows = false;
    std::vector<HeadPointerScreenChoice> headPointerScreenChoices;
    bool isHeadphoneMotionPermissionBlocked = false;
    // The computer has a source of head motion at all.
    bool hasHeadTracker = true;
    // The screens of headPointerScreenChoices a card may register now.
    std::set<DeviceID> headPointerRegistrableScreenIDs;
    // The connected displays whose speaker role can be added, or whose
    // speaker channel can be prepared again, now.
    std::set<DeviceID> speakerRoleUpgradeAvailableIDs;
    std::set<DeviceID> speakerRolePreparationRetryAvailableIDs;

    bool operator==(const HostDeviceControlsSnapshot&) const;
};

}  // namespace quorvel
