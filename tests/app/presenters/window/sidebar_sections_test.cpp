/*
 * Checks that the sidebar's presenters turn a HostWindowSnapshot, in most sections together with a
 * HostRootViewState, into the right plain values: texts, colours, enabled flags, picker choices
 * and commands. A test fills in only the fields it cares about, leaves the rest at their defaults,
 * calls one section's presenter and compares the result. Commands are compared as values and are
 * not performed here. When a test changes its snapshot halfway, it has to call the presenter
 * again, because a result describes the state it was built from.
 */
#include <gtest/gtest.h>

#include "app/presenters/host_command_presenter.hpp"
#include "app/presenters/host_summary_titles.hpp"
#include "app/presenters/window/connection_settings_presenter.hpp"
#include "app/presenters/window/diagnostics_presenter.hpp"
#include "app/presenters/window/permissions_presenter.hpp"
#include "app/presenters/window/sidebar_presenter.hpp"
#include "app/presenters/window/trusted_devices_presenter.hpp"
#include "hostkit/display/virtual_display_runtime.hpp"
#include "tests/app/presenters/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Both values of the flag run through the same expectations, so a header with a fixed text or
// colour fails one of the two rounds. The accessible name is built from the readiness text, which
// keeps the spoken and the visible wording from drifting apart.
TEST(SidebarNavigation, TheHeaderSaysReadyOnlyWhenTheModelsSetupIsComplete) {
    for (bool complete : {true, false}) {
        HostWindowSnapshot snapshot;
        snapshot.isConnectionSetupComplete = complete;
        const auto header = presentSidebarNavigation(snapshot, {}).header;
        EXPECT_EQ(header.title, "Brelvane");
        EXPECT_EQ(header.readiness.text, complete ? "연결 준비 완료" : "최초 권한 확인 필요");
        EXPECT_EQ(header.readiness.colour, complete ? ColourRole::green : ColourRole::orange);
        // Read as one element.
        EXPECT_EQ(header.accessibleName, "Brelvane, " + header.readiness.text);
    }
}

TEST(SidebarNavigation, RowsFollowTheWorkspacesAndTheSelectionMayBeAbsent) {
    HostRootViewState state;
    state.selectedWorkspace = HostWorkspace::connect;
    const auto rows = presentSidebarNavigation({}, state).workspaces;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"host.workspace.overview", "홈"},
        {"host.workspace.displays", "디스플레이"},
        {"host.workspace.audio", "사운드"},
        {"host.workspace.connect", "기기 연결"},
        {"host.workspace.advanced", "보정·고급"}};
    // This must be an ASSERT: the loop runs to rows.size() and indexes expected with the same i,
    // so a sixth row would otherwise read past the end of the five expected pairs.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].objectName, expected[i].first);
        EXPECT_EQ(rows[i].title, expected[i].second);
        EXPECT_EQ(rows[i].selected, rows[i].workspace == HostWorkspace::connect);
        // Selecting the selected row clears the selection.
        const auto& command = std::get<WindowCommand::SelectWorkspace>(rows[i].command);
        // The row's command carries the selection that should result, not a toggle. The selected
        // row therefore carries an empty optional, and any other row carries its own workspace.
        EXPECT_EQ(command.workspace,
                  rows[i].selected ? std::nullopt : std::optional(rows[i].workspace));
    }
    state.selectedWorkspace.reset();
    // The loop ranges over a data member of the returned temporary. Binding to that member keeps
    // the whole temporary alive until the loop ends, so no named copy is needed.
    for (const auto& row : presentSidebarNavigation({}, state).workspaces) {
        EXPECT_FALSE(row.selected);
    }
}

