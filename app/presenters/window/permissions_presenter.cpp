/*
 * Builds the sidebar's permissions section from the snapshot, with the view state supplying only
 * whether it is expanded. Two facts drive most of the looks: whether the connection setup is
 * complete, and whether the runtime code is 0. Buttons carry their command as a value, so nothing
 * is requested or opened while presenting.
 */
#include "app/presenters/window/permissions_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

namespace {

using namespace WindowCommand;

// Shared form of the section's buttons: plain style, enabled unless told otherwise, and an empty
// first argument to labelledButton. Callers that need an object name or another style set it on
// the result.
ButtonPresentation button(std::string text, std::string symbol, HostWindowCommand command,
                          bool enabled = true) {
    return labelledButton("", std::move(text), std::move(symbol), std::move(command),
                          ButtonStyle::plain, enabled);
}

}  // namespace

PermissionsSectionPresentation presentPermissionsSection(const HostWindowSnapshot& snapshot,
                                                         const HostRootViewState& viewState) {
    const HostPublishedState& s = snapshot.state;
    const bool ready = snapshot.isConnectionSetupComplete;
    const bool runtimeUsable = snapshot.runtimeCompatibilityCode == 0;
    PermissionsSectionPresentation out;

    const bool expanded = viewState.isPermissionsSectionExpanded;
    // The command carries the state to reach, not a toggle: an expanded header holds false, a
    // collapsed one true.
    out.header = {"host.permissions.section",
                  {"권한 및 상태", ready ? "checkmark.shield.fill" : "exclamationmark.shield.fill",
                   ColourRole::primary, TextStyle::body, false,
                   ready ? ColourRole::green : ColourRole::orange},
                  expanded,
                  SetSectionExpanded{SidebarSection::permissions, !expanded}};

    out.runtime = {snapshot.runtimeCompatibilityMessage, "rectangle.on.rectangle",
                   runtimeUsable ? ColourRole::green : ColourRole::red};

    out.guidance.text = s.permissionGuidance;
    out.guidance.lines = 4;
    out.guidance.colour = ColourRole::primary;
    out.guidance.symbol = ready ? "checkmark.circle.fill" : "exclamationmark.circle.fill";
    out.guidance.symbolColour = ready ? ColourRole::green : ColourRole::secondary;

    out.localNetwork = s.localNetworkAccessDenied
                           ? LabelPresentation{"로컬 네트워크 권한 차단됨", "wifi.exclamationmark",
                                               ColourRole::red}
                           : LabelPresentation{"로컬 네트워크 · 연결할 때 자동 확인", "wifi",
                                               ColourRole::secondary};

    // Both labels carry the same command, so the assistant can still be opened once setup is
    // complete.
    out.assistant =
        ready ? button("권한 설정 도우미 · 준비 완료", "checkmark.circle.fill",
                       OpenPermissionAssistant{})
              : button("권한 설정 도우미 열기", "hand.tap.fill", OpenPermissionAssistant{});
    out.assistant.objectName = "host.permissions.open-assistant";

    // Enabled only while the permission is missing and the runtime is usable: not authorized with
    // code 0 enables it, while a nonzero code disables it even though the label still says the
    // permission is needed.
    out.screenCapture =
        button(s.screenCaptureAuthorized ? "화면 기록 권한 허용됨" : "화면 기록 권한 필요",
               "record.circle", RequestScreenCapturePermission{},
               !s.screenCaptureAuthorized && runtimeUsable);
    out.accessibility =
        button(s.accessibilityAuthorized ? "입력 권한 허용됨" : "입력 권한 필요", "keyboard",
               RequestAccessibilityPermission{}, !s.accessibilityAuthorized && runtimeUsable);

    // Unlike the request buttons, the settings buttons stay enabled after a grant or with a
    // nonzero runtime code. Each command brings its own failure text along with the pane.
    out.screenCaptureSettings =
        button("화면 기록 설정 열기", "gearshape",
               OpenPrivacySettings{"Privacy_ScreenCapture", "화면 기록 설정을 열지 못했습니다."});
    out.accessibilitySettings =
        button("입력 권한 설정 열기", "gearshape",
               OpenPrivacySettings{"Privacy_Accessibility", "입력 제어 설정을 열지 못했습니다."});
    out.localNetworkSettings = button(
        "로컬 네트워크 설정 열기", "wifi",
        OpenPrivacySettings{"Privacy_LocalNetwork", "로컬 네트워크 설정을 열지 못했습니다."});

    out.refresh =
        button("권한·네트워크 상태 새로고침", "arrow.clockwise", RefreshPermissionStatus{});
    out.refresh.objectName = "host.permissions.refresh";

    out.trustReset = button("신뢰 기기 기록 초기화", "key.slash", RequestTrustReset{});
    // Has to follow the helper call, which sets the plain style.
    out.trustReset.style = ButtonStyle::destructive;
    return out;
}

}  // namespace quorvel
