#pragma once

#include "app/model/host_summary_types.hpp"
#include "core/pairing/active_connection_timeout.hpp"
#include "core/pairing/trusted_reconnect_window.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "core/skin/auto_material_skin_mode.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

// The published values that mirror a stored setting. Their defaults, stored
// forms, load rules and change handling are the rows of HostSettingTable, the
// one place that names them; a new member needs a row there.
struct HostSettingValues {
    // Every value at its table default.
    HostSettingValues();

    ConnectionPolicy connectionPolicy{};
    bool automaticReconnectEnabled{};
    TrustedReconnectWindow automaticReconnectWindow{};
    ActiveConnectionTimeout activeConnectionTimeout{};
    DeviceSessionPreset newDeviceSessionPreset{};
    bool multiReceiverBetaEnabled{};
    bool includesMacLocalSpeaker{};
    bool automaticAmbienceAdaptiveEnabled{};
    bool touchInputEnabled{};
    bool accessoryInputEnabled{};
    StreamQualityProfile defaultQualityProfile{};
    // The group volume, 0...1.
    double programAudioVolume{};
    AutoMaterialSkinMode programAudioAutoSkinMode{};
    bool headPointerFocusEnabled{};

    bool operator==(const HostSettingValues&) const = default;
};

}  // namespace quorvel
