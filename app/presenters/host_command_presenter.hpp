#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/presenters/host_shell_snapshot.hpp"

namespace quorvel {

enum class HostCommandID {
    permissionAssistant,
    checkScreenCapturePermission,
    checkAccessibilityPermission,
    recoverCursorAndDisconnectAll,
    exportDiagnostics,
};

enum class HostCommandMenu { application, safety };

// One menu command; a separator precedes it when `separatorBefore`.
// `shortcuts` are key sequences in the portable text form ("Ctrl+Alt+Meta+R"),
// the first being the primary one.
struct HostCommandPresentation {
    HostCommandID id;
    HostCommandMenu menu;
    std::string title;
    std::vector<std::string> shortcuts;
    bool enabled = true;
    bool separatorBefore = false;

    bool operator==(const HostCommandPresentation&) const = default;
};

namespace HostCommandTexts {
inline constexpr std::string_view applicationMenu = "Brelvane";
inline constexpr std::string_view safetyMenu = "안전";
inline constexpr std::string_view permissionAssistantStatus =
    "권한 설정 도우미가 필요한 준비 단계를 순서대로 안내합니다.";
// The save dialog of the diagnostics report.
inline constexpr std::string_view diagnosticsSaveTitle = "개인정보 보호 진단 보고서 저장";
inline constexpr std::string_view diagnosticsSaveMessage =
    "기기 이름·ID·IP·PIN·키·화면 내용·자유 형식 로그는 포함하지 않습니다.";
// The emergency recovery's keys: Control-Option-Command-R, that is
// Ctrl+Alt+Meta+R here; desktops that keep Meta for themselves get
// Ctrl+Alt+Shift+R as well. The primary one first.
inline constexpr std::array<std::string_view, 2> recoveryShortcuts = {"Ctrl+Alt+Meta+R",
                                                                      "Ctrl+Alt+Shift+R"};
}  // namespace HostCommandTexts

// The application menu's and the "안전" menu's commands, in menu order (the
// diagnostics export, last, ends the application menu). Pure.
std::vector<HostCommandPresentation> presentHostCommands(const HostShellSnapshot& model);

}  // namespace quorvel
