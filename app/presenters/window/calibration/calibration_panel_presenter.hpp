#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/presenters/window/calibration/acoustic_measurements_presenter.hpp"
#include "app/presenters/window/calibration/camera_calibration_presenter.hpp"
#include "app/presenters/window/calibration/display_fine_tuning_presenter.hpp"
#include "app/presenters/window/calibration/left_right_identification_presenter.hpp"
#include "app/presenters/window/calibration/mac_sound_calibration_card_presenter.hpp"
#include "app/presenters/window/calibration/room_measurement_presenter.hpp"
#include "app/presenters/window/sound/speakers_panel_presenter.hpp"

namespace quorvel {

// The advanced workspace's calibration panel, top to bottom: the header with
// its actions, the camera and speaker-test status lines (two lines always
// reserved), the two measurement rows, the room measurement with its review,
// the computer-sound card, the left/right choice, the camera progress and
// proposal while they exist, and the fine-tuning cards or the empty state.
// Pure; main actor.
struct CalibrationPanelPresentation {
    std::string title;
    CalibrationHeaderActionsPresentation headerActions;
    ReservedTextPresentation cameraStatus;
    ReservedTextPresentation speakerTestStatus;
    AcousticMeasurementRowPresentation distance;
    AcousticMeasurementRowPresentation listener;
    RoomMeasurementPresentation room;
    MacSoundCalibrationCardPresentation macSound;
    std::optional<LeftSpeakerChoicePresentation> leftSpeakerChoice;
    std::optional<CameraCalibrationProgressPresentation> cameraProgress;
    std::optional<CalibrationProposalReviewPresentation> proposal;
    std::vector<DisplayFineTuningCardPresentation> displays;
    std::optional<EmptyStatePresentation> empty;

    bool operator==(const CalibrationPanelPresentation&) const = default;
};

CalibrationPanelPresentation presentCalibrationPanel(const HostWindowSnapshot& snapshot);

}  // namespace quorvel
