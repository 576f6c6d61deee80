/*
 * Turns pending questions into confirmation dialogs and carries out the answer to the one being
 * shown. The presenter reads the fields of HostRootViewState, plus the reconnect peer name in the
 * snapshot, and builds a dialog per set field with ready-made commands in its buttons.
 * HostDialogSession holds one such dialog: choose runs a button's command, and close ends the
 * dialog without one. Both go through clearDialogField, which resets the field so that the next
 * presentation leaves the dialog out. The flags chosen_ and closed_ link the two calls, because a
 * choice may be followed by a close.
 */
#include "app/presenters/window/confirmation_dialogs_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

namespace {

using namespace WindowCommand;

// Device names inside titles and buttons stand between typographic quotes.
std::string quoted(const std::string& name) {
    return "‘" + name + "’";
}

// The object name comes from the enum's case name, so HostDialogID::mirror gives
// "host.dialog.mirror". The button names are built on it, and renaming a case changes them too.
HostDialogPresentation dialog(HostDialogID id, std::string title, std::string message) {
    HostDialogPresentation out;
    out.id = id;
    out.objectName = "host.dialog." + std::string(caseName(id));
    out.title = std::move(title);
    out.message = std::move(message);
    return out;
}

// The number in the object name is the button count before this one is added. The reconnect
// question therefore gets .choice0, .choice1 and .choice2, and the number equals the index that
// HostDialogSession::choose takes. This holds as long as the choices are added before the cancel
// button.
void addChoice(HostDialogPresentation& dialog, std::string title, HostWindowCommand command,
               HostDialogButtonRole role = HostDialogButtonRole::normal) {
    dialog.buttons.push_back({dialog.objectName + ".choice" + std::to_string(dialog.buttons.size()),
                              std::move(title), role, std::move(command)});
}

// The command stays empty, which is how HostDialogSession::choose recognises this button and turns
// the click into a close.
void addCancel(HostDialogPresentation& dialog, std::string title = "취소") {
    dialog.buttons.push_back(
        {dialog.objectName + ".cancel", std::move(title), HostDialogButtonRole::cancel, {}});
}

constexpr auto kDestructive = HostDialogButtonRole::destructive;

}  // namespace

