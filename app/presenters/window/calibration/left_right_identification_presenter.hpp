#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct DeviceClockDiagnosticSummary;
struct HostWindowSnapshot;

// The left/right identification in the calibration panel: the header's
// action row (test, re-apply to the displays, camera auto-fit), the choice
// block of a finished test with its device buttons and two re-listen
// buttons, and the device clock rows. The sound workspace's left/right card
// reuses the buttons and the block. Pure; main actor.

struct CalibrationHeaderActionsPresentation {
    // "스피커 좌우 확인", or "스피커 시험 중지" while a test runs.
    ButtonPresentation speakerTest;
    // "좌·우를 화면에도 적용", only while protected placements kept the
    // displays in place.
    std::optional<ButtonPresentation> applyToDisplays;
    ButtonPresentation cameraAutoFit;

    bool operator==(const CalibrationHeaderActionsPresentation&) const = default;
};

CalibrationHeaderActionsPresentation presentCalibrationHeaderActions(
    const HostWindowSnapshot& snapshot);

struct LeftSpeakerChoicePresentation {
    LabelPresentation summary;
    std::optional<LabelPresentation> basisExplanation;
    std::string instruction;
    // One per endpoint choice, the proposed left first.
    std::vector<ButtonPresentation> choices;
    std::vector<ButtonPresentation> relisten;

    bool operator==(const LeftSpeakerChoicePresentation&) const = default;
};

// Which instruction the block shows: the calibration panel's or the sound
// workspace's (they differ on purpose).
enum class LeftSpeakerChoiceContext { calibrationPanel, soundWorkspace };

// Absent while no plan waits for the user's answer.
std::optional<LeftSpeakerChoicePresentation> presentLeftSpeakerChoice(
    const HostWindowSnapshot& snapshot, LeftSpeakerChoiceContext context);

std::vector<ButtonPresentation> speakerEndpointChoiceButtons(const HostWindowSnapshot& snapshot);
std::vector<ButtonPresentation> speakerTestRelistenButtons();

struct DeviceClockRowPresentation {
    DeviceID id;
    ColourRole dot = ColourRole::blue;
    // "NAME · 동기화됨".
    std::string title;
    std::string detail;

    bool operator==(const DeviceClockRowPresentation&) const = default;
};

DeviceClockRowPresentation presentDeviceClockRow(const DeviceClockDiagnosticSummary& row);

}  // namespace quorvel
