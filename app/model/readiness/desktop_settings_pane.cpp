/*
 * Turns a pane name into the instruction to show and, for the sound pane on GNOME, the command
 * that opens its settings. Nothing is launched here; the caller decides from `argv`.
 */
#include "app/model/readiness/desktop_settings_pane.hpp"

namespace quorvel {

DesktopSettingsPane desktopSettingsPane(std::string_view pane, const DesktopSession& session,
                                        std::string_view failureText) {
    DesktopSettingsPane out;
    if (pane == "Privacy_ScreenCapture") {
        out.instruction =
            "화면을 보내려면 X 서버가 필요합니다. X11 세션에서 호스트를 실행하거나 DISPLAY를 "
            "확인하세요.";
    } else if (pane == "Privacy_Accessibility") {
        out.instruction =
            "입력을 전달하려면 X 서버의 XTEST 확장이나 /dev/uinput 쓰기 권한이 필요합니다. "
            "준비되면 자동으로 확인합니다.";
    } else if (pane == "Privacy_LocalNetwork") {
        out.instruction =
            "로컬 네트워크를 쓰려면 방화벽에서 mDNS(UDP 5353)와 수신 기기의 연결을 허용하세요. "
            "권한 상태는 자동으로 다시 확인합니다.";
    } else if (pane == "Privacy_AudioCapture") {
        // Other desktops leave `argv` absent, and the instruction below is set either way.
        if (session.isDesktop("GNOME")) {
            out.argv = std::vector<std::string>{"gnome-control-center", "sound"};
        }
        out.instruction =
            "컴퓨터 소리를 보내려면 PulseAudio 또는 PipeWire 사운드 서버가 필요합니다. 사운드 "
            "설정에서 출력 장치를 확인하세요.";
    } else if (pane == "Privacy_Motion") {
        out.instruction =
            "머리 추적 장치가 머리 방향을 보내도록 허용한 뒤 머리 방향 화면 선택을 다시 켜세요.";
    } else {
        // Copied into an owned string, so the result stays valid after the caller's text behind
        // the view is gone.
        out.instruction = std::string(failureText);
    }
    return out;
}

}  // namespace quorvel
