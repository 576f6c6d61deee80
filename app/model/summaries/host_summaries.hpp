#pragma once

#include <string>
#include <vector>

#include "app/model/host_published_state.hpp"

namespace quorvel {

// Lists and counts that the interface shows but the model does not store,
// derived afresh from the published state on every call. Pure; main actor.

// Sessions whose active roles hold display or audio.
int mediaSessionCount(const HostPublishedState& state);
// Sessions whose active roles are exactly the calibration-sensor role.
int calibrationSensorSessionCount(const HostPublishedState& state);
// Sessions whose active roles are exactly the input-controller role.
int inputControllerSessionCount(const HostPublishedState& state);

// The name of a connected display, else of a device session, else "수신 기기".
std::string deviceDisplayName(const HostPublishedState& state, const DeviceID& device);

// Sessions with active audio and no active display, in their published order.
std::vector<ConnectedDeviceSessionSummary> audioOnlyDeviceSessionSummaries(
    const HostPublishedState& state);

// One node per session that asked for display or audio (requested, not active
// roles), ordered by the layout order of its display (nodes without one last),
// then by name as a file browser orders names.
std::vector<ControlCenterNodeSummary> controlCenterNodes(const HostPublishedState& state);

// The trusted receivers whose automatic reconnection is paused, in the order
// of the trusted devices; none while automatic reconnection is off.
std::vector<TrustedPeerRecord> automaticConnectionPausedDevices(const HostPublishedState& state);

// One line for a left/right arrangement: "NAME 기기 내 좌·우" for one device
// playing both sides, "LEFT = 왼쪽 · RIGHT = 오른쪽" (and how many devices
// between them wait for the spatial calibration) for a pair, otherwise
// "스피커 배치 미확인".
std::string speakerIdentificationSummaryText(const HostPublishedState& state,
                                             const SpeakerIdentificationPlan& plan);

// Whether any connected display extends the desktop.
bool hasExtendedDisplay(const HostPublishedState& state);

// How many receivers the host supports now: three or more media sessions are
// beyond the supported range whatever the beta switch says.
std::string receiverLimitSummary(const HostPublishedState& state);

// The room-correction line: the corrections in force while no new proposal
// waits, otherwise where the review stands.
std::string roomCorrectionStatusText(const HostPublishedState& state);

}  // namespace quorvel