TEST(QuickConnection, TheQRButtonIsOnlyOnWhenReadyAndItsTipSaysWhy) {
    using A = HostQRQuickConnectionAvailability;
    // Pairs an availability with the exact tip the button must show. Only the first of the nine
    // entries leaves the button on; the other eight explain what blocks it or what has to happen
    // first.
    const std::pair<A, std::string> cases[] = {
        {A::ready, "60초 QR을 만들 수 있습니다. 6자리 번호와 기기 승인은 유지됩니다."},
        {A::hostStopped, "컴퓨터 연결 서비스가 시작되면 QR을 만들 수 있습니다."},
        {A::networkDisabled,
         "USB 전용 모드에서는 QR을 사용할 수 없습니다. 자동·유선 LAN·무선을 선택하세요."},
        {A::pairingInProgress, "현재 인증을 완료하거나 취소하면 QR을 다시 만들 수 있습니다."},
        {A::stableReceiverLimitReached,
         "현재 우선 지원 범위인 화면·오디오 2대에 도달했습니다. 세부 연결 설정에서 3·4대 베타 "
         "연결을 명시적으로 켤 수 있습니다."},
        {A::betaReceiverLimitReached,
         "3·4대 베타 연결을 포함한 화면·오디오 최대 4대 한도에 도달했습니다."},
        {A::calibrationSensorLimitReached,
         "전용 iPhone 보정 센서는 한 번에 1대만 연결할 수 있습니다."},
        {A::inputControllerLimitReached, "지원이 종료된 입력 전용 연결 방식입니다."},
        {A::identityUnavailable, "키링 암호화 신원을 복구한 뒤 QR을 사용할 수 있습니다."},
    };
    // Nothing but the availability differs between rounds, so the tip and the enabled flag must
    // follow from it alone, while the name and the caption stay the same. The enumerator's name is
    // streamed to tell which round failed.
    for (const auto& [availability, tip] : cases) {
        HostWindowSnapshot snapshot;
        snapshot.state.qrQuickConnectionAvailability = availability;
        const auto qr = presentQuickConnection(snapshot).qr;
        EXPECT_EQ(qr.objectName, "host.connection.qr");
        EXPECT_EQ(qr.text, "QR로 새 기기 연결");
        EXPECT_EQ(qr.toolTip, tip) << caseName(availability);
        EXPECT_EQ(qr.enabled, availability == A::ready) << caseName(availability);
    }
}

TEST(QuickConnection, TheWindowPickerGreysOutWithAutomaticReconnectionButShowsTheStoredWindow) {
    HostWindowSnapshot snapshot;
    // Reconnection is off while a window is still stored. The picker must be disabled yet keep
    // showing the stored choice, so that turning reconnection off does not look like losing the
    // setting.
    snapshot.state.automaticReconnectEnabled = false;
    snapshot.state.automaticReconnectWindow = TrustedReconnectWindow::oneDay;
    snapshot.state.activeConnectionTimeout = ActiveConnectionTimeout::oneHour;
    const auto quick = presentQuickConnection(snapshot);
    EXPECT_FALSE(quick.automaticReconnect.checked);
    EXPECT_FALSE(quick.reconnectWindow.enabled);
    // An index into the options, not the enum's value: the titles checked below are 1시간, 1일, 계속,
    // so oneDay sits at position 1. Reordering the options moves this number.
    EXPECT_EQ(quick.reconnectWindow.selected, 1u);
    EXPECT_EQ(quick.reconnectWindow.style, PickerStyle::segmented);
    // With the label hidden, the accessible name is what still tells a screen reader which setting
    // this is.
    EXPECT_TRUE(quick.reconnectWindow.labelHidden);
    EXPECT_EQ(quick.reconnectWindow.accessibleName, "자동 재연결 허용 기간");
    std::vector<std::string> titles;
    for (const auto& option : quick.reconnectWindow.options) titles.push_back(option.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"1시간", "1일", "계속"}));
    // Position 0 is the choice that turns the timeout off, so oneHour comes out as 1.
    EXPECT_EQ(quick.activeTimeout.selected, 1u);
    EXPECT_EQ(quick.activeTimeout.options[0].title, "사용 안 함");
    EXPECT_EQ(quick.activeTimeout.objectName, "host.connection.active-timeout");
}

