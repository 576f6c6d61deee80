#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/model/calibration/host_calibration_progress.hpp"
#include "app/presenters/window/window_controls.hpp"
#include "core/display/display_calibration_proposal.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// The camera auto-fit's two blocks in the calibration panel: the progress
// of a running measurement, and the review of the proposal it produced with
// its lines and its two buttons. Names come from the connected displays;
// one that left is "화면", or "기준 화면" for the reference and an anchor.
// Pure; main actor.
struct CameraCalibrationProgressPresentation {
    LabelPresentation title;
    // "2 / 3".
    std::string count;
    std::int64_t progressValue = 0;
    // Never below 1.
    std::int64_t progressTotal = 1;
    std::string detail;
    ButtonPresentation cancel;

    bool operator==(const CameraCalibrationProgressPresentation&) const = default;
};

CameraCalibrationProgressPresentation presentCameraCalibrationProgress(
    const HostCalibrationProgress& progress);

struct CalibrationProposalReviewPresentation {
    LabelPresentation title;
    // "신뢰도 88%".
    std::string confidence;
    std::string explanation;
    std::string referenceLine;
    std::string orderLine;
    // Sorted by order, equal orders in the proposal's sequence.
    std::vector<std::string> placementLines;
    // The spinner row "화면 상태 확인 중" while the displays confirm.
    std::optional<std::string> validating;
    ButtonPresentation keep;
    ButtonPresentation apply;

    bool operator==(const CalibrationProposalReviewPresentation&) const = default;
};

CalibrationProposalReviewPresentation presentCalibrationProposalReview(
    const HostWindowSnapshot& snapshot, const DisplayCalibrationProposal& proposal);

// One placement's line: "1번 NAME · ANCHOR 기준 왼쪽 · 원점 -120, 0".
std::string calibrationPlacementLine(const HostWindowSnapshot& snapshot,
                                     const DisplayCalibrationPlacement& placement);

std::string_view displayEdgeWord(DisplayEdge edge);

}  // namespace quorvel
