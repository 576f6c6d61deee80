/*
 * Builds the menu commands as a fixed list whose ids, titles, shortcuts and order are constants.
 * The snapshot decides one thing only: the recovery command is disabled while an emergency
 * recovery is already running.
 */
#include "app/presenters/host_command_presenter.hpp"

namespace quorvel {

std::vector<HostCommandPresentation> presentHostCommands(const HostShellSnapshot& model) {
    // Fields are filled by position, and the last two are `enabled`, then `separatorBefore`;
    // swapping them still compiles.
    return {
        {HostCommandID::permissionAssistant,
         HostCommandMenu::application,
         "권한 설정 도우미…",
         {},
         true,
         false},
        {HostCommandID::checkScreenCapturePermission,
         HostCommandMenu::application,
         "화면 기록 권한 확인",
         {},
         true,
         true},
        {HostCommandID::checkAccessibilityPermission,
         HostCommandMenu::application,
         "접근성 권한 확인",
         {},
         true,
         false},
        {HostCommandID::recoverCursorAndDisconnectAll,
         HostCommandMenu::safety,
         "커서 복구·모든 연결 종료",
         {HostCommandTexts::recoveryShortcuts.begin(), HostCommandTexts::recoveryShortcuts.end()},
         !model.isEmergencyRecoveryRunning,
         false},
        {HostCommandID::exportDiagnostics,
         HostCommandMenu::application,
         "개인정보 보호 진단 보고서 저장…",
         {},
         true,
         true},
    };
}

}  // namespace quorvel
