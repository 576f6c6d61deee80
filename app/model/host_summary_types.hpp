#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/display/display_appearance_configuration.hpp"
#include "core/display/display_layout.hpp"
#include "core/display/display_mode.hpp"
#include "core/protocol/device_session_connection_state.hpp"
#include "core/protocol/device_session_roles.hpp"
#include "core/protocol/receiver_hardware_profile.hpp"
#include "core/protocol/speaker_identification_display_placement_policy.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

// How a receiver display shows the host: as one more screen, or as a copy of
// the main screen.
enum class DisplayPresentationMode { extended, mirrored };
QUORVEL_ENUM_NAMES(DisplayPresentationMode, "extended", "mirrored");

// The quality profile of a receiver display's stream.
enum class StreamQualityProfile { automatic, lowLatency, balanced, quality };
QUORVEL_ENUM_NAMES(StreamQualityProfile, "automatic", "lowLatency", "balanced", "quality");

// The published row of one receiver display.
struct ConnectedDisplaySummary {
    DeviceID id;
    std::string name;
    DisplayMode mode;
    StreamQualityProfile qualityProfile = StreamQualityProfile::automatic;
    DisplayPresentationMode presentationMode = DisplayPresentationMode::extended;
    std::int64_t layoutOrder = 0;
    // What the row says about its stream ("연결 중", the first-frame check,
    // the adaptation line).
    std::string status{};
    DisplayEdge edge = DisplayEdge::right;
    std::int64_t offsetX = 0;
    std::int64_t offsetY = 0;
    DisplayAppearanceConfiguration appearance{};
    // The display this one is placed against: another receiver's, or the host.
    std::optional<DeviceID> anchorID{};
    // The origin a camera calibration fixed; when present it replaces the
    // edge and offset placement.
    std::optional<DisplayPoint> calibratedOrigin{};
    // How the placement came about; a speaker arrangement leaves a
    // protected one alone.
    SpeakerDisplayPlacementProtection placementProtection =
        SpeakerDisplayPlacementProtection::automatic;
    // The receiver's video limits as it described them.
    ReceiverHardwareNegotiationSummary hardwareNegotiation{};

    bool operator==(const ConnectedDisplaySummary&) const = default;
};

// One row per connected device session.
struct ConnectedDeviceSessionSummary {
    DeviceID id;
    std::string name;
    DeviceSessionRoles requestedRoles;
    DeviceSessionRoles activeRoles;
    DeviceSessionRoles readyRoles;
    DeviceSessionConnectionPhase phase = DeviceSessionConnectionPhase::authenticated;

    bool operator==(const ConnectedDeviceSessionSummary&) const = default;
};

// One node of the control center.
struct ControlCenterNodeSummary {
    DeviceID id;
    std::string name;
    DeviceSessionConnectionPhase sessionPhase = DeviceSessionConnectionPhase::authenticated;
    DeviceSessionRoles activeRoles;
    DeviceSessionRoles readyRoles;
    std::optional<DisplayPresentationMode> presentationMode;
    std::optional<SurroundChannelRole> channelRole;

    bool operator==(const ControlCenterNodeSummary&) const = default;
};

}  // namespace quorvel
