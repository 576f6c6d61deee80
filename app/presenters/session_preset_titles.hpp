#pragma once

#include <array>
#include <string_view>

#include "core/protocol/device_session_connection_state.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "core/protocol/device_session_roles.hpp"

namespace quorvel {

// The Korean titles and symbol names under which the shell shows session
// presets, roles and phases. Pure; any thread.
namespace SessionPresetTitles {

// The purposes the control panel offers for the next connection, in order.
inline constexpr std::array quickPresets = {DeviceSessionPreset::displayOnly,
                                            DeviceSessionPreset::audioOnly,
                                            DeviceSessionPreset::displayAndAudio};

// The modes a connected device may be switched between, in the order of its
// mode menu.
inline constexpr std::array modeMenuPresets = {DeviceSessionPreset::displayOnly,
                                               DeviceSessionPreset::audioOnly,
                                               DeviceSessionPreset::displayAndAudio};

// The stored case name read as one of quickPresets; anything else (a sensor or
// controller preset, an unknown string) reads as displayAndAudio.
DeviceSessionPreset selectedQuickPreset(std::string_view storedRawValue);
bool isQuickPreset(DeviceSessionPreset preset);

// The panel's short title and symbol of a preset.
std::string_view quickTitle(DeviceSessionPreset preset);
std::string_view presetSymbol(DeviceSessionPreset preset);

}  // namespace SessionPresetTitles

}  // namespace quorvel