std::vector<HostDialogPresentation> presentConfirmationDialogs(const HostWindowSnapshot& snapshot,
                                                               const HostRootViewState& viewState) {
    const HostRootViewState& v = viewState;
    // The blocks below test their fields independently, so several questions can be pending
    // together. The position of a block decides its place in the queue; moving one changes which
    // dialog shows first.
    std::vector<HostDialogPresentation> out;

    if (v.displayToMirror) {
        auto d = dialog(HostDialogID::mirror, "컴퓨터 주 화면을 이 기기에 미러링할까요?",
                        "컴퓨터 주 화면의 알림과 개인정보도 함께 보일 수 있습니다. 미러링 중에는 "
                        "좌표 오류를 막기 위해 수신 기기의 터치·키보드·트랙패드를 잠급니다.");
        addChoice(d, quoted(v.displayToMirror->name) + "에 미러링",
                  MirrorDisplay{v.displayToMirror->id});
        addCancel(d);
        out.push_back(std::move(d));
    }
    if (v.isConfirmingStereoTest) {
        auto d = dialog(HostDialogID::stereoTest, "낮은 음량의 스피커 위치 식별음을 재생할까요?",
                        "이 단계는 자동 위치 측정이 아닙니다. 한 기기는 내장 좌·우 스피커를 "
                        "확인합니다. 여러 기기는 컴퓨터의 화면 배치를 기준으로 식별음을 차례로 "
                        "내고, 사용자가 실제 왼쪽 기기를 선택한 뒤에만 채널을 확정합니다. 이 "
                        "시험은 마이크를 사용하지 않으며 Bluetooth·AirPlay·외장 출력을 "
                        "차단합니다.");
        addChoice(d, "3초 후 좌우 확인음 시작", StartSpeakerIdentificationTest{});
        addCancel(d);
        out.push_back(std::move(d));
    }
    if (v.isConfirmingSpeakerDisplayPlacement) {
        auto d = dialog(HostDialogID::speakerDisplayPlacement,
                        "스피커 좌·우를 확장 화면에도 적용할까요?",
                        "저장된 수동 위치와 카메라 자동 맞춤 결과를 해제하고, 확인한 왼쪽 "
                        "스피커는 왼쪽 화면으로, 오른쪽 스피커는 오른쪽 화면으로 옮깁니다. 스피커 "
                        "전용 연결의 화면 상태는 바뀌지 않습니다.");
        addChoice(d, "기존 화면 배치를 바꾸고 적용", ApplySpeakerPlacementToDisplays{},
                  kDestructive);
        // Cancelling here keeps the current arrangement, so the button names that outcome instead
        // of using the default title.
        addCancel(d, "기존 화면 배치 유지");
        out.push_back(std::move(d));
    }
    if (v.isConfirmingSynchronizedPulseTest) {
        auto d = dialog(HostDialogID::synchronizedPulse,
                        "모든 기기에서 낮은 음량의 동기화 펄스를 재생할까요?",
                        "각 iPad가 먼저 오디오 엔진을 준비한 뒤 동일한 컴퓨터 기준 미래 시각에 "
                        "짧은 펄스를 예약합니다. 이 결과는 전자적 예약 동기화 확인이며, 실제 "
                        "스피커 소리의 도착 편차는 외부 마이크로 측정하기 전까지 완료로 표시하지 "
                        "않습니다.");
        addChoice(d, "1초 뒤 공통 시각에 재생", StartSurroundGroupPulse{});
        addCancel(d);
        out.push_back(std::move(d));
    }
    if (v.displayToDisconnect) {
        auto d = dialog(HostDialogID::disconnectDisplay, "이 확장 화면의 연결을 종료할까요?",
                        "눌린 입력을 해제하고 영상·가상 화면·암호화 세션을 순서대로 정리합니다.");
        addChoice(d, quoted(v.displayToDisconnect->name) + " 안전하게 종료",
                  DisconnectReceiver{v.displayToDisconnect->id}, kDestructive);
        addCancel(d);
        out.push_back(std::move(d));
    }
    if (v.audioOnlySessionToDisconnect) {
        auto d = dialog(HostDialogID::disconnectAudioOnly, "이 스피커 연결을 종료할까요?",
                        "오디오 버퍼와 암호화 연결을 순서대로 정리하고, 사용자가 다시 허용할 "
                        "때까지 이 기기의 자동 재연결을 일시 정지합니다.");
        addChoice(d, quoted(v.audioOnlySessionToDisconnect->name) + " 안전하게 종료",
                  DisconnectReceiver{v.audioOnlySessionToDisconnect->id}, kDestructive);
        addCancel(d);
        out.push_back(std::move(d));
    }
    if (v.isConfirmingTrustReset) {
        auto d = dialog(HostDialogID::trustReset, "신뢰 기기 기록을 모두 삭제할까요?",
                        "다음 연결부터 각 기기의 6자리 번호와 현장 승인을 다시 확인해야 합니다.");
        addChoice(d, "모두 삭제", ResetTrustedDevices{}, kDestructive);
        addCancel(d);
        out.push_back(std::move(d));
    }
    if (v.trustRecordToRemove) {
        // The removal command takes the whole record, not just an id, so the fingerprint in the
        // message and the name on the button belong to the very record that is removed.
        const auto& record = *v.trustRecordToRemove;
        auto d = dialog(HostDialogID::trustRecordRemoval, "이 기기의 신뢰 기록을 삭제할까요?",
                        "키 지문 " + record.fingerprint() +
                            ". 다음 연결에서 6자리 번호를 다시 확인해야 합니다.");
        addChoice(d, quoted(record.displayName) + " 삭제", RemoveTrustedDevice{record},
                  kDestructive);
        addCancel(d);
        out.push_back(std::move(d));
    }
    // This question is driven by the model's state, not by a view state field. It stays in the
    // list until the model drops the name, whatever clearDialogField does.
    if (const auto& name = snapshot.state.automaticReconnectPreferencePeerName) {
        auto d = dialog(HostDialogID::reconnectPreference,
                        quoted(*name) + "에 다음부터 바로 연결할까요?",
                        "6자리 번호로 확인한 기기 키를 키링에 보관합니다. 선택한 기간에는 기기를 "
                        "발견하면 새 암호화 세션으로 자동 연결하고, 오류로 끊기면 자동 "
                        "복구합니다. 기간이 지나면 직접 연결해야 하지만 PIN은 신뢰 기록을 삭제할 "
                        "때까지 반복하지 않습니다. 직접 종료하거나 키가 바뀌면 자동 연결하지 "
                        "않습니다.");
        addChoice(d, "계속 자동 재연결",
                  ApplyAutomaticReconnectChoice{TrustedReconnectWindow::untilRevoked, *name});
        addChoice(d, "1일 동안 자동 재연결 허용",
                  ApplyAutomaticReconnectChoice{TrustedReconnectWindow::oneDay, *name});
        addChoice(d, "1시간 동안 자동 재연결 허용",
                  ApplyAutomaticReconnectChoice{TrustedReconnectWindow::oneHour, *name});
        // Cancel has a meaning of its own here: it reaches HostDialogSession::close, which sends
        // DeclineAutomaticReconnect.
        addCancel(d, "자동 연결 안 함");
        out.push_back(std::move(d));
    }
    if (v.controlCenterDisplayToMirror) {
        auto d =
            dialog(HostDialogID::controlCenterMirror, "컴퓨터 주 화면을 이 기기에 미러링할까요?",
                   "독립 확장 화면을 제거하기 전에 그 화면의 창을 컴퓨터 기본 화면으로 "
                   "가져오세요. 미러링 중에는 커서·창 이동과 화면 위치 제어를 사용할 수 "
                   "없습니다.");
        // The command is the same as in the first mirror dialog; the separate field, the message
        // and this flag tie the question to the control center.
        d.belongsToControlCenter = true;
        addChoice(d, quoted(v.controlCenterDisplayToMirror->name) + "에 미러링",
                  MirrorDisplay{v.controlCenterDisplayToMirror->id});
        addCancel(d);
        out.push_back(std::move(d));
    }
    if (v.controlCenterDisconnectID) {
        auto d = dialog(HostDialogID::controlCenterDisconnect,
                        "선택한 기기의 연결을 안전하게 종료할까요?",
                        "화면·음향 역할을 순서대로 정리하고 이 컴퓨터를 다시 실행하기 전까지 해당 "
                        "기기의 자동 재연결을 멈춥니다.");
        d.belongsToControlCenter = true;
        // Named as the model names the device now; gone with the device.
        for (const auto& node : snapshot.controlCenterNodes) {
            // With a matching node the buttons are the disconnect choice at index 0 and cancel at
            // index 1. If the device has gone, cancel stands alone at index 0, so choose(0) closes
            // the dialog and disconnects nothing. The break keeps it to one choice even if an id
            // occurs twice.
            if (node.id != *v.controlCenterDisconnectID) continue;
            addChoice(d, quoted(node.name) + " 안전하게 종료",
                      DisconnectReceiver{*v.controlCenterDisconnectID}, kDestructive);
            break;
        }
        addCancel(d);
        out.push_back(std::move(d));
    }
    return out;
}

