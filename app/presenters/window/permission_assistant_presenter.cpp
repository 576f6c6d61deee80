/*
 * Builds the permission assistant's card from the snapshot. The setup step picks the tile, title,
 * text and action through a fixed table, while the three rows come from flags in the published
 * state. The two sources are read separately, so the rows report each permission whichever step is
 * current.
 */
#include "app/presenters/window/permission_assistant_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

namespace {

// The pointers refer to string literals, so a look can be returned by value and copied into the
// presentation's strings without owning anything.
struct StepLook {
    const char* symbol;
    ColourRole colour;
    const char* title;
    const char* text;
    const char* action;
};

StepLook lookOf(HostPermissionSetupStep step) {
    switch (step) {
        case HostPermissionSetupStep::virtualDisplayRuntime:
            return {"rectangle.on.rectangle.slash", ColourRole::orange, "확장 화면 호환성 확인",
                    "현재 Linux에서 확장 화면을 만들 수 있는지 확인해야 합니다.",
                    "호환성 안내 보기"};
        case HostPermissionSetupStep::screenCapture:
            return {"record.circle", ColourRole::blue, "화면과 컴퓨터 소리 보내기",
                    "iPad에 컴퓨터 화면과 프로그램 소리를 보내려면 X11 세션과 사운드 서버"
                    "(PulseAudio 또는 PipeWire)가 필요합니다.",
                    "화면 기록 설정 열기"};
        case HostPermissionSetupStep::accessibility:
            return {"keyboard", ColourRole::blue, "마우스·키보드 입력 제어",
                    "iPad의 터치·트랙패드·키보드로 컴퓨터를 조작하려면 입력 제어를 허용해야 "
                    "합니다.",
                    "입력 권한 설정 열기"};
        case HostPermissionSetupStep::localNetwork:
            // "Quorvel를" as the product's own text writes it.
            return {"wifi", ColourRole::blue, "로컬 네트워크 연결",
                    "같은 네트워크의 수신 기기를 찾고 연결하려면 로컬 네트워크에서 Quorvel를 "
                    "허용해야 합니다.",
                    "로컬 네트워크 설정 열기"};
        case HostPermissionSetupStep::complete:
            return {"checkmark.shield.fill", ColourRole::green, "권한 설정 완료",
                    "필요한 권한이 준비되었습니다. 로컬 네트워크 권한은 실제 연결 때도 다시 "
                    "확인합니다.",
                    "완료"};
    }
    // A value outside the enumerators gets the look of complete. The recursion ends after one
    // level, since complete has its own case above.
    return lookOf(HostPermissionSetupStep::complete);
}

}  // namespace

PermissionAssistantPresentation presentPermissionAssistant(const HostWindowSnapshot& snapshot) {
    const auto& s = snapshot.state;
    PermissionAssistantPresentation out;
    out.step = snapshot.permissionSetupStep;
    const StepLook look = lookOf(out.step);
    out.symbol = look.symbol;
    out.colour = look.colour;
    out.stepTitle = look.title;
    out.stepText = look.text;
    out.actionTitle = look.action;

    const std::string allowed = "허용됨";
    // Both arms name the row type because the conditional operator cannot take bare braces as
    // operands; the plain pushes further down can.
    out.rows.push_back(s.screenCaptureAuthorized
                           ? PermissionAssistantRow{"화면과 컴퓨터 소리 보내기",
                                                    "checkmark.circle.fill", ColourRole::green,
                                                    allowed}
                           : PermissionAssistantRow{"화면과 컴퓨터 소리 보내기", "record.circle",
                                                    ColourRole::orange,
                                                    "화면 확장과 컴퓨터 프로그램 소리에 필요"});
    // The grant is tested first, so it shows green even with both inputs turned off. Without it,
    // one enabled input is enough for the orange row: touch off and accessory on gives orange,
    // both off gives the neutral row.
    if (s.accessibilityAuthorized) {
        out.rows.push_back(
            {"마우스·키보드 입력 제어", "checkmark.circle.fill", ColourRole::green, allowed});
    } else if (s.touchInputEnabled || s.accessoryInputEnabled) {
        out.rows.push_back({"마우스·키보드 입력 제어", "keyboard", ColourRole::orange,
                            "iPad 터치·트랙패드·키보드에 필요"});
    } else {
        out.rows.push_back({"마우스·키보드 입력 제어", "keyboard", ColourRole::secondary,
                            "원격 입력을 켤 때 요청"});
    }
    // The state read here is only a denied flag, so the other arm announces a check at the first
    // connection and does not claim the permission is granted.
    out.rows.push_back(s.localNetworkAccessDenied
                           ? PermissionAssistantRow{"로컬 네트워크", "wifi.exclamationmark",
                                                    ColourRole::red,
                                                    "차단됨 · 설정을 한 번만 자동으로 엽니다"}
                           : PermissionAssistantRow{"로컬 네트워크", "wifi", ColourRole::blue,
                                                    "첫 기기 연결 때 Linux가 자동 확인"});
    return out;
}

}  // namespace quorvel
