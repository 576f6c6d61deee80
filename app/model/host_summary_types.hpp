#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/display/display_mode.hpp"
#include "core/protocol/device_session_connection_state.hpp"
#include "core/protocol/device_session_roles.hpp"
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

// Whether the program-audio skin may switch by itself. Every launch resets it
// to recommendOnly.
enum class AutoMaterialSkinMode { recommendOnly, automaticWithUserConsent };
QUORVEL_ENUM_NAMES(AutoMaterialSkinMode, "recommendOnly", "automaticWithUserConsent");

// The published row of one receiver display: the fields the model core reads.
// The display orchestration adds the rest of the row (edge, offsets, status
// text, appearance, calibration) when it is built.
struct ConnectedDisplaySummary {
    DeviceID id;
    std::string name;
    DisplayMode mode;
    StreamQualityProfile qualityProfile = StreamQualityProfile::automatic;
    DisplayPresentationMode presentationMode = DisplayPresentationMode::extended;
    std::int64_t layoutOrder = 0;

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