TEST(ConnectionSettings, TheBetaBoxAtTwoAndAtThreeMediaSessions) {
    struct Case {
        int sessions;
        bool beta;
        bool toggleEnabled;
        const char* hint;
        bool lock;
    };
    // The first two rows show that at two sessions the box can be changed whether it is on or off.
    // At three sessions with the beta on, the box stays checked but is disabled, the lock appears
    // and the hint gives the reason.
    const Case cases[] = {
        {2, false, true, "켜면 세 번째와 네 번째 기기 연결을 허용합니다.", false},
        {2, true, true, "켜면 세 번째와 네 번째 기기 연결을 허용합니다.", false},
        {3, true, false, "3대 이상 연결 중에는 끌 수 없습니다. 먼저 연결을 2대 이하로 줄이세요.",
         true},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot snapshot;
        snapshot.mediaSessionCount = c.sessions;
        snapshot.state.multiReceiverBetaEnabled = c.beta;
        // A marker no presenter would produce by itself, so finding it in the result proves that
        // the summary is passed through from the snapshot and not composed again.
        snapshot.receiverLimitSummary = "(the model's summary)";
        const auto beta = presentConnectionSettings(snapshot, {}).beta;
        EXPECT_EQ(beta.toggle.objectName, "host.connection.multi-receiver-beta");
        EXPECT_EQ(beta.toggle.accessibleName, "3·4대 베타 연결");
        EXPECT_EQ(beta.toggle.checked, c.beta);
        EXPECT_EQ(beta.toggle.enabled, c.toggleEnabled) << c.sessions;
        EXPECT_EQ(beta.toggle.accessibleDescription, c.hint) << c.sessions;
        EXPECT_EQ(beta.lockVisible, c.lock) << c.sessions;
        EXPECT_EQ(beta.summary, "(the model's summary)");
    }
    HostWindowSnapshot three;
    three.mediaSessionCount = 3;
    // The product's own words, slip included.
    EXPECT_EQ(presentConnectionSettings(three, {}).beta.lock.text,
              "3대 이상 연결 중에는 끄 수 없습니다. 먼저 연결을 2대 이하로 줄이세요.");
}

TEST(ConnectionSettings, DescriptionsFollowTheCurrentValuesAndPlacementNeedsTheDisplayRole) {
    // Walks the enum rather than a hand-written list, so a preset that allCases gains later is
    // tested too. The expected values come from roles() and hostDetail() for the same reason.
    for (auto preset : allCases<DeviceSessionPreset>()) {
        HostWindowSnapshot snapshot;
        snapshot.state.newDeviceSessionPreset = preset;
        snapshot.state.connectionPolicy = ConnectionPolicy::wirelessOnly;
        snapshot.state.defaultQualityProfile = StreamQualityProfile::balanced;
        const auto settings = presentConnectionSettings(snapshot, {});
        // Placement matters only to a device that shows a picture, so the control is enabled
        // exactly when the preset's roles contain display.
        EXPECT_EQ(settings.placement.enabled, roles(preset).contains(DeviceSessionRoles::display))
            << caseName(preset);
        EXPECT_EQ(settings.presetDescription.text, hostDetail(preset));
        EXPECT_EQ(settings.presetDescription.lines, 2);
        EXPECT_EQ(settings.policyDescription.text, detail(ConnectionPolicy::wirelessOnly));
        // The policy line repeats its text as a tool tip, while the quality line below gets three
        // lines and no tool tip.
        EXPECT_EQ(settings.policyDescription.toolTip, settings.policyDescription.text);
        EXPECT_EQ(settings.qualityDescription.lines, 3);
        EXPECT_TRUE(settings.qualityDescription.toolTip.empty());
        EXPECT_EQ(settings.qualityDescription.text,
                  "최대 2,560px·60Hz 안에서 화질과 반응성을 균형 있게 유지합니다.");
        // inputController is never offered.
        EXPECT_EQ(settings.preset.options.size(), 4u);
        // A snapshot can still hold inputController although the picker has no option for it. The
        // selection is then empty instead of pointing at one of the four options offered.
        EXPECT_EQ(settings.preset.selected.has_value(),
                  preset != DeviceSessionPreset::inputController);
    }
    HostRootViewState open;
    open.isConnectionSettingsSectionExpanded = true;
    const auto header = presentConnectionSettings({}, open).header;
    EXPECT_EQ(header.objectName, "host.connection.advanced-section");
    EXPECT_TRUE(header.expanded);
    // The toggle names the state to move to. The section is expanded here, so the command must
    // carry false.
    EXPECT_EQ(header.toggle, HostWindowCommand(WindowCommand::SetSectionExpanded{
                                 WindowCommand::SidebarSection::connectionSettings, false}));
}

