// The end of the measuring: the accepted rounds solved into a proposal for
// review, and the user's apply, which first has every display confirm over
// its encrypted connection that it still shows the surface that was
// measured. Every failure keeps the existing layout.

#include <algorithm>
#include <set>
#include <utility>

#include "app/model/calibration/camera_calibration_controller.hpp"
#include "core/display/display_calibration_error.hpp"
#include "core/display/display_calibration_solver.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;

constexpr const char* kNoArrangementText =
    "화면 사이의 관측 연결이 충분하지 않아 자동 배치를 만들지 못했습니다. 각 카메라에 다른 화면 "
    "두 대 이상이 함께 보이게 다시 시도하거나 수동 위치를 사용하세요.";
constexpr const char* kUnsafeToConfirmText =
    "자동 배치를 안전하게 확인할 수 없어 적용하지 않았습니다. 기존 배치와 제안은 유지됩니다.";
constexpr const char* kDisplaysDifferText =
    "연결된 화면 구성이 측정 때와 달라 자동 배치를 적용하지 않았습니다.";

}  // namespace

// Says whether a proposal still describes exactly the displays in rows. Display order plays no
// part, since both sides are compared as sets of identifiers. The size check comes first because a
// set hides repeats: with rows A and B, an order of A, B, B has the right set but the wrong size.
bool CameraCalibrationController::proposalFitsDisplays(
    const DisplayCalibrationProposal& proposal, const std::vector<ConnectedDisplaySummary>& rows) {
    const auto& ordered = proposal.orderedDisplayIDs;
    if (ordered.size() != rows.size()) return false;
    std::set<DeviceID> rowIDs;
    for (const auto& row : rows) rowIDs.insert(row.id);
    if (std::set<DeviceID>(ordered.begin(), ordered.end()) != rowIDs) return false;
    // One display stays as the reference, so three displays need two placements. Fewer than two
    // displays need none, and the separate case keeps the unsigned subtraction from wrapping at
    // zero.
    const std::size_t expectedPlacements = ordered.size() < 2 ? 0 : ordered.size() - 1;
    if (proposal.placements.size() != expectedPlacements) return false;
    std::set<DeviceID> placed;
    // A display placed twice would have two positions at once, so a repeated identifier refuses
    // the proposal.
    for (const auto& placement : proposal.placements) {
        if (!placed.insert(placement.displayID).second) return false;
    }
    // The reference must be one of the ordered displays. An empty proposal against an empty row
    // list passes the checks above but ends here, because nothing can be found in an empty order.
    return std::find(ordered.begin(), ordered.end(), proposal.referenceDisplayID) != ordered.end();
}

// Ends the running calibration on the participants first, then solves its rounds. Does nothing
// when no calibration is active, so a second call is harmless. The outcome is either a published
// proposal or a cleared one with an explanation; no layout is changed here.
void CameraCalibrationController::finishCameraCalibration() {
    if (!activeCalibration_) return;
    cancelRoundTimers();
    // The session and rounds are needed after activeCalibration_ is emptied. Moving from the
    // optional's value leaves the optional itself engaged, so the reset() below is still required.
    const ActiveHostCalibration calibration = std::move(*activeCalibration_);
    sendCalibrationCommand(DisplayCalibrationCommand::finish(calibration.session.id),
                           calibration.session.participantIDs());
    activeCalibration_.reset();
    publishProgress(std::nullopt);

    DisplaySizes sizes;
    // Sizes come from the displays connected now, not from the session, so a display that left
    // during the measuring has no entry.
    for (const auto& row : publisher_.state().connectedDisplays)
        sizes[row.id] = {row.mode.logicalWidth(), row.mode.logicalHeight()};
    try {
        auto proposal =
            DisplayCalibrationSolver::solve(calibration.session, calibration.rounds, sizes);
        const auto& expected = calibration.session.displayIDs;
        // Equal count and equal set together rule out a missing, foreign or repeated display. For
        // a session of A and B, a result of A, A has the right count but the set holds only A, and
        // is refused.
        const bool fitsSession = proposal.orderedDisplayIDs.size() == expected.size() &&
                                 std::set<DeviceID>(proposal.orderedDisplayIDs.begin(),
                                                    proposal.orderedDisplayIDs.end()) ==
                                     std::set<DeviceID>(expected.begin(), expected.end()) &&
                                 proposal.confidence >= 0 && proposal.confidence <= 1;
        // Thrown rather than handled here, so that an unusable result ends in the same catch as a
        // solver that found no solution.
        if (!fitsSession)
            throw DisplayCalibrationError(DisplayCalibrationErrorCase::invalidSolution);
        (void)anchoredOrigins(proposal);
        publishProposal(std::move(proposal));
        setStatusMessage("카메라 측정이 끝났습니다. 화면 배치 제안을 확인한 뒤 적용하세요.");
    } catch (const std::exception&) {
        // Clears any earlier proposal too, so the user cannot apply an old arrangement after a
        // failed measurement.
        publishProposal(std::nullopt);
        setStatusMessage(kNoArrangementText);
    }
}

