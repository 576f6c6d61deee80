#pragma once

#include <array>
#include <optional>

#include "core/protocol/device_session_roles.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// The named session kinds the user chooses from. Persisted as the case name.
enum class DeviceSessionPreset {
    displayAndAudio,
    displayOnly,
    audioOnly,
    calibrationSensor,
    inputController
};
QUORVEL_ENUM_NAMES(DeviceSessionPreset, "displayAndAudio", "displayOnly", "audioOnly",
                   "calibrationSensor", "inputController");

// The roles a session of this preset asks for.
constexpr DeviceSessionRoles roles(DeviceSessionPreset preset) {
    switch (preset) {
        case DeviceSessionPreset::displayAndAudio:
            return DeviceSessionRoles::displayAndAudio;
        case DeviceSessionPreset::displayOnly:
            return DeviceSessionRoles::display;
        case DeviceSessionPreset::audioOnly:
            return DeviceSessionRoles::audio;
        case DeviceSessionPreset::calibrationSensor:
            return DeviceSessionRoles::calibrationSensor;
        case DeviceSessionPreset::inputController:
            return DeviceSessionRoles::inputController;
    }
    return DeviceSessionRoles();
}

// Only display/audio sets name a preset; a sensor or controller set gives
// none although presets with those roles exist.
constexpr std::optional<DeviceSessionPreset> presetForRoles(DeviceSessionRoles roles) {
    switch (roles.rawValue) {
        case 1:
            return DeviceSessionPreset::displayOnly;
        case 2:
            return DeviceSessionPreset::audioOnly;
        case 3:
            return DeviceSessionPreset::displayAndAudio;
        default:
            return std::nullopt;
    }
}

// Input-controller sessions are never admitted, so connecting with that
// preset falls back to a display session.
constexpr DeviceSessionPreset connectablePreset(DeviceSessionPreset preset) {
    return preset == DeviceSessionPreset::inputController ? DeviceSessionPreset::displayOnly
                                                          : preset;
}

namespace DeviceSessionPresets {
// Offered when connecting a receiver.
inline constexpr std::array connectionChoices = {
    DeviceSessionPreset::displayAndAudio, DeviceSessionPreset::displayOnly,
    DeviceSessionPreset::audioOnly, DeviceSessionPreset::calibrationSensor};
// Between which a connected device may be switched.
inline constexpr std::array primaryChoices = {DeviceSessionPreset::displayAndAudio,
                                              DeviceSessionPreset::displayOnly,
                                              DeviceSessionPreset::audioOnly};
inline constexpr auto allPresets = allCases<DeviceSessionPreset>();
}  // namespace DeviceSessionPresets

}  // namespace quorvel
