#pragma once

#include <optional>
#include <string>

#include "app/presenters/window/calibration/left_right_identification_presenter.hpp"

namespace quorvel {

// The sound workspace's left/right test card: its own start and stop
// buttons with the test's status beside them, and the choice block of the
// calibration panel with the workspace's own instruction. Pure; main actor.
struct StereoTestPresentation {
    // "스피커 좌·우 확인" (prominent), or "좌·우 시험 중지" while a test runs.
    ButtonPresentation testButton;
    ReservedTextPresentation status;
    std::optional<LeftSpeakerChoicePresentation> choice;

    bool operator==(const StereoTestPresentation&) const = default;
};

StereoTestPresentation presentStereoTest(const HostWindowSnapshot& snapshot);

}  // namespace quorvel