TEST(PermissionsSection, RuntimeCode12TurnsTheRequestsOffAndLeavesThePanesOn) {
    HostWindowSnapshot snapshot;
    snapshot.runtimeCompatibilityCode = 12;
    snapshot.runtimeCompatibilityMessage = virtualDisplayCompatibilityMessage(12);
    const auto p = presentPermissionsSection(snapshot, {});
    EXPECT_EQ(p.runtime.text, virtualDisplayCompatibilityMessage(12));
    // The equality above compares the text with the same function that supplied it, so it would
    // hold for any wording. This line also pins that the diagnostic number appears in the message.
    EXPECT_NE(p.runtime.text.find("(진단 12)."), std::string::npos);
    EXPECT_EQ(p.runtime.colour, ColourRole::red);
    EXPECT_FALSE(p.screenCapture.enabled);
    EXPECT_FALSE(p.accessibility.enabled);
    // Points at the buttons inside p, so p has to outlive the loop. These only open a pane,
    // refresh, reset trust or open the assistant, and stay usable when the runtime is refused.
    for (const auto* pane : {&p.screenCaptureSettings, &p.accessibilitySettings,
                             &p.localNetworkSettings, &p.refresh, &p.trustReset, &p.assistant}) {
        EXPECT_TRUE(pane->enabled) << pane->text;
    }
}

TEST(PermissionsSection, FollowsThePermissionFlags) {
    HostWindowSnapshot snapshot;
    // One permission is granted, one is wanted but not granted and one is denied, so a single
    // snapshot covers three different outcomes.
    snapshot.state.screenCaptureAuthorized = true;
    snapshot.state.touchInputEnabled = true;
    snapshot.state.localNetworkAccessDenied = true;
    snapshot.state.permissionGuidance = "(guidance)";
    snapshot.runtimeCompatibilityMessage = "가상 확장 화면 런타임 확인 완료";
    auto p = presentPermissionsSection(snapshot, {});
    EXPECT_EQ(p.header.objectName, "host.permissions.section");
    EXPECT_EQ(p.header.label.symbol, "exclamationmark.shield.fill");
    EXPECT_EQ(p.header.label.symbolColour, ColourRole::orange);
    EXPECT_EQ(p.runtime.colour, ColourRole::green);
    EXPECT_EQ(p.screenCapture.text, "화면 기록 권한 허용됨");
    // Once the permission is granted there is nothing left to request, so the button stays as a
    // status text but is disabled. The input permission below is still missing and keeps its
    // button on.
    EXPECT_FALSE(p.screenCapture.enabled);
    EXPECT_EQ(p.accessibility.text, "입력 권한 필요");
    EXPECT_TRUE(p.accessibility.enabled);
    EXPECT_EQ(p.localNetwork.text, "로컬 네트워크 권한 차단됨");
    EXPECT_EQ(p.localNetwork.colour, ColourRole::red);
    EXPECT_EQ(p.guidance.lines, 4);
    EXPECT_EQ(p.guidance.text, "(guidance)");
    EXPECT_EQ(p.assistant.text, "권한 설정 도우미 열기");
    EXPECT_EQ(p.assistant.objectName, "host.permissions.open-assistant");
    EXPECT_EQ(p.refresh.objectName, "host.permissions.refresh");
    EXPECT_EQ(p.trustReset.command, HostWindowCommand(WindowCommand::RequestTrustReset{}));
    EXPECT_EQ(p.trustReset.style, ButtonStyle::destructive);
    // The command carries both the settings pane to open and the message for when opening it
    // fails.
    EXPECT_EQ(p.localNetworkSettings.command,
              HostWindowCommand(WindowCommand::OpenPrivacySettings{
                  "Privacy_LocalNetwork", "로컬 네트워크 설정을 열지 못했습니다."}));

    // Only this flag changes; the denied network and the missing input permission stay in the
    // snapshot. The header must still turn to the checkmark, which shows that it follows the
    // model's verdict and does not weigh the permissions itself.
    snapshot.isConnectionSetupComplete = true;
    p = presentPermissionsSection(snapshot, {});
    EXPECT_EQ(p.header.label.symbol, "checkmark.shield.fill");
    EXPECT_EQ(p.assistant.text, "권한 설정 도우미 · 준비 완료");
    EXPECT_TRUE(p.assistant.enabled);
}

