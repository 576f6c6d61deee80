/*
 * Turns the window snapshot into the head-pointer section. The title, switch and status are filled
 * in every case, while the cards, reset button, permission button and help text follow when the
 * feature is on. Nothing is changed here: the controls carry commands for the window to send. The
 * published state supplies the switch and status, and the device controls supply the tracker,
 * permission and screen details.
 */
#include "app/presenters/window/advanced/head_pointer_section_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

HeadPointerSectionPresentation presentHeadPointerSection(const HostWindowSnapshot& snapshot) {
    using namespace DeviceControl;
    const auto& state = snapshot.state;
    const auto& controls = snapshot.deviceControls;
    HeadPointerSectionPresentation out;
    out.title = "AirPods 머리 방향 화면 선택";
    // Without a head tracker nothing here can work: the section says so,
    // and the switch only turns off what an earlier run left on.
    out.caption = controls.hasHeadTracker ? "눈동자 추적이 아닌 머리 방향 보조 기능"
                                          : "이 컴퓨터에는 머리 추적 장치가 없습니다";
    out.enabled.objectName = "host.head-pointer.enabled";
    out.enabled.accessibleName = out.title;
    out.enabled.checked = state.headPointerFocusEnabled;
    out.enabled.enabled = controls.hasHeadTracker || state.headPointerFocusEnabled;
    // Both commands name the state they want instead of asking for a flip, so sending one twice
    // asks for the same result.
    out.enabled.whenOn = DeviceControlCommand{SetHeadPointerFocusEnabled{true}};
    out.enabled.whenOff = DeviceControlCommand{SetHeadPointerFocusEnabled{false}};
    // The status is set before the early return, so it also shows while the feature is off. Its
    // symbol tells whether a candidate screen is currently chosen.
    out.status = {state.headPointerFocusStatus,
                  3,
                  ColourRole::secondary,
                  TextStyle::body,
                  "",
                  state.headPointerFocusCandidateID ? "scope" : "viewfinder"};
    out.cardsShown = state.headPointerFocusEnabled;
    // While the feature is off the cards, reset, permission and help fields keep their defaults,
    // so a reader of this value must check cardsShown before using them.
    if (!out.cardsShown) return out;
    for (const auto& choice : controls.headPointerScreenChoices) {
        HeadPointerScreenCardPresentation card;
        card.id = choice.id;
        card.name = choice.name;
        card.symbol = choice.isDefaultPhysicalDisplay ? "display" : "ipad.landscape";
        card.symbolColour = choice.isCurrentCandidate ? ColourRole::blue : ColourRole::secondary;
        card.detail = choice.isCalibrated ? "방향 등록됨 · 다시 등록" : "정면을 보고 방향 등록";
        card.stateSymbol = choice.isCalibrated ? "checkmark.circle.fill" : "plus.circle";
        card.stateColour = choice.isCalibrated ? ColourRole::green : ColourRole::blue;
        card.current = choice.isCurrentCandidate;
        // Whether a card can be clicked depends on the registrable set and not on calibration, so
        // a screen with a registered direction can be registered again while its id is in that
        // set.
        card.enabled = controls.headPointerRegistrableScreenIDs.contains(choice.id);
        card.registerDirection = DeviceControlCommand{RegisterHeadPointerDirection{choice.id}};
        out.cards.push_back(std::move(card));
    }
    // Reset is enabled as soon as one calibrated display is recorded and disabled when the list is
    // empty.
    out.reset =
        labelledButton("host.head-pointer.reset", "방향 다시 맞추기", "arrow.counterclockwise",
                       DeviceControlCommand{ResetHeadPointerRegistrations{}}, ButtonStyle::bordered,
                       !state.headPointerCalibratedDisplayIDs.empty());
    // This flag decides whether the button appears; the button itself is built below either way.
    // Without a tracker the permission would be of no use, so both conditions must hold.
    out.permissionButtonShown =
        controls.hasHeadTracker && controls.isHeadphoneMotionPermissionBlocked;
    out.permission =
        labelledButton("host.head-pointer.motion-settings", "머리 추적 접근 확인", "gearshape",
                       WindowCommand::OpenPrivacySettings{"Privacy_Motion",
                                                          "머리 추적 접근 설정을 열지 못했습니다."},
                       ButtonStyle::prominent);
    out.help = {
        "일반 모니터 방향을 기본 복귀 위치로 사용합니다. 연결된 보조 화면 또는 기본 모니터 "
        "방향이 0.25초 이상 안정된 뒤 마우스를 처음 움직일 때만 커서를 옮깁니다. "
        "드래그·클릭·키 입력·스크롤·수신기 원격 입력 중에는 작동하지 않습니다.",
        4,
        ColourRole::secondary,
        TextStyle::caption,
        "",
        ""};
    return out;
}

}  // namespace quorvel
