/*
 * Holds the exact strings under which the host's values are looked up in user defaults. Those that
 * a HostSettingTable row names are read and written through HostSettings by that row's rules; the
 * others have no row and are not touched by it. A changed string finds nothing stored, so a
 * setting would silently fall back to its default.
 */
#pragma once

#include <string_view>

namespace quorvel::host_settings_keys {

// The user-defaults keys of the host. The names are stored on users' machines:
// never rename one.
inline constexpr std::string_view deviceID = "Quorvel.Host.DeviceID";
inline constexpr std::string_view connectionPolicy = "Quorvel.Host.ConnectionPolicy";
// The ".v1" ending is part of the key and must stay with it.
inline constexpr std::string_view automaticReconnectEnabled =
    "Quorvel.Host.AutomaticReconnectEnabled.v1";
inline constexpr std::string_view automaticReconnectWindow =
    "Quorvel.Host.AutomaticReconnectWindow.v1";
inline constexpr std::string_view activeConnectionTimeout =
    "Quorvel.Host.ActiveConnectionTimeout.v1";
// A stored input-controller preset is replaced under this key by displayOnly at launch.
inline constexpr std::string_view newDeviceSessionPreset = "Quorvel.Host.NewDeviceSessionPreset.v1";
inline constexpr std::string_view multiReceiverBetaEnabled =
    "Quorvel.Host.MultiReceiverBetaEnabled.v1";
// HostSettings only reads this key, as its row is never stored.
inline constexpr std::string_view includesMacLocalSpeaker =
    "Quorvel.Host.IncludesMacLocalSpeaker.v1";
inline constexpr std::string_view automaticAmbienceAdaptiveEnabled =
    "Quorvel.Host.AutomaticAmbienceAdaptiveEnabled.v1";
inline constexpr std::string_view touchInputEnabled = "Quorvel.Host.TouchInputEnabled";
inline constexpr std::string_view accessoryInputEnabled = "Quorvel.Host.AccessoryInputEnabled";
inline constexpr std::string_view defaultQualityProfile = "Quorvel.Host.DefaultQualityProfile";
inline constexpr std::string_view programAudioVolume = "Quorvel.Host.ProgramAudioVolume";
// Its row has no load rule: each launch assigns the default and writes it here over the earlier
// value.
inline constexpr std::string_view programAudioAutoSkinMode =
    "Quorvel.Host.ProgramAudioAutoSkinMode.v1";
inline constexpr std::string_view headPointerFocusEnabled = "Quorvel.Host.HeadPointerFocusEnabled";
// From here on the keys have no row in HostSettingTable.
inline constexpr std::string_view automaticReconnectPreferencePrompted =
    "Quorvel.Host.AutomaticReconnectPreferencePrompted.v1";
inline constexpr std::string_view trustedUSBBindings = "Quorvel.Host.TrustedUSBBindings.v1";
inline constexpr std::string_view screenCapturePrompted =
    "Quorvel.Host.Permission.ScreenCapturePrompted.v1";
inline constexpr std::string_view accessibilityPrompted =
    "Quorvel.Host.Permission.AccessibilityPrompted.v1";
inline constexpr std::string_view confirmedSpeakerIdentificationPlan =
    "Quorvel.Host.ConfirmedSpeakerIdentificationPlan.v1";
inline constexpr std::string_view menuBarQuickPreset = "Quorvel.Host.MenuBarQuickPreset";

}  // namespace quorvel::host_settings_keys
