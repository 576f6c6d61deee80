/*
 * Builds one card per control-center node for the connected-devices section, and supplies the
 * symbols, channel names and lower-case identifiers that the display presenters also use.
 * presentConnectedDevices walks the nodes in order, fills the optional parts only where the node
 * has the data, and asks modePicker for a mode switch when no change is running. The selected flag
 * comes from the view state; the rest comes from the snapshot.
 */
#include "app/presenters/window/home/connected_devices_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/host_summary_titles.hpp"
#include "app/presenters/session_preset_titles.hpp"
#include "app/presenters/window/ui_number_format.hpp"

namespace quorvel {

namespace {

std::string_view modeSegmentTitle(DeviceSessionPreset preset) {
    switch (preset) {
        case DeviceSessionPreset::displayOnly:
            return "모니터만";
        case DeviceSessionPreset::audioOnly:
            return "스피커만";
        // The remaining presets share the combined title, so a preset newly added to the menu
        // would read as display plus speaker until it gets its own case.
        default:
            return "확장 화면 + 스피커";
    }
}

std::optional<PickerPresentation> modePicker(const ControlCenterNodeSummary& node) {
    const auto current = presetForRoles(node.activeRoles);
    // Roles that match no preset have no mode to show as current, so such a node gets no picker at
    // all.
    if (!current) return std::nullopt;
    PickerPresentation picker;
    picker.objectName = "host.control-center.session-mode." + lowerCaseIdentifier(node.id);
    picker.label = "사용 모드";
    picker.labelHidden = true;
    picker.accessibleName = "사용 모드";
    picker.toolTip = "저장된 신뢰 키로 모니터만, 스피커만, 모니터+스피커 사이를 전환합니다.";
    picker.style = PickerStyle::segmented;
    for (std::size_t i = 0; i < SessionPresetTitles::modeMenuPresets.size(); ++i) {
        const auto preset = SessionPresetTitles::modeMenuPresets[i];
        picker.options.push_back(
            {std::string(modeSegmentTitle(preset)), "",
             DeviceControlCommand{DeviceControl::ChangeSessionMode{node.id, preset}}});
        // If the current preset is not among the menu's presets, no option matches and selected
        // keeps its default.
        if (preset == *current) picker.selected = i;
    }
    // A degraded session can still switch modes, although its card shows the orange clock; in
    // other phases the picker is visible but disabled.
    picker.enabled = node.sessionPhase == DeviceSessionConnectionPhase::ready ||
                     node.sessionPhase == DeviceSessionConnectionPhase::degraded;
    return picker;
}

}  // namespace

std::string_view nodeRoleSymbol(DeviceSessionRoles activeRoles) {
    // Equality rather than contains: a sensor that also has the display role falls through to the
    // display symbol. The views returned here refer to string literals and stay valid for the
    // whole run.
    if (activeRoles == DeviceSessionRoles::calibrationSensor) {
        return "iphone.gen3.radiowaves.left.and.right";
    }
    if (activeRoles.contains(DeviceSessionRoles::display)) return "ipad.landscape";
    return "hifispeaker.fill";
}

std::string_view channelRoleText(SurroundChannelRole role) {
    switch (role) {
        case SurroundChannelRole::frontLeft:
            return "Front Left";
        case SurroundChannelRole::center:
            return "Center";
        case SurroundChannelRole::frontRight:
            return "Front Right";
        case SurroundChannelRole::surroundLeft:
            return "Surround Left";
        case SurroundChannelRole::surroundRight:
            return "Surround Right";
    }
    // Reached only by a value outside the listed roles. Without a default label, compilers can
    // warn when a new role is not handled.
    return "";
}

std::string_view presentationSymbol(DisplayPresentationMode mode) {
    return mode == DisplayPresentationMode::mirrored ? "rectangle.on.rectangle"
                                                     : "rectangle.connected.to.line.below";
}

std::string lowerCaseIdentifier(const DeviceID& id) {
    return id.rawValue.lowercasedString();
}

ConnectedDevicesPresentation presentConnectedDevices(const HostWindowSnapshot& snapshot,
                                                     const HostRootViewState& viewState) {
    ConnectedDevicesPresentation out;
    const auto& nodes = snapshot.controlCenterNodes;
    out.empty = nodes.empty();
    out.emptyTitle = "연결된 기기가 없습니다";
    out.emptySymbol = "ipad.and.iphone.slash";
    out.emptyDescription = "수신 기기를 인증해 연결하면 이곳에서 한 번에 제어할 수 있습니다.";
    out.title = "연결된 기기";
    out.count = integerText(static_cast<std::int64_t>(nodes.size())) + "대";
    for (const auto& node : nodes) {
        ConnectedDeviceCardPresentation card;
        card.id = node.id;
        card.name = node.name;
        card.roleSymbol = std::string(nodeRoleSymbol(node.activeRoles));
        card.roleText = std::string(activeRolesTitle(node));
        // Comparing the optional with an id is false while it is unset, so no card is selected
        // when the target is the main monitor.
        card.selected = viewState.selectedControlNodeID == node.id;
        const std::string phase(sessionPhaseTitle(node));
        card.selectAccessibleName = node.name + ", " + card.roleText + ", " + phase;
        card.selectAccessibleDescription = "이 기기의 빠른 제어 대상으로 선택합니다.";
        card.select = DeviceControlCommand{DeviceControl::SelectControlNode{node.id}};
        const bool ready = node.sessionPhase == DeviceSessionConnectionPhase::ready;
        card.phase = {phase, ready ? "checkmark.circle.fill" : "clock.fill",
                      ready ? ColourRole::green : ColourRole::orange};
        // A node without a presentation mode gets no chip, and likewise one without a channel role
        // gets no channel label.
        if (node.presentationMode) {
            card.presentation = ChipPresentation{
                std::string(title(*node.presentationMode)),
                std::string(presentationSymbol(*node.presentationMode)), ColourRole::blue};
        }
        if (node.channelRole) {
            card.channel =
                LabelPresentation{std::string(channelRoleText(*node.channelRole)),
                                  "speaker.wave.2.fill", ColourRole::secondary, TextStyle::caption};
        }
        // The progress flag is read only for roles that name a preset; for others it stays false
        // even if the id is in the set. While a change runs, the picker is left out so that no
        // second change can be started from this card.
        if (presetForRoles(node.activeRoles)) {
            card.modeChangeInProgress =
                snapshot.state.sessionModeChangeReceiverIDs.contains(node.id);
            if (!card.modeChangeInProgress) card.mode = modePicker(node);
        }
        out.cards.push_back(std::move(card));
    }
    return out;
}

}  // namespace quorvel
