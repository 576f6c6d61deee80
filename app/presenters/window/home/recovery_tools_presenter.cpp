/*
 * Turns a host snapshot into the quick recovery panel in a single pass: visibility first, then the
 * display recovery buttons and permission warning, the audio shortcut, and one row per paused
 * device. Buttons carry their commands as data, so nothing is executed here; a command takes
 * effect once performWindowCommand receives it. The display buttons and the audio shortcut exclude
 * each other, while paused rows can appear beside either.
 */
#include "app/presenters/window/home/recovery_tools_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

RecoveryToolsPresentation presentRecoveryTools(const HostWindowSnapshot& snapshot) {
    using namespace DeviceControl;
    const auto& controls = snapshot.deviceControls;
    RecoveryToolsPresentation out;
    // A paused device alone keeps the panel visible, so it can be allowed again even with no
    // nodes. With both lists empty, the remaining fields keep their defaults.
    out.visible =
        !snapshot.controlCenterNodes.empty() || !controls.automaticConnectionPausedDevices.empty();
    if (!out.visible) return out;
    out.title = "빠른 복구";
    out.caption = "연결과 재생을 유지한 채 먼저 해결합니다.";
    const bool hasDisplay = !snapshot.state.connectedDisplays.empty();
    if (hasDisplay) {
        auto cursor = labelledButton(
            "host.recovery.cursor-to-primary", "커서 기본 화면으로", "cursorarrow.motionlines",
            DeviceControlCommand{ReturnCursorToMainDisplay{}}, ButtonStyle::prominent);
        cursor.toolTip = std::string(RecoveryToolsTexts::cursorShortcut) + " 또는 " +
                         RecoveryToolsTexts::cursorFallbackShortcut +
                         " · 영상·오디오 연결은 유지하고 눌린 입력과 커서 위치만 복구합니다.";
        auto input = labelledButton("host.recovery.remote-input", "입력 다시 연결",
                                    "keyboard.badge.ellipsis",
                                    DeviceControlCommand{ReissueRemoteInputGrants{}},
                                    ButtonStyle::bordered, controls.canReissueRemoteInputGrants);
        // The text depends on the finished button's enabled flag, so the button has to be built
        // first.
        input.toolTip = input.enabled ? "화면과 소리는 유지하고 각 수신기의 입력 권한만 새로 "
                                        "발급합니다."
                                      : "입력 제어 권한과 수신기 입력 설정을 확인하세요.";
        auto windows = labelledButton(
            "host.recovery.return-windows", "보조 화면 창 모두 회수", "macwindow.badge.plus",
            DeviceControlCommand{RecallSecondaryDisplayWindows{}}, ButtonStyle::bordered,
            controls.canRecallSecondaryDisplayWindows);
        windows.toolTip = windows.enabled ? "모든 보조 화면의 일반 앱 창을 컴퓨터 기본 화면에 "
                                            "겹치지 않게 가져옵니다."
                                          : "입력 제어 권한과 독립 확장 화면이 필요합니다.";
        // The three locals are moved from here, so their tooltips must be set before this line.
        out.recoveryButtons = {std::move(cursor), std::move(input), std::move(windows)};
        // Without a display this stays false even when access is not authorized, because the
        // buttons the warning refers to are absent.
        out.permissionWarningShown = !snapshot.state.accessibilityAuthorized;
    }
    if (out.permissionWarningShown) {
        out.permissionWarning = {"커서 외 입력·창 복구에는 입력 제어 권한이 필요합니다.",
                                 "exclamationmark.shield.fill", ColourRole::orange,
                                 TextStyle::caption};
        // The command carries its own failure text, which is passed to openPrivacySettings
        // together with the pane name.
        out.permissionSettings =
            labelledButton("host.recovery.accessibility-settings", "입력 권한 설정", "",
                           WindowCommand::OpenPrivacySettings{"Privacy_Accessibility",
                                                              "입력 제어 설정을 열지 못했습니다."},
                           ButtonStyle::bordered);
    }
    // One display plus one audio-only session leaves audioControl empty; the same session with no
    // display fills it, provided the visibility test above passed.
    if (!hasDisplay && !controls.audioOnlyDeviceSessionSummaries.empty()) {
        out.audioControl = labelledButton(
            "host.recovery.audio-control", "음향 상태 및 복구 열기", "hifispeaker.2.fill",
            WindowCommand::ShowControlCenter{HostControlCenterPage::audio}, ButtonStyle::prominent);
    }
    for (const auto& record : controls.automaticConnectionPausedDevices) {
        PausedDeviceRowPresentation row;
        row.id = record.deviceID;
        row.title = record.displayName + " · 자동 연결 일시 정지";
        row.detail = "이 기기에서 직접 종료했으므로 사용자가 다시 허용할 때까지 연결하지 않습니다.";
        row.allow = labelledButton("", "다시 허용", "",
                                   DeviceControlCommand{AllowAutomaticReconnect{record}},
                                   ButtonStyle::prominent);
        // The visible label is the same in every row, so the accessible name includes the device
        // name to tell the buttons apart.
        row.allow.accessibleName = record.displayName + " 자동 연결 다시 허용";
        out.pausedDevices.push_back(std::move(row));
    }
    return out;
}

}  // namespace quorvel