// Only starts the apply: it checks the proposal, asks each display to confirm its surface and arms
// a timeout. The layout step is reached from handleCalibrationSurfaceValidationResponse() once the
// answers are complete.
void CameraCalibrationController::applyCalibrationProposal() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const auto& proposalState = publisher_.state().calibrationProposal;
    if (!proposalState) return;
    if (pendingApplication_) return setStatusMessage("각 화면의 현재 상태를 확인하고 있습니다.");
    // A copy, because proposalState refers into the published state, which publishProposal() below
    // may clear.
    const DisplayCalibrationProposal proposal = *proposalState;
    if (!proposalFitsDisplays(proposal, publisher_.state().connectedDisplays)) {
        // A proposal for other displays is withdrawn. The refusals further down keep it, so the
        // user can try again.
        publishProposal(std::nullopt);
        return setStatusMessage(kDisplaysDifferText);
    }
    // The origins themselves are dropped; the call is made only to learn whether it throws.
    try {
        (void)anchoredOrigins(proposal);
    } catch (const std::exception&) {
        return setStatusMessage(kUnsafeToConfirmText);
    }
    const auto surfaces = currentCalibrationSurfaces(proposal.orderedDisplayIDs);
    if (!surfaces)
        return setStatusMessage(
            "모든 화면의 해상도 변경과 연결 준비가 끝난 뒤 다시 적용하세요. 기존 배치와 제안은 "
            "유지됩니다.");
    std::optional<CalibrationSurfaceValidationBarrier> barrier;
    try {
        // The random challenge identifier tells this try from an earlier one for the same session,
        // whose answers may still arrive.
        barrier.emplace(proposal.sessionID, Uuid::random(), *surfaces);
    } catch (const std::exception&) {
        return setStatusMessage(kUnsafeToConfirmText);
    }

    const Uuid challengeID = barrier->challengeID();
    // Stored before the first request goes out, since the response handler drops answers that
    // match no pending application.
    pendingApplication_ = PendingCalibrationApplication{proposal, *barrier};
    publisher_.publish([](HostPublishedState& state) {
        state.isValidatingCalibrationApplication = true;
        state.statusMessage =
            "각 수신 화면의 현재 방향과 해상도를 암호화된 연결로 확인하고 있습니다.";
    });
    // One display that cannot be asked ends the whole try. Displays earlier in the order may
    // already have their request by then.
    for (const auto& display : proposal.orderedDisplayIDs) {
        const auto& expected = pendingApplication_->barrier.expectedValidations();
        const auto validation = expected.find(display);
        if (validation == expected.end() || record(display) == nullptr) {
            cancelPendingCalibrationApplication();
            return setStatusMessage(
                "화면 상태 확인 연결이 준비되지 않아 적용하지 않았습니다. 제안은 유지됩니다.");
        }
        delegate_.send(display, ControlMessage::make<Kind::calibrationSurfaceValidationRequest>(
                                    validation->second));
    }
    // The timer carries the challenge identifier by value and only a weak pointer, so it neither
    // keeps the controller alive nor ends a later try.
    calibrationApplicationTimeoutTask_.cancel();
    calibrationApplicationTimeoutTask_ = services_.mainActor.postDelayed(
        kConfirmationTimeout, [weak = weak_from_this(), challengeID] {
            if (auto self = weak.lock()) self->confirmationTimedOut(challengeID);
        });
}

