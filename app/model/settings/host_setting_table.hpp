#pragma once

#include <tuple>

#include "app/model/settings/host_setting.hpp"
#include "app/model/settings/host_settings.hpp"
#include "app/model/settings/host_settings_keys.hpp"

namespace quorvel {

// Every setting the host keeps under its own key and that the model mirrors
// in its published state: key, published member, default, load rule, when the
// key is written, and what a change does beyond storing. Keys and stored forms
// live on users' machines: never rename a key or change a stored form.
struct HostSettingTable {
    using Values = HostSettingValues;

    static constexpr HostSetting<bool> automaticReconnectEnabled{
        .key = host_settings_keys::automaticReconnectEnabled,
        .member = &Values::automaticReconnectEnabled,
        .defaultValue = true,
        .load = setting_load::boolean,
        .store = SettingStore::onChange,
        .didChange = &HostSettings::automaticReconnectEnabledDidChange,
    };
    static constexpr HostSetting<TrustedReconnectWindow> automaticReconnectWindow{
        .key = host_settings_keys::automaticReconnectWindow,
        .member = &Values::automaticReconnectWindow,
        .defaultValue = TrustedReconnectWindow::untilRevoked,
        .load = setting_load::caseName<TrustedReconnectWindow>,
        .store = SettingStore::onChange,
        .didChange = &HostSettings::automaticReconnectWindowDidChange,
    };
    static constexpr HostSetting<ActiveConnectionTimeout> activeConnectionTimeout{
        .key = host_settings_keys::activeConnectionTimeout,
        .member = &Values::activeConnectionTimeout,
        .defaultValue = ActiveConnectionTimeout::disabled,
        .load = setting_load::caseName<ActiveConnectionTimeout>,
        .store = SettingStore::onChange,
        .didChange = &HostSettings::activeConnectionTimeoutDidChange,
    };
    static constexpr HostSetting<ConnectionPolicy> connectionPolicy{
        .key = host_settings_keys::connectionPolicy,
        .member = &Values::connectionPolicy,
        .defaultValue = ConnectionPolicy::automatic,
        .load = setting_load::caseName<ConnectionPolicy>,
        .store = SettingStore::onChange,
        .didChange = &HostSettings::connectionPolicyDidChange,
    };
    // The input-controller preset is no longer offered: choosing it, or
    // finding it stored, leaves displayOnly.
    static constexpr HostSetting<DeviceSessionPreset> newDeviceSessionPreset{
        .key = host_settings_keys::newDeviceSessionPreset,
        .member = &Values::newDeviceSessionPreset,
        .defaultValue = DeviceSessionPreset::displayAndAudio,
        .load = setting_load::caseName<DeviceSessionPreset>,
        .store = SettingStore::onChange,
        .refuse = &HostSettings::refuseInputControllerPreset,
    };
    // Stays on while three or more media sessions run; a stored true shows
    // the beta text at every launch.
    static constexpr HostSetting<bool> multiReceiverBetaEnabled{
        .key = host_settings_keys::multiReceiverBetaEnabled,
        .member = &Values::multiReceiverBetaEnabled,
        .defaultValue = false,
        .load = setting_load::boolean,
        .store = SettingStore::onChange,
        .refuse = &HostSettings::refuseBetaOffWithThreeMediaSessions,
        .didChange = &HostSettings::multiReceiverBetaDidChange,
    };
    // Written by the computer-speaker switch of the program-audio orchestration.
    static constexpr HostSetting<bool> includesMacLocalSpeaker{
        .key = host_settings_keys::includesMacLocalSpeaker,
        .member = &Values::includesMacLocalSpeaker,
        .defaultValue = false,
        .load = setting_load::boolean,
        .store = SettingStore::never,
    };
    // Written by the ambience switch, which then arms or drops the check.
    static constexpr HostSetting<bool> automaticAmbienceAdaptiveEnabled{
        .key = host_settings_keys::automaticAmbienceAdaptiveEnabled,
        .member = &Values::automaticAmbienceAdaptiveEnabled,
        .defaultValue = false,
        .load = setting_load::boolean,
        .store = SettingStore::onChange,
    };
    static constexpr HostSetting<bool> touchInputEnabled{
        .key = host_settings_keys::touchInputEnabled,
        .member = &Values::touchInputEnabled,
        .defaultValue = true,
        .load = setting_load::boolean,
        .store = SettingStore::onEveryAssignment,
        .didChange = &HostSettings::inputSwitchDidChange,
    };
    static constexpr HostSetting<bool> accessoryInputEnabled{
        .key = host_settings_keys::accessoryInputEnabled,
        .member = &Values::accessoryInputEnabled,
        .defaultValue = false,
        .load = setting_load::boolean,
        .store = SettingStore::onEveryAssignment,
        .didChange = &HostSettings::inputSwitchDidChange,
    };
    // The profile a newly accepted receiver gets.
    static constexpr HostSetting<StreamQualityProfile> defaultQualityProfile{
        .key = host_settings_keys::defaultQualityProfile,
        .member = &Values::defaultQualityProfile,
        .defaultValue = StreamQualityProfile::automatic,
        .load = setting_load::caseName<StreamQualityProfile>,
        .store = SettingStore::onEveryAssignment,
    };
    // A dragged slider publishes and stores only moves of more than the step.
    static constexpr HostSetting<double> programAudioVolume{
        .key = host_settings_keys::programAudioVolume,
        .member = &Values::programAudioVolume,
        .defaultValue = 0.7,
        .load = setting_load::clampedVolume,
        .store = SettingStore::onEveryAssignment,
        .accept = setting_accept::volumeStep,
    };
    // Never carried over from an earlier launch.
    static constexpr HostSetting<AutoMaterialSkinMode> programAudioAutoSkinMode{
        .key = host_settings_keys::programAudioAutoSkinMode,
        .member = &Values::programAudioAutoSkinMode,
        .defaultValue = AutoMaterialSkinMode::recommendOnly,
        .load = nullptr,
        .store = SettingStore::onEveryAssignment,
    };
    // Written by the head-pointer switch of the pointer-focus orchestration.
    static constexpr HostSetting<bool> headPointerFocusEnabled{
        .key = host_settings_keys::headPointerFocusEnabled,
        .member = &Values::headPointerFocusEnabled,
        .defaultValue = false,
        .load = setting_load::boolean,
        .store = SettingStore::never,
    };

    // The order in which the model reads them at launch; a change handler run
    // by a load sees the settings before it already loaded.
    static constexpr auto rows = std::make_tuple(
        &automaticReconnectEnabled, &automaticReconnectWindow, &activeConnectionTimeout,
        &connectionPolicy, &newDeviceSessionPreset, &multiReceiverBetaEnabled,
        &includesMacLocalSpeaker, &automaticAmbienceAdaptiveEnabled, &touchInputEnabled,
        &accessoryInputEnabled, &defaultQualityProfile, &programAudioVolume,
        &programAudioAutoSkinMode, &headPointerFocusEnabled);

    template <typename F>
    static constexpr void forEach(F&& f) {
        std::apply([&](const auto*... setting) { (f(*setting), ...); }, rows);
    }
};

}  // namespace quorvel