// A new HostDialogID that has a view state field needs a case here; otherwise the field stays set
// after an answer and the same question is presented again.
void clearDialogField(HostRootViewState& state, HostDialogID id) {
    switch (id) {
        case HostDialogID::mirror:
            state.displayToMirror.reset();
            return;
        case HostDialogID::stereoTest:
            state.isConfirmingStereoTest = false;
            return;
        case HostDialogID::speakerDisplayPlacement:
            state.isConfirmingSpeakerDisplayPlacement = false;
            return;
        case HostDialogID::synchronizedPulse:
            state.isConfirmingSynchronizedPulseTest = false;
            return;
        case HostDialogID::disconnectDisplay:
            state.displayToDisconnect.reset();
            return;
        case HostDialogID::disconnectAudioOnly:
            state.audioOnlySessionToDisconnect.reset();
            return;
        case HostDialogID::trustReset:
            state.isConfirmingTrustReset = false;
            return;
        case HostDialogID::trustRecordRemoval:
            state.trustRecordToRemove.reset();
            return;
        // The peer name lives in the snapshot's state, which this function cannot reach, so there
        // is nothing to reset.
        case HostDialogID::reconnectPreference:
            return;
        case HostDialogID::controlCenterMirror:
            state.controlCenterDisplayToMirror.reset();
            return;
        case HostDialogID::controlCenterDisconnect:
            state.controlCenterDisconnectID.reset();
            return;
    }
}

void HostDialogSession::choose(std::size_t button, HostWindowCommandContext context) {
    // A second click, or an index past the current buttons, is ignored. The bound is checked
    // against the dialog as last updated, whose button count may have changed.
    if (chosen_ || button >= dialog_.buttons.size()) return;
    const auto& command = dialog_.buttons[button].command;
    // The cancel button ends up here with chosen_ still false, so close treats it as an answer
    // without a choice.
    if (!command) return close(context);
    // Set before the command runs, so that a choose or close arriving during the command neither
    // repeats it nor declines the reconnect question.
    chosen_ = true;
    performWindowCommand(*command, context);
    // The field is cleared after the command has run, and without waiting for a close, so the
    // answered question leaves the list even if none follows.
    clearDialogField(context.viewState, dialog_.id);
}

void HostDialogSession::close(HostWindowCommandContext context) {
    if (closed_) return;
    // Set first, so a close triggered while the decline command runs returns at once. For the
    // reconnect question, choose(0) followed by close sends the chosen period and no decline;
    // close alone sends one decline.
    closed_ = true;
    // A choice closes the dialog too; only a close without one declines.
    if (dialog_.id == HostDialogID::reconnectPreference && !chosen_) {
        performWindowCommand(WindowCommand::DeclineAutomaticReconnect{}, context);
    }
    clearDialogField(context.viewState, dialog_.id);
}

}  // namespace quorvel