void CameraCalibrationController::confirmationTimedOut(const Uuid& challengeID) {
    if (!pendingApplication_ || pendingApplication_->barrier.challengeID() != challengeID) return;
    cancelPendingCalibrationApplication();
    setStatusMessage(
        "일부 화면의 상태 확인 시간이 초과되어 자동 배치를 적용하지 않았습니다. 연결을 확인한 뒤 "
        "다시 시도하세요.");
}

void CameraCalibrationController::handleCalibrationSurfaceValidationResponse(
    const CalibrationSurfaceValidation& validation, bool accepted, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // For answers that break the exchange: besides cancelling the try, it ends the sender's
    // connection. A display that merely changed its surface does not go through here.
    auto refuse = [&](const char* status, const char* reason) {
        cancelPendingCalibrationApplication();
        setStatusMessage(status);
        delegate_.cleanupReceiver(sender, reason);
    };
    // These two come before the look-up of the pending application: a
    // malformed or misattributed answer ends its sender even when late.
    try {
        validation.validate();
    } catch (const std::exception&) {
        return refuse(
            "올바르지 않은 화면 상태 확인 응답을 받아 자동 배치를 적용하지 않았습니다. 제안은 "
            "유지됩니다.",
            "올바르지 않은 화면 상태 확인 응답을 차단했습니다.");
    }
    if (validation.receiverID != sender)
        return refuse("인증된 기기와 화면 상태 응답의 신원이 달라 자동 배치를 적용하지 않았습니다.",
                      "다른 기기의 화면 상태를 대신 확인하려는 응답을 차단했습니다.");
    // A well-formed answer to an earlier request, after a cancel or a
    // timeout, is ignored.
    if (!pendingApplication_ || validation.sessionID != pendingApplication_->barrier.sessionID() ||
        validation.challengeID != pendingApplication_->barrier.challengeID())
        return;

    // The answer is accepted on a copy and written back only afterwards, so a throw leaves the
    // stored barrier as it was.
    auto barrier = pendingApplication_->barrier;
    try {
        barrier.accept(validation, accepted, sender);
    } catch (const CalibrationSurfaceValidationBarrierError& error) {
        // A rejection is a proper answer from a display whose surface changed, so the try ends but
        // the sender stays connected.
        if (error.errorCase() == CalibrationSurfaceValidationBarrierErrorCase::receiverRejected) {
            cancelPendingCalibrationApplication();
            return setStatusMessage(
                "확인 중 한 화면의 방향 또는 해상도가 바뀌어 자동 배치를 적용하지 않았습니다. "
                "제안은 "
                "유지됩니다.");
        }
        return refuse("화면 상태 확인 응답이 요청과 일치하지 않아 자동 배치를 적용하지 않았습니다.",
                      "요청과 일치하지 않는 화면 상태 응답을 차단했습니다.");
    }
    pendingApplication_->barrier = barrier;
    if (!barrier.isComplete()) return;

    // Copied out because the pending application is cancelled before the proposal is applied.
    const DisplayCalibrationProposal proposal = pendingApplication_->proposal;
    const auto& current = publisher_.state().calibrationProposal;
    const auto surfaces = currentCalibrationSurfaces(proposal.orderedDisplayIDs);
    // Time passed while the answers came in, so the published proposal must still equal the one
    // confirmed, and the surfaces must be readable again.
    if (!current || *current != proposal || !surfaces) {
        cancelPendingCalibrationApplication();
        return setStatusMessage(
            "확인 중 연결 또는 화면 구성이 바뀌어 자동 배치를 적용하지 않았습니다. 제안은 "
            "유지됩니다.");
    }
    try {
        barrier.complete(*surfaces);
    } catch (const std::exception&) {
        cancelPendingCalibrationApplication();
        return setStatusMessage(
            "확인 중 화면 방향 또는 해상도가 바뀌어 자동 배치를 적용하지 않았습니다. 제안은 "
            "유지됩니다.");
    }
    cancelPendingCalibrationApplication();
    applyValidatedCalibrationProposal(proposal);
}

}  // namespace quorvel
