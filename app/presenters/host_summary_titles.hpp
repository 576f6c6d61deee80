#pragma once

#include <string_view>

#include "app/model/connection/role_set_title.hpp"
#include "app/model/host_published_state.hpp"
#include "core/protocol/device_session_connection_state.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "core/protocol/device_session_roles.hpp"

namespace quorvel {

// The Korean titles and texts the views show for the model's values and rows.
// Pure; any thread.

std::string_view title(DisplayPresentationMode mode);
std::string_view title(StreamQualityProfile profile);
// What the profile means for a new display's stream.
std::string_view detail(StreamQualityProfile profile);

// The host's own names for the shared session presets (hostTitle comes with
// the model, whose status texts use it).
std::string_view hostDetail(DeviceSessionPreset preset);

// A session row names its roles by the exact set (3, 1, 2, 4, 8; anything
// else "역할 확인 중") and its phase with the row's words for an end.
std::string_view activeRolesTitle(const ConnectedDeviceSessionSummary& row);
std::string_view phaseTitle(const ConnectedDeviceSessionSummary& row);

// A control-center node names its roles by containment (exactly the sensor
// set first, then display, then audio) and its phase with the control
// center's words for an end.
std::string_view controlCenterActiveRolesTitle(DeviceSessionRoles activeRoles);
std::string_view controlCenterSessionPhaseTitle(DeviceSessionConnectionPhase phase);
std::string_view activeRolesTitle(const ControlCenterNodeSummary& node);
std::string_view sessionPhaseTitle(const ControlCenterNodeSummary& node);

// Whether the recovery actions can run: the host runs, Accessibility is
// trusted, and some display extends the desktop; re-issuing input grants
// also needs an input switch on.
bool canReissueRemoteInputGrants(const HostPublishedState& state);
bool canRecallSecondaryDisplayWindows(const HostPublishedState& state);

}  // namespace quorvel