TEST(TrustedDevicesSection, NoRecordAndTwoOfOneName) {
    HostWindowSnapshot snapshot;
    auto p = presentTrustedDevicesSection(snapshot, {});
    EXPECT_EQ(p.header.label.text, "신뢰 기기 0");
    EXPECT_EQ(p.header.objectName, "host.trusted-devices.section");
    EXPECT_EQ(p.emptyText, "저장된 기기 없음");
    EXPECT_TRUE(p.rows.empty());

    // Two records with the same name must stay two rows. The fingerprint and the id tell them
    // apart, so neither may be derived from the name alone.
    snapshot.state.trustedDevices = {testing::trustRecord(1, "iPad"),
                                     testing::trustRecord(2, "iPad")};
    p = presentTrustedDevicesSection(snapshot, {});
    EXPECT_EQ(p.header.label.text, "신뢰 기기 2");
    ASSERT_EQ(p.rows.size(), 2u);
    EXPECT_TRUE(p.emptyText.empty());
    EXPECT_EQ(p.rows[0].name, p.rows[1].name);
    EXPECT_NE(p.rows[0].fingerprint, p.rows[1].fingerprint);
    EXPECT_NE(p.rows[0].id, p.rows[1].id);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(p.rows[i].remove.toolTip, "이 기기만 다시 인증");
        // The removal command holds the whole record, so it identifies the device even when names
        // repeat. Comparing with element i also fixes the rows to the order of the snapshot.
        EXPECT_EQ(p.rows[i].remove.command,
                  HostWindowCommand(
                      WindowCommand::RequestTrustRecordRemoval{snapshot.state.trustedDevices[i]}));
    }
}

TEST(DiagnosticsSection, WhileARecoveryRunsAndAfter) {
    HostWindowSnapshot snapshot;
    snapshot.roomCorrectionStatusText = "(room line)";
    auto p = presentDiagnosticsSection(snapshot, {});
    EXPECT_EQ(p.emergencyRecovery.objectName, "host.connection.emergency-recovery");
    EXPECT_EQ(p.emergencyRecovery.text, "커서 복구·모든 연결 종료");
    EXPECT_TRUE(p.emergencyRecovery.enabled);
    EXPECT_EQ(p.roomCorrection.text, "(room line)");
    EXPECT_EQ(p.roomCorrection.lines, 3);
    EXPECT_EQ(p.connectionReadiness.objectName, "host.diagnostics.connection-readiness");
    EXPECT_EQ(p.connectionReadiness.command,
              HostWindowCommand(WindowCommand::CheckConnectionReadiness{}));
    // The hint names the keys the "안전" menu really binds.
    for (auto keys : HostCommandTexts::recoveryShortcuts) {
        EXPECT_NE(p.emergencyRecoveryHint.text.find(keys), std::string::npos) << keys;
    }
    // The index relies on the order of the command menus: a menu inserted before the fourth one
    // would make this look at the wrong entry.
    EXPECT_EQ(presentHostCommands({})[3].shortcuts,
              (std::vector<std::string>{HostCommandTexts::recoveryShortcuts.begin(),
                                        HostCommandTexts::recoveryShortcuts.end()}));

    // While a recovery runs, the button reports progress and is disabled, so it cannot ask for a
    // second one.
    snapshot.state.isEmergencyRecoveryRunning = true;
    p = presentDiagnosticsSection(snapshot, {});
    EXPECT_EQ(p.emergencyRecovery.text, "커서·연결 복구 중");
    EXPECT_FALSE(p.emergencyRecovery.enabled);
    EXPECT_EQ(p.emergencyRecovery.symbol, "cursorarrow.motionlines.click");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
