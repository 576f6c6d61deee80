/*
 * Builds the role menu for a nearby receiver or a cable device. Both forms start from the same
 * idle picker, adjust its state, and fill it with the same presets through addItems. They differ
 * in the command behind an item, which a callback supplies for the given preset.
 */
#include "app/presenters/window/connect_role_picker_presenter.hpp"

#include "app/model/connection/role_set_title.hpp"
#include "app/presenters/session_preset_titles.hpp"

namespace quorvel {

namespace {

ConnectRolePickerPresentation idlePicker(std::string deviceName) {
    ConnectRolePickerPresentation out;
    out.label = "역할 선택 후 연결";
    out.symbol = "link.badge.plus";
    out.toolTip = "화면, 스피커 또는 iPhone 보정 센서 역할을 선택합니다.";
    out.accessibleName = out.label;
    out.accessibleDescription = std::move(deviceName);
    return out;
}

// The callback is called once per preset while the list is built, and its result is stored in the
// item, so picking an item needs no further lookup.
template <class CommandFor>
void addItems(ConnectRolePickerPresentation& out, CommandFor commandFor) {
    for (auto preset : DeviceSessionPresets::connectionChoices) {
        out.items.push_back({preset, std::string(hostTitle(preset)),
                             std::string(SessionPresetTitles::presetSymbol(preset)),
                             commandFor(preset)});
    }
}

}  // namespace

ConnectRolePickerPresentation presentNearbyRolePicker(const DiscoveredReceiver& receiver,
                                                      bool isEndpointBusy) {
    auto out = idlePicker(receiver.displayName);
    // idlePicker copied the label into the accessible name, so both must change here. The items
    // are still added below; the menu is just disabled.
    if (isEndpointBusy) {
        out.label = "연결 중";
        out.symbol = "ellipsis.circle";
        out.accessibleName = out.label;
        out.enabled = false;
    }
    addItems(out, [&](DeviceSessionPreset preset) {
        // The nearby command takes the preset's role set, whereas the cable command takes the
        // preset itself.
        return HostWindowCommand(WindowCommand::ConnectReceiver{receiver, roles(preset)});
    });
    return out;
}

ConnectRolePickerPresentation presentUSBRolePicker(const USBMuxDevice& device,
                                                   ConnectionPolicy policy) {
    auto out = idlePicker(device.displayName());
    out.enabled = allowsUSB(policy);
    addItems(out, [&](DeviceSessionPreset preset) {
        return HostWindowCommand(WindowCommand::ConnectUSBDevice{device, preset});
    });
    return out;
}

}  // namespace quorvel
