/*
 * Formats the camera calibration's progress and the proposal it leads to as text and buttons. The
 * progress block needs nothing but the progress value, while the review also takes the snapshot to
 * turn display ids into names. Placement lines are sorted on a copy and then formatted one by one.
 * The review's buttons are locked while the application of a proposal is being validated.
 */
#include "app/presenters/window/calibration/camera_calibration_presenter.hpp"

#include <algorithm>

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/window/ui_number_format.hpp"

namespace quorvel {

namespace {

// Searches the connected displays for the id and returns the caller's fallback if none matches, so
// a display that has disconnected still gets a word in the review.
std::string displayName(const HostWindowSnapshot& snapshot, const DeviceID& id,
                        std::string_view fallback) {
    for (const auto& display : snapshot.state.connectedDisplays) {
        if (display.id == id) return display.name;
    }
    return std::string(fallback);
}

}  // namespace

std::string_view displayEdgeWord(DisplayEdge edge) {
    switch (edge) {
        case DisplayEdge::left:
            return "왼쪽";
        case DisplayEdge::right:
            return "오른쪽";
        case DisplayEdge::above:
            return "위";
        case DisplayEdge::below:
            return "아래";
    }
    return "";
}

CameraCalibrationProgressPresentation presentCameraCalibrationProgress(
    const HostCalibrationProgress& progress) {
    CameraCalibrationProgressPresentation out;
    out.title = {progress.cameraName + " 측정 중", "camera.metering.multispot", ColourRole::primary,
                 TextStyle::headline};
    // The text shows the raw numbers while the bar below uses limited ones: 4 of 3 rounds would
    // read "4 / 3" with a full bar at 3.
    out.count = integerText(progress.completedRounds) + " / " + integerText(progress.totalRounds);
    // Comes before the clamp, which needs an upper bound no lower than 0. A total of 0 becomes 1,
    // so the bar has a valid range and stands at 0.
    out.progressTotal = std::max<std::int64_t>(progress.totalRounds, 1);
    out.progressValue = std::clamp<std::int64_t>(progress.completedRounds, 0, out.progressTotal);
    out.detail = progress.detail;
    out.cancel = labelledButton("", "자동 맞춤 취소", "", SoundCommand::CancelCameraCalibration{},
                                ButtonStyle::destructive);
    return out;
}

std::string calibrationPlacementLine(const HostWindowSnapshot& snapshot,
                                     const DisplayCalibrationPlacement& placement) {
    // The order is counted from 0 and shown from 1, so order 0 reads "1번". A missing display and a
    // missing anchor get different fallback words, which keeps the two apart in the line.
    return integerText(placement.order + 1) + "번 " +
           displayName(snapshot, placement.displayID, "화면") + " · " +
           displayName(snapshot, placement.anchorID, "기준 화면") + " 기준 " +
           std::string(displayEdgeWord(placement.edge)) + " · 원점 " +
           integerText(placement.offset.x) + ", " + integerText(placement.offset.y);
}

CalibrationProposalReviewPresentation presentCalibrationProposalReview(
    const HostWindowSnapshot& snapshot, const DisplayCalibrationProposal& proposal) {
    CalibrationProposalReviewPresentation out;
    out.title = {"검토가 필요한 화면 배치 제안", "rectangle.3.group.bubble.left.fill",
                 ColourRole::primary, TextStyle::headline};
    out.confidence = "신뢰도 " + percentText(proposal.confidence);
    out.explanation = "사진을 전송하지 않고 " + integerText(proposal.contributingRoundCount) +
                      "개 카메라 라운드의 마커 좌표로 계산했습니다. 적용 전 순서와 방향을 "
                      "확인하세요.";
    out.referenceLine =
        "기준 화면: " + displayName(snapshot, proposal.referenceDisplayID, "기준 화면");
    out.orderLine = "전체 순서: ";
    for (std::size_t i = 0; i < proposal.orderedDisplayIDs.size(); ++i) {
        // The arrow goes before every name but the first: two displays read "A → B", and an empty
        // list leaves just the label.
        if (i > 0) out.orderLine += " → ";
        out.orderLine += displayName(snapshot, proposal.orderedDisplayIDs[i], "화면");
    }
    // The proposal is const and is also what the user is asked to apply, so the sort works on a
    // copy.
    std::vector<DisplayCalibrationPlacement> placements = proposal.placements;
    // A stable sort keeps placements with the same order number in the sequence the proposal gave
    // them.
    std::stable_sort(placements.begin(), placements.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });
    for (const auto& placement : placements) {
        out.placementLines.push_back(calibrationPlacementLine(snapshot, placement));
    }
    // While the check runs both buttons are disabled, so the user can neither apply the proposal a
    // second time nor discard it midway.
    const bool validating = snapshot.state.isValidatingCalibrationApplication;
    if (validating) out.validating = "화면 상태 확인 중";
    out.keep = labelledButton("", "기존 배치 유지", "", SoundCommand::KeepExistingLayout{},
                              ButtonStyle::plain, !validating);
    out.apply = labelledButton("", "검토한 배치 적용", "", SoundCommand::ApplyCalibrationProposal{},
                               ButtonStyle::prominent, !validating);
    return out;
}

}  // namespace quorvel
