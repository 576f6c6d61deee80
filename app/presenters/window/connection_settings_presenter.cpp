/*
 * Builds two parts of the connection settings from the snapshot: the quick connection block and
 * the detailed section. Small helpers make pickers, toggles and reserved descriptions, and the two
 * presenters fill them with the current values and the commands that would change them. Nothing is
 * changed here; a control carries its command, and a new value shows when a later snapshot
 * contains it. A picker's options and its selected index must come from the same list in the same
 * order, or the menu would mark the wrong entry.
 */
#include "app/presenters/window/connection_settings_presenter.hpp"

#include <algorithm>
#include <array>

#include "app/model/connection/role_set_title.hpp"
#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/host_summary_titles.hpp"
#include "app/presenters/session_preset_titles.hpp"

namespace quorvel {

namespace {

using namespace WindowCommand;

// The constant lists of the model that the pickers offer, in case order.
constexpr auto kConnectionPolicies = allCases<ConnectionPolicy>();
// The order here is the order in the menu and also the basis of the selected index. A further edge
// needs an entry here as well as a title and a symbol below.
constexpr std::array kPlacementOptions = {DisplayEdge::left, DisplayEdge::right, DisplayEdge::above,
                                          DisplayEdge::below};
constexpr auto kQualityProfiles = allCases<StreamQualityProfile>();

// Finds the position that a picker marks as selected: DisplayEdge::above in kPlacementOptions
// gives 2. A value the list does not offer gives nullopt, so the picker has no selected entry
// instead of a wrong one.
template <class Value, std::size_t N>
std::optional<std::size_t> indexOf(const std::array<Value, N>& values, Value value) {
    const auto found = std::find(values.begin(), values.end(), value);
    if (found == values.end()) return std::nullopt;
    return static_cast<std::size_t>(found - values.begin());
}

PickerPresentation picker(std::string objectName, std::string label) {
    PickerPresentation out;
    out.objectName = std::move(objectName);
    // The label is copied before the next line moves it away; swapping the two lines could leave
    // the accessible name empty.
    out.accessibleName = label;
    out.label = std::move(label);
    return out;
}

// Both commands are prepared up front and hold the target state, so a click sends an explicit on
// or off, not a request to flip. As in picker, the text is copied for the accessible name before
// it is moved.
TogglePresentation toggle(std::string objectName, std::string text, bool checked,
                          HostWindowCommand whenOn, HostWindowCommand whenOff) {
    TogglePresentation out;
    out.objectName = std::move(objectName);
    out.accessibleName = text;
    out.text = std::move(text);
    out.checked = checked;
    out.whenOn = std::move(whenOn);
    out.whenOff = std::move(whenOff);
    return out;
}

ReservedTextPresentation description(std::string text, int lines, bool withToolTip) {
    ReservedTextPresentation out;
    out.text = std::move(text);
    out.lines = lines;
    // The copy is taken from out.text because text has already been moved from. Callers that pass
    // false either go without a tooltip or set a different wording afterwards.
    if (withToolTip) out.toolTip = out.text;
    return out;
}

std::string_view placementTitle(DisplayEdge edge) {
    switch (edge) {
        case DisplayEdge::left:
            return "왼쪽";
        case DisplayEdge::right:
            return "오른쪽";
        case DisplayEdge::above:
            return "위";
        case DisplayEdge::below:
            return "아래";
    }
    // Reached when no case matches; the option would then have an empty title.
    return {};
}

std::string_view placementSymbol(DisplayEdge edge) {
    switch (edge) {
        case DisplayEdge::left:
            return "rectangle.lefthalf.inset.filled";
        case DisplayEdge::right:
            return "rectangle.righthalf.inset.filled";
        case DisplayEdge::above:
            return "rectangle.tophalf.inset.filled";
        case DisplayEdge::below:
            return "rectangle.bottomhalf.inset.filled";
    }
    return {};
}

}  // namespace

// Gives the reason behind the state of the QR button. The ready case has a text too, so the
// tooltip explains what the button does when it is on and what has to change when it is off.
std::string_view qrAvailabilityToolTip(HostQRQuickConnectionAvailability availability) {
    using A = HostQRQuickConnectionAvailability;
    switch (availability) {
        case A::ready:
            return "60초 QR을 만들 수 있습니다. 6자리 번호와 기기 승인은 유지됩니다.";
        case A::hostStopped:
            return "컴퓨터 연결 서비스가 시작되면 QR을 만들 수 있습니다.";
        case A::networkDisabled:
            return "USB 전용 모드에서는 QR을 사용할 수 없습니다. 자동·유선 LAN·무선을 선택하세요.";
        case A::pairingInProgress:
            return "현재 인증을 완료하거나 취소하면 QR을 다시 만들 수 있습니다.";
        case A::stableReceiverLimitReached:
            return "현재 우선 지원 범위인 화면·오디오 2대에 도달했습니다. 세부 연결 설정에서 "
                   "3·4대 베타 연결을 명시적으로 켤 수 있습니다.";
        case A::betaReceiverLimitReached:
            return "3·4대 베타 연결을 포함한 화면·오디오 최대 4대 한도에 도달했습니다.";
        case A::calibrationSensorLimitReached:
            return "전용 iPhone 보정 센서는 한 번에 1대만 연결할 수 있습니다.";
        case A::inputControllerLimitReached:
            return "지원이 종료된 입력 전용 연결 방식입니다.";
        case A::identityUnavailable:
            return "키링 암호화 신원을 복구한 뒤 QR을 사용할 수 있습니다.";
    }
    return {};
}

QuickConnectionPresentation presentQuickConnection(const HostWindowSnapshot& snapshot) {
    const HostPublishedState& s = snapshot.state;
    QuickConnectionPresentation out;
    out.heading = "빠른 연결";

    out.qr.objectName = "host.connection.qr";
    out.qr.text = "QR로 새 기기 연결";
    out.qr.accessibleName = out.qr.text;
    out.qr.symbol = "qrcode.viewfinder";
    out.qr.style = ButtonStyle::plain;
    // Ready is the one state that enables the button. The tooltip reads the same value, so the
    // button and its explanation cannot disagree.
    out.qr.enabled = s.qrQuickConnectionAvailability == HostQRQuickConnectionAvailability::ready;
    out.qr.toolTip = qrAvailabilityToolTip(s.qrQuickConnectionAvailability);
    out.qr.command = CreateQRInvitation{};

    out.automaticReconnect = toggle("host.connection.automatic-reconnect", "신뢰 기기 자동 재연결",
                                    s.automaticReconnectEnabled, SetAutomaticReconnectEnabled{true},
                                    SetAutomaticReconnectEnabled{false});

    out.reconnectWindowCaption = "자동 재연결 허용 기간";
    out.reconnectWindow = picker("host.connection.reconnect-window", "자동 재연결 허용 기간");
    out.reconnectWindow.labelHidden = true;
    out.reconnectWindow.style = PickerStyle::segmented;
    // Values and titles are paired by position: oneDay is at index 1 and so is its title "1일".
    // Both lists must be reordered or extended together, since the loop runs over the values and
    // uses the same index for the titles.
    constexpr std::array windows = {TrustedReconnectWindow::oneHour, TrustedReconnectWindow::oneDay,
                                    TrustedReconnectWindow::untilRevoked};
    constexpr std::array<std::string_view, 3> windowTitles = {"1시간", "1일", "계속"};
    for (std::size_t i = 0; i < windows.size(); ++i) {
        out.reconnectWindow.options.push_back(
            {std::string(windowTitles[i]), "", SetAutomaticReconnectWindow{windows[i]}});
    }
    out.reconnectWindow.selected = indexOf(windows, s.automaticReconnectWindow);
    // With automatic reconnection off, the period is disabled but still marked, so the user can
    // see which one is stored.
    out.reconnectWindow.enabled = s.automaticReconnectEnabled;
    out.reconnectWindowNote =
        "연결이 끊긴 뒤 다시 연결할 수 있는 기간이며, 현재 연결은 종료하지 않습니다.";

    out.activeTimeout = picker("host.connection.active-timeout", "활성 연결 자동 종료");
    out.activeTimeout.toolTip =
        "인증이 완료된 각 기기 연결을 선택한 시간이 지난 뒤 안전하게 종료합니다. 기본값은 사용 "
        "안 함입니다.";
    // The values come from the enum while the titles are written by hand in the same order. A new
    // ActiveConnectionTimeout case needs a title at its position, because the loop counts the
    // enum's cases and indexes the titles with that number.
    constexpr auto timeouts = allCases<ActiveConnectionTimeout>();
    constexpr std::array<std::string_view, 3> timeoutTitles = {"사용 안 함", "1시간", "1일"};
    for (std::size_t i = 0; i < timeouts.size(); ++i) {
        out.activeTimeout.options.push_back(
            {std::string(timeoutTitles[i]), "", SetActiveConnectionTimeout{timeouts[i]}});
    }
    out.activeTimeout.selected = indexOf(timeouts, s.activeConnectionTimeout);
    return out;
}

ConnectionSettingsPresentation presentConnectionSettings(const HostWindowSnapshot& snapshot,
                                                         const HostRootViewState& viewState) {
    const HostPublishedState& s = snapshot.state;
    ConnectionSettingsPresentation out;
    // The header's command holds the opposite of the current state: an open section sends false
    // and a closed one sends true. The controls below are built in both cases, so a collapsed
    // section still has current contents.
    const bool expanded = viewState.isConnectionSettingsSectionExpanded;
    out.header = {"host.connection.advanced-section",
                  {"세부 연결 설정", "slider.horizontal.3"},
                  expanded,
                  SetSectionExpanded{SidebarSection::connectionSettings, !expanded}};

    out.policy = picker("host.connection.policy", "연결 방식");
    for (auto policy : kConnectionPolicies) {
        out.policy.options.push_back({std::string(title(policy)), "", SetConnectionPolicy{policy}});
    }
    // The index is looked up in the list that the loop above has just walked, so it matches the
    // option's position. The description below follows the stored policy too, not an entry the
    // user is merely pointing at.
    out.policy.selected = indexOf(kConnectionPolicies, s.connectionPolicy);
    out.policyDescription = description(std::string(detail(s.connectionPolicy)), 2, true);

    out.preset = picker("host.connection.default-preset", "기본 연결 용도");
    for (auto preset : DeviceSessionPresets::connectionChoices) {
        out.preset.options.push_back({std::string(hostTitle(preset)),
                                      std::string(SessionPresetTitles::presetSymbol(preset)),
                                      SetNewDeviceSessionPreset{preset}});
    }
    // If the stored preset is not among the connection choices, no entry is marked, but the
    // description below still tells which use is in effect.
    out.preset.selected =
        indexOf(DeviceSessionPresets::connectionChoices, s.newDeviceSessionPreset);
    out.presetDescription = description(std::string(hostDetail(s.newDeviceSessionPreset)), 2, true);

    // This is the exact opposite of the enabling test below for a whole-number count. With 2
    // sessions the toggle is enabled and the lock line hidden; with 3 the toggle is disabled, the
    // lock line appears and the accessible description gives the reason. Change both limits
    // together.
    const bool threeOrMore = snapshot.mediaSessionCount >= 3;
    out.beta.toggle =
        toggle("host.connection.multi-receiver-beta", "3·4대 베타 연결", s.multiReceiverBetaEnabled,
               SetMultiReceiverBetaEnabled{true}, SetMultiReceiverBetaEnabled{false});
    out.beta.toggle.enabled = snapshot.mediaSessionCount <= 2;
    out.beta.toggle.accessibleDescription =
        threeOrMore ? "3대 이상 연결 중에는 끌 수 없습니다. 먼저 연결을 2대 이하로 줄이세요."
                    : "켜면 세 번째와 네 번째 기기 연결을 허용합니다.";
    out.beta.warning = {"", "exclamationmark.triangle.fill", ColourRole::orange};
    // The limit text is taken ready-made from the snapshot, so this presenter does not work out
    // receiver limits itself.
    out.beta.summary = snapshot.receiverLimitSummary;
    out.beta.caption =
        "1·2대 우선 지원·검증 · 3·4대 연결은 미검증 베타이며 진단·문제 보고용입니다.";
    out.beta.lockVisible = threeOrMore;
    // "끄 수" is the product's own wording.
    out.beta.lock = {"3대 이상 연결 중에는 끄 수 없습니다. 먼저 연결을 2대 이하로 줄이세요.",
                     "lock.fill", ColourRole::orange, TextStyle::caption, true};

    // Passing false keeps the long text out of the tooltip, which gets a shorter wording below.
    // The accessory input description further down does the same.
    ReservedTextPresentation trust = description(
        "최초 6자리 인증 뒤에는 저장된 기기 키로 확인합니다. 기간은 최근 확인 뒤 앱이 스스로 "
        "연결을 시작하는 시간이며, 신뢰 키는 직접 삭제할 때까지 유지됩니다. 사용자 종료·키 "
        "변경·권한 철회 때는 자동 연결하지 않습니다.",
        3, false);
    trust.toolTip =
        "자동 연결 기간은 최근 인증 시점 기준입니다. 저장된 신뢰 키는 직접 삭제할 때까지 "
        "유지됩니다.";
    out.trustDescription = std::move(trust);

    out.placement = picker("host.connection.placement", "새 화면 위치");
    for (auto edge : kPlacementOptions) {
        out.placement.options.push_back({std::string(placementTitle(edge)),
                                         std::string(placementSymbol(edge)), SetPlacement{edge}});
    }
    out.placement.selected = indexOf(kPlacementOptions, s.placement);
    // A position matters just for a preset whose roles include a display. For one without, the
    // picker is disabled, yet its selection stays visible and is not reset.
    out.placement.enabled = roles(s.newDeviceSessionPreset).contains(DeviceSessionRoles::display);

    out.quality = picker("host.connection.default-quality", "기본 화질");
    for (auto profile : kQualityProfiles) {
        out.quality.options.push_back(
            {std::string(title(profile)), "", SetDefaultQualityProfile{profile}});
    }
    out.quality.selected = indexOf(kQualityProfiles, s.defaultQualityProfile);
    // Unlike the policy and preset descriptions, this one reserves three lines and gets no
    // tooltip.
    out.qualityDescription = description(std::string(detail(s.defaultQualityProfile)), 3, false);

    // Touch and accessory input are separate settings with commands of their own; turning one off
    // leaves the other as it is. The description below covers both.
    out.touchInput =
        toggle("host.connection.touch-input", "수신기 터치 입력 허용", s.touchInputEnabled,
               SetTouchInputEnabled{true}, SetTouchInputEnabled{false});
    out.accessoryInput = toggle("host.connection.accessory-input", "수신기 키보드·트랙패드 허용",
                                s.accessoryInputEnabled, SetAccessoryInputEnabled{true},
                                SetAccessoryInputEnabled{false});
    ReservedTextPresentation input = description(
        "인증된 각 기기에 짧은 입력 권한을 따로 발급합니다. 포인터 이동·좌우 클릭·스크롤·물리 "
        "키보드가 모두 준비된 경우에만 함께 켜집니다.",
        3, false);
    input.toolTip =
        "인증된 기기별로 짧은 입력 권한을 따로 발급하며 필요한 기능이 모두 준비된 경우에만 "
        "입력을 허용합니다.";
    out.inputDescription = std::move(input);
    return out;
}

}  // namespace quorvel
