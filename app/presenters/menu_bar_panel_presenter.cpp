/*
 * Derives the whole control panel from a host snapshot, the launch-at-login state and the panel's
 * own view state. The stored quick preset is resolved first, because its title is repeated as the
 * purpose on the cable and receiver rows. Helpers then fill the status line and the connected
 * rows, and the connection policy decides what the cable and nearby sections offer. Nothing is
 * kept between calls, so a change shows only when the panel is presented again.
 */
#include "app/presenters/menu_bar_panel_presenter.hpp"

#include <variant>

#include "app/presenters/host_summary_titles.hpp"
#include "app/presenters/session_preset_titles.hpp"
#include "transport/paths/link_kind.hpp"

namespace quorvel {

namespace {

using namespace SessionPresetTitles;

// A running media session outranks discovery: with a count of 2 the line reads "2대 연결 · 패널에서 실행 중"
// in green, even if discovery has failed. The discovery state is worded only when no session runs.
void presentStatus(const HostShellSnapshot& model, MenuBarPanelPresentation& out) {
    if (model.mediaSessionCount > 0) {
        out.statusLine = std::to_string(model.mediaSessionCount) + "대 연결 · 패널에서 실행 중";
        out.statusTone = PanelTone::green;
        return;
    }
    // One overload per discovery state, so std::visit stops compiling if a state is added without
    // a text here. The const members can still write the result because `out` is a reference.
    struct Visitor {
        MenuBarPanelPresentation& out;
        void operator()(const DiscoveryState::Ready&) const { set("연결할 기기를 선택하세요"); }
        void operator()(const DiscoveryState::Waiting&) const { set("주변 기기 탐색 중"); }
        void operator()(const DiscoveryState::Stopped&) const { set("연결 서비스 정지"); }
        // The failure's own text belongs to the main window, not to the panel.
        void operator()(const DiscoveryState::Failed&) const {
            set("주변 기기 검색 확인 필요", PanelTone::orange);
        }
        void set(const char* text, PanelTone tone = PanelTone::secondary) const {
            out.statusLine = text;
            out.statusTone = tone;
        }
    };
    std::visit(Visitor{out}, model.discoveryState.value);
}

PanelConnectedRow connectedRow(const HostShellSnapshot& model, const PanelDeviceNode& node) {
    PanelConnectedRow row;
    row.id = node.id;
    row.symbol = connectedDeviceSymbol(node.activeRoles);
    row.name = node.name;
    row.detail = std::string(controlCenterActiveRolesTitle(node.activeRoles)) + " · " +
                 std::string(controlCenterSessionPhaseTitle(node.sessionPhase));
    // Roles that match no preset leave the mode control at none, with no menu items.
    if (auto current = presetForRoles(node.activeRoles)) {
        // A change in progress takes precedence over the phase: the row shows progress and gets no
        // items, so no second mode can be picked from it until the receiver leaves the set.
        if (model.sessionModeChangeReceiverIDs.contains(node.id)) {
            row.modeControl = PanelModeControl::progress;
        } else {
            row.modeControl = PanelModeControl::menu;
            // The items are built in every phase, but the menu opens only for a ready or degraded
            // session.
            row.modeMenuEnabled = node.sessionPhase == DeviceSessionConnectionPhase::ready ||
                                  node.sessionPhase == DeviceSessionConnectionPhase::degraded;
            row.modeAccessibleName = node.name + " 사용 모드 변경";
            for (auto preset : modeMenuPresets) {
                // The current preset stays in the list and is marked by the check symbol in place
                // of its own.
                row.modeItems.push_back({preset, std::string(hostTitle(preset)),
                                         preset == *current
                                             ? std::string(MenuBarPanelTexts::connectedSymbol)
                                             : std::string(presetSymbol(preset))});
            }
        }
    }
    // A session that is already stopping cannot be asked to disconnect again from its row.
    row.disconnectEnabled = node.sessionPhase != DeviceSessionConnectionPhase::stopping;
    row.disconnectAccessibleName = node.name + " 안전하게 연결 종료";
    return row;
}

}  // namespace

// The sensor test is equality, not containment: the sensor role together with display falls
// through to the tablet. Roles without display, including an empty set, end at the speaker.
std::string_view connectedDeviceSymbol(DeviceSessionRoles activeRoles) {
    if (activeRoles == DeviceSessionRoles::calibrationSensor) {
        return "iphone.gen3.radiowaves.left.and.right";
    }
    if (activeRoles.contains(DeviceSessionRoles::display)) return "ipad.landscape";
    return "hifispeaker.fill";
}

MenuBarPanelPresentation presentMenuBarPanel(const HostShellSnapshot& model,
                                             const LaunchAtLoginSnapshot& launchAtLogin,
                                             const MenuBarPanelViewState& viewState) {
    MenuBarPanelPresentation out;
    const auto selected = selectedQuickPreset(viewState.quickPresetRawValue);
    const std::string purpose(quickTitle(selected));

    presentStatus(model, out);
    // Without a session the badge stays absent rather than reading "0대 연결".
    if (model.mediaSessionCount >= 1) {
        out.badge = std::to_string(model.mediaSessionCount) + "대 연결";
    }
    out.refreshEnabled = model.canRefreshNearbyReceivers;

    out.quickDetail = hostDetail(selected);
    for (auto preset : quickPresets) {
        out.segments.push_back({preset, std::string(quickTitle(preset)),
                                std::string(presetSymbol(preset)), preset == selected});
    }

    for (const auto& node : model.controlCenterNodes) {
        out.connectedRows.push_back(connectedRow(model, node));
    }

    // Cable devices are listed even when the policy rules USB out; their rows are then disabled,
    // not hidden.
    const bool usbAllowed = allowsUSB(model.connectionPolicy);
    for (std::size_t i = 0; i < model.usbDevices.size(); ++i) {
        const auto& device = model.usbDevices[i];
        // The index leads back to the device in this same snapshot, so it must not be used against
        // a later one whose list may have changed.
        out.usbRows.push_back({i, "host.menu-bar.usb." + std::to_string(device.deviceID),
                               std::string(MenuBarPanelTexts::usbSymbol), device.displayName(),
                               "USB · 가장 빠르고 안정적인 경로", purpose, usbAllowed});
    }

    // The policy is tested before the list, so under usbOnly receivers already discovered are not
    // shown and receiverRows stays empty. The searching text is left for an empty list under the
    // other policies.
    if (model.connectionPolicy == ConnectionPolicy::usbOnly) {
        out.nearbyContent = PanelNearbyContent::usbOnlyNote;
    } else if (!model.discoveredReceivers.empty()) {
        out.nearbyContent = PanelNearbyContent::receivers;
        for (std::size_t i = 0; i < model.discoveredReceivers.size(); ++i) {
            const auto& entry = model.discoveredReceivers[i];
            const auto& receiver = entry.receiver;
            // A receiver whose endpoint is busy keeps its row but cannot be clicked. One without
            // an interface name shows "로컬 인터페이스" after its link kind.
            out.receiverRows.push_back({i, "host.menu-bar.receiver." + receiver.displayName,
                                        "ipad.and.iphone", receiver.displayName,
                                        std::string(title(receiver.linkKind)) + " · " +
                                            receiver.interfaceName.value_or("로컬 인터페이스"),
                                        purpose, !entry.isEndpointBusy});
        }
    } else {
        out.nearbyContent = PanelNearbyContent::searching;
    }

    out.launchAtLoginChecked = launchAtLogin.isRegistered;
    // The switch is locked while an update runs, so a second change cannot start from the panel in
    // the meantime.
    out.launchAtLoginEnabled = !launchAtLogin.isUpdating;
    out.approvalVisible = launchAtLogin.requiresApproval;
    out.launchAtLoginStatus = launchAtLogin.statusText;
    out.launchAtLoginStatusTone =
        launchAtLogin.requiresApproval ? PanelTone::orange : PanelTone::secondary;
    out.disconnectAllEnabled = model.mediaSessionCount > 0;
    out.confirmationVisible = viewState.isConfirmingDisconnectAll;
    out.codeEntryVisible = model.isShowingCodeEntry;
    // The code is copied only while the frame is visible; otherwise it stays empty and confirming
    // stays disabled. A complete entry such as "123 456" is 7 characters long.
    if (out.codeEntryVisible) {
        out.pairingCode = model.pairingCode;
        // Six digits and the blank between the groups.
        out.codeConfirmEnabled = model.pairingCode.size() == 7;
    }
    return out;
}

}  // namespace quorvel
