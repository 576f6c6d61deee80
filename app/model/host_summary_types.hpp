#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/display/display_mode.hpp"
#include "core/protocol/device_session_connection_state.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "core/protocol/device_session_roles.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

// How a receiver display shows the host: as one more screen, or as a copy of
// the main screen.
enum class DisplayPresentationMode { extended, mirrored };
QUORVEL_ENUM_NAMES(DisplayPresentationMode, "extended", "mirrored");
std::string_view title(DisplayPresentationMode mode);

// The quality profile of a receiver display's stream.
enum class StreamQualityProfile { automatic, lowLatency, balanced, quality };
QUORVEL_ENUM_NAMES(StreamQualityProfile, "automatic", "lowLatency", "balanced", "quality");
std::string_view title(StreamQualityProfile profile);

// Whether the program-audio skin may switch by itself. Every launch resets it
// to recommendOnly.
enum class AutoMaterialSkinMode { recommendOnly, automaticWithUserConsent };
QUORVEL_ENUM_NAMES(AutoMaterialSkinMode, "recommendOnly", "automaticWithUserConsent");

// The host's own names for the shared session presets.
std::string_view hostTitle(DeviceSessionPreset preset);
std::string_view hostDetail(DeviceSessionPreset preset);

// A control-center node's roles, judged by containment (exactly the sensor set
// first, then display, then audio), and its session phase.
std::string_view controlCenterActiveRolesTitle(DeviceSessionRoles activeRoles);
std::string_view controlCenterSessionPhaseTitle(DeviceSessionConnectionPhase phase);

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

    std::string_view activeRolesTitle() const;
    std::string_view phaseTitle() const;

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

    std::string_view activeRolesTitle() const;
    std::string_view sessionPhaseTitle() const;

    bool operator==(const ControlCenterNodeSummary&) const = default;
};

}  // namespace quorvel
