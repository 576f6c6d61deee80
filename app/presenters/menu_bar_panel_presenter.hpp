#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/presenters/host_shell_snapshot.hpp"
#include "core/protocol/device_session_preset.hpp"

namespace quorvel {

// The colours the panel uses for its texts, named by role.
enum class PanelTone { primary, secondary, green, orange, blue };

// The panel's own state: the stored quick-connect purpose (the case name kept
// under menuBarQuickPresetKey) and whether the disconnect-all question is up.
struct MenuBarPanelViewState {
    std::string quickPresetRawValue = "displayAndAudio";
    bool isConfirmingDisconnectAll = false;

    bool operator==(const MenuBarPanelViewState&) const = default;
};

struct PanelQuickSegment {
    DeviceSessionPreset preset;
    std::string title;
    std::string symbol;
    bool selected = false;

    bool operator==(const PanelQuickSegment&) const = default;
};

struct PanelModeMenuItem {
    DeviceSessionPreset preset;
    std::string title;
    std::string symbol;

    bool operator==(const PanelModeMenuItem&) const = default;
};

enum class PanelModeControl { none, progress, menu };

// One connected device; rows are identified by `id`.
struct PanelConnectedRow {
    DeviceID id;
    std::string symbol;
    std::string name;
    std::string detail;
    PanelModeControl modeControl = PanelModeControl::none;
    bool modeMenuEnabled = false;
    std::string modeAccessibleName;
    std::vector<PanelModeMenuItem> modeItems;
    bool disconnectEnabled = true;
    std::string disconnectAccessibleName;

    bool operator==(const PanelConnectedRow&) const = default;
};

// A cable device or nearby receiver that one click connects. `sourceIndex` is
// its position in the snapshot's usbDevices or discoveredReceivers.
struct PanelConnectableRow {
    std::size_t sourceIndex = 0;
    std::string objectName;
    std::string symbol;
    std::string title;
    std::string subtitle;
    std::string purposeTitle;
    bool enabled = true;

    bool operator==(const PanelConnectableRow&) const = default;
};

enum class PanelNearbyContent { usbOnlyNote, receivers, searching };

// Everything the control panel shows, derived from one snapshot.
struct MenuBarPanelPresentation {
    std::string statusLine;
    PanelTone statusTone = PanelTone::secondary;
    std::optional<std::string> badge;
    bool refreshEnabled = false;

    std::string quickDetail;
    std::vector<PanelQuickSegment> segments;

    std::vector<PanelConnectedRow> connectedRows;
    std::vector<PanelConnectableRow> usbRows;
    PanelNearbyContent nearbyContent = PanelNearbyContent::searching;
    std::vector<PanelConnectableRow> receiverRows;

    bool launchAtLoginChecked = false;
    bool launchAtLoginEnabled = true;
    bool approvalVisible = false;
    std::string launchAtLoginStatus;
    PanelTone launchAtLoginStatusTone = PanelTone::secondary;
    bool disconnectAllEnabled = false;
    bool confirmationVisible = false;
    // The code frame, shown only while the pairing waits for the code.
    bool codeEntryVisible = false;
    std::string pairingCode;
    bool codeConfirmEnabled = false;

    bool operator==(const MenuBarPanelPresentation&) const = default;
};

// The fixed texts and names of the panel.
namespace MenuBarPanelTexts {
inline constexpr std::string_view menuBarQuickPresetKey = "Quorvel.Host.MenuBarQuickPreset";
inline constexpr std::string_view title = "Brelvane";
inline constexpr std::string_view appSymbol = "display.2";
inline constexpr std::string_view refreshHelp = "주변 기기 새로고침";
inline constexpr std::string_view refreshSymbol = "arrow.clockwise";
inline constexpr std::string_view quickHeading = "빠른 연결 용도";
inline constexpr std::string_view connectedHeading = "연결됨";
inline constexpr std::string_view connectedSymbol = "checkmark.circle.fill";
inline constexpr std::string_view usbHeading = "케이블 기기";
inline constexpr std::string_view usbSymbol = "cable.connector";
inline constexpr std::string_view nearbyHeading = "주변 iPad · iPhone";
inline constexpr std::string_view nearbySymbol = "antenna.radiowaves.left.and.right";
inline constexpr std::string_view usbOnlyNote = "USB 케이블만 모드입니다.";
inline constexpr std::string_view searching = "같은 네트워크와 근처 기기를 찾는 중…";
inline constexpr std::string_view purposeSymbol = "link.badge.plus";
inline constexpr std::string_view modeChangeProgressHelp = "사용 모드 전환 중";
inline constexpr std::string_view modeMenuHelp = "화면·스피커 사용 모드 변경";
inline constexpr std::string_view modeMenuSymbol = "arrow.triangle.2.circlepath";
inline constexpr std::string_view disconnectHelp = "안전하게 연결 종료";
inline constexpr std::string_view disconnectSymbol = "xmark.circle.fill";
inline constexpr std::string_view launchAtLogin = "컴퓨터 로그인 시 자동 실행";
inline constexpr std::string_view approve = "승인";
inline constexpr std::string_view openDetails = "상세 제어";
inline constexpr std::string_view openDetailsSymbol = "slider.horizontal.3";
inline constexpr std::string_view disconnectAll = "모두 종료";
inline constexpr std::string_view disconnectAllSymbol = "stop.circle";
inline constexpr std::string_view quit = "Brelvane 종료";
inline constexpr std::string_view quitSymbol = "power";
inline constexpr std::string_view confirmTitle = "모든 연결을 안전하게 종료할까요?";
inline constexpr std::string_view confirmMessage =
    "영상·오디오·입력 통로를 순서대로 정리하고 이 실행 중에는 자동 재연결을 멈춥니다.";
inline constexpr std::string_view confirmAction = "커서 복구 후 모든 연결 종료";
inline constexpr std::string_view cancelAction = "취소";
inline constexpr std::string_view codeHeading = "기기에 표시된 6자리 번호";
inline constexpr std::string_view codePlaceholder = "000 000";
inline constexpr std::string_view codeConfirm = "확인";
}  // namespace MenuBarPanelTexts

// Pure; main actor or any thread.
MenuBarPanelPresentation presentMenuBarPanel(const HostShellSnapshot& model,
                                             const LaunchAtLoginSnapshot& launchAtLogin,
                                             const MenuBarPanelViewState& viewState);

// The device symbol of a connected row: the sensor glyph for exactly the
// calibration-sensor roles, a tablet when display is active, else a speaker.
std::string_view connectedDeviceSymbol(DeviceSessionRoles activeRoles);

}  // namespace quorvel
