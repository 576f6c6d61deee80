/*
 * Turns the host snapshot into the buttons, labels and texts that help the user tell the left
 * speaker from the right. Nothing is carried out here: each button holds the SoundCommand its
 * press stands for. The header buttons follow the audio flags, while the choice block exists only
 * for a pending identification plan and takes its buttons from the two list builders, which other
 * screens can call as well. A clock row needs one diagnostic summary and no snapshot.
 */
#include "app/presenters/window/calibration/left_right_identification_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/device_clock_presenter.hpp"

namespace quorvel {

CalibrationHeaderActionsPresentation presentCalibrationHeaderActions(
    const HostWindowSnapshot& snapshot) {
    const HostWindowAudioSnapshot& audio = snapshot.audio;
    CalibrationHeaderActionsPresentation out;
    // One slot serves both states, so start and stop can't show together. The stop button is given
    // no enabled flag: canStartSpeakerTest gates starting only and must not block ending a running
    // test.
    if (audio.hasActiveSpeakerTest) {
        out.speakerTest =
            labelledButton("", "스피커 시험 중지", "stop.circle.fill",
                           SoundCommand::CancelSpeakerTest{}, ButtonStyle::destructive);
    } else {
        out.speakerTest = labelledButton("", "스피커 좌우 확인", "speaker.wave.2.fill",
                                         SoundCommand::RequestStereoTest{}, ButtonStyle::bordered,
                                         audio.canStartSpeakerTest);
    }
    // Without a placement decision the optional stays empty, so there is no button at all, not a
    // disabled one.
    if (audio.speakerDisplayPlacementDecision) {
        out.applyToDisplays =
            labelledButton("", "좌·우를 화면에도 적용", "rectangle.2.swap",
                           SoundCommand::RequestSpeakerDisplayPlacement{}, ButtonStyle::prominent);
        out.applyToDisplays->toolTip = "기존 수동 또는 카메라 배치를 확인 후 교체합니다.";
    }
    // Unlike the button above, this one is present in every state and is only disabled while the
    // camera calibration can't start.
    out.cameraAutoFit = labelledButton("", "카메라로 화면 자동 맞춤", "viewfinder",
                                       SoundCommand::StartCameraCalibration{},
                                       ButtonStyle::prominent, audio.canStartCameraCalibration);
    return out;
}

std::vector<ButtonPresentation> speakerEndpointChoiceButtons(const HostWindowSnapshot& snapshot) {
    std::vector<ButtonPresentation> out;
    // The order is the snapshot's. The command carries the choice's id, not its name or position,
    // so two devices with the same name still give different answers.
    for (const auto& choice : snapshot.audio.speakerEndpointChoices) {
        out.push_back(labelledButton("", choice.name + "이(가) 실제 왼쪽", "speaker.wave.2.fill",
                                     SoundCommand::ConfirmLeftSpeaker{choice.id},
                                     ButtonStyle::prominent));
    }
    return out;
}

std::vector<ButtonPresentation> speakerTestRelistenButtons() {
    // The flag in the command is the only difference between the two requests: true replays with
    // left and right swapped, false replays unchanged.
    return {labelledButton("", "좌우 바꾸고 다시 듣기", "arrow.left.arrow.right",
                           SoundCommand::RelistenSpeakerTest{true}, ButtonStyle::bordered),
            labelledButton("", "다시 듣기", "repeat", SoundCommand::RelistenSpeakerTest{false},
                           ButtonStyle::bordered)};
}

std::optional<LeftSpeakerChoicePresentation> presentLeftSpeakerChoice(
    const HostWindowSnapshot& snapshot, LeftSpeakerChoiceContext context) {
    // The pending plan alone decides whether the block exists. The texts below are optional
    // extras: a missing summary leaves an empty headline, and the device buttons are still built.
    if (!snapshot.state.pendingSpeakerIdentificationPlan) return std::nullopt;
    LeftSpeakerChoicePresentation out;
    out.summary = {snapshot.audio.speakerIdentificationSummaryText.value_or(""),
                   "arrow.left.and.right.circle.fill", ColourRole::blue, TextStyle::headline};
    if (const auto& basis = snapshot.audio.speakerIdentificationBasisExplanation) {
        out.basisExplanation = {*basis, "exclamationmark.triangle.fill", ColourRole::orange,
                                TextStyle::caption};
    }
    // Only this sentence depends on the context; summary, choices and relisten buttons are the
    // same in both places.
    out.instruction =
        context == LeftSpeakerChoiceContext::calibrationPanel
            ? "식별음을 들은 뒤, 실제로 왼쪽에 놓인 기기를 누르세요. 확장 화면도 같은 좌·우로 즉시 "
              "맞춥니다."
            : "식별음을 들은 뒤 실제 왼쪽 기기를 선택하세요. 화면 역할도 준비된 기기는 같은 "
              "좌·우로 "
              "즉시 배치됩니다.";
    out.choices = speakerEndpointChoiceButtons(snapshot);
    out.relisten = speakerTestRelistenButtons();
    return out;
}

DeviceClockRowPresentation presentDeviceClockRow(const DeviceClockDiagnosticSummary& row) {
    DeviceClockRowPresentation out;
    out.id = row.id;
    std::string phase;
    // Text and dot colour are set together in each case so they can't drift apart. A device called
    // Desk in the stale phase gives "Desk · 재측정 필요" with an orange dot.
    switch (row.diagnostic.phase) {
        case ClockSynchronizationPhase::probing:
            phase = "시계 측정 중";
            out.dot = ColourRole::blue;
            break;
        case ClockSynchronizationPhase::estimating:
            phase = "보정 확인 중";
            out.dot = ColourRole::blue;
            break;
        case ClockSynchronizationPhase::synchronized:
            phase = "동기화됨";
            out.dot = ColourRole::green;
            break;
        case ClockSynchronizationPhase::stale:
            phase = "재측정 필요";
            out.dot = ColourRole::orange;
            break;
        case ClockSynchronizationPhase::failed:
            phase = "측정 실패";
            out.dot = ColourRole::red;
            break;
    }
    out.title = row.deviceName + " · " + phase;
    out.detail = clockDiagnosticLine(row.diagnostic);
    return out;
}

}  // namespace quorvel
