// The session of a camera calibration: the start, each camera's round, the
// advance to the next camera, the commands to the receivers and the
// cancellation of a calibration or of a proposal's confirmation.

#include "app/model/calibration/camera_calibration_controller.hpp"

#include <algorithm>
#include <utility>

#include "core/protocol/control_message.hpp"
#include "core/protocol/display_payload_validation.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;

// Used in the progress and timeout texts for a camera that has no entry among the pending
// receivers.
constexpr const char* kReferenceCameraName = "기준 iPhone";

}  // namespace

std::shared_ptr<CameraCalibrationController> CameraCalibrationController::create(
    Services services, HostStatePublisher& publisher, Delegate& delegate) {
    // Shared ownership is a precondition of the timers: they take weak_from_this(), which yields a
    // usable pointer only for an object owned by a shared_ptr.
    return std::make_shared<CameraCalibrationController>(PassKey{}, std::move(services), publisher,
                                                         delegate);
}

CameraCalibrationController::CameraCalibrationController(PassKey, Services services,
                                                         HostStatePublisher& publisher,
                                                         Delegate& delegate)
    : services_(std::move(services)), publisher_(publisher), delegate_(delegate) {}

CameraCalibrationController::~CameraCalibrationController() {
    // The round timers hold the controller weakly, so a late one would find nothing to lock;
    // cancelling drops them from the actor early.
    cancelRoundTimers();
    calibrationApplicationTimeoutTask_.cancel();
}

const std::map<DeviceID, PendingReceiver>& CameraCalibrationController::pending() const {
    return delegate_.pending();
}

// Null means the receiver has no record. Otherwise the pointer leads into the delegate's map and
// holds only until that entry is erased, so look it up again rather than store it.
const PendingReceiver* CameraCalibrationController::record(const DeviceID& receiver) const {
    const auto& all = pending();
    const auto found = all.find(receiver);
    return found == all.end() ? nullptr : &found->second;
}

void CameraCalibrationController::setStatusMessage(std::string text) {
    // The text is captured by reference and moved from inside the lambda, so this relies on the
    // lambda running before publish returns.
    publisher_.publish([&](HostPublishedState& state) { state.statusMessage = std::move(text); });
}

void CameraCalibrationController::publishProgress(std::optional<HostCalibrationProgress> progress) {
    publisher_.publish(
        [&](HostPublishedState& state) { state.calibrationProgress = std::move(progress); });
}

void CameraCalibrationController::publishProposal(
    std::optional<DisplayCalibrationProposal> proposal) {
    publisher_.publish(
        [&](HostPublishedState& state) { state.calibrationProposal = std::move(proposal); });
}

// The name from the receiver's descriptor wins; until there is one, the name of the connection's
// peer stands in.
std::string CameraCalibrationController::cameraName(const DeviceID& camera) const {
    const PendingReceiver* found = record(camera);
    if (found == nullptr) return kReferenceCameraName;
    if (found->descriptor) return found->descriptor->name;
    return found->peer.name;
}

// Clearing the reconciliation handle matters as much as cancelling it:
// handleCalibrationObservation takes a set handle as a round already waiting, and a stale one
// would make it drop the next camera's valid round.
void CameraCalibrationController::cancelRoundTimers() {
    calibrationTimeoutTask_.cancel();
    calibrationTimeoutTask_ = {};
    if (calibrationObservationReconciliationTask_)
        calibrationObservationReconciliationTask_->cancel();
    calibrationObservationReconciliationTask_.reset();
}

// --- the start -------------------------------------------------------------------------

void CameraCalibrationController::startCameraCalibration() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // A refusal shows the same sentence the panel uses for readiness, so the user sees the reason.
    if (!canStartCameraCalibration()) return setStatusMessage(cameraCalibrationStatus());
    // The sound stops and the touch lease goes even when the start is then
    // refused below: the user asked to measure, and a speaker would howl
    // into the phone's microphone.
    if (publisher_.state().programAudioEnabled)
        delegate_.stopProgramAudio("카메라 보정 중 하울링을 막기 위해 컴퓨터 소리를 중지했습니다.");
    delegate_.releaseRemoteTouchLease();

    const auto sensor = readyReferenceCalibrationSensorID();
    if (!sensor) return setStatusMessage("준비된 전용 iPhone 보정 센서를 찾지 못했습니다.");
    const auto& reports = delegate_.sensorReadiness();
    // The whole report is needed, not only the sensor's ID: it is stored with the calibration, and
    // the capture evidence of a later round is compared with it.
    const auto report = reports.find(*sensor);
    if (report == reports.end() || !report->second.isReady())
        return setStatusMessage(
            "전용 iPhone의 카메라·움직임 센서 준비 상태가 만료되었습니다. 다시 연결하세요.");

    const auto& rows = publisher_.state().connectedDisplays;
    std::vector<DeviceID> displayIDs;
    for (const auto& row : rows) displayIDs.push_back(row.id);
    auto session = DisplayCalibrationSession::withCamera(
        Uuid::random(), *sensor, std::move(displayIDs),
        DisplayCalibrationCameraPolicy::dedicatedExternalReference);
    // Validation comes before anything is stored or published, so a refused session leaves the
    // proposal under review and activeCalibration_ as they were.
    try {
        validateForProtocol(session);
    } catch (const std::exception& error) {
        return setStatusMessage("화면 보정 세션을 안전하게 만들 수 없습니다: " +
                                userErrorText(error));
    }

    // From here the start can no longer be refused, so the older proposal may go.
    publishProposal(std::nullopt);
    // The modes form the baseline of the whole calibration: reconcileObservation compares the
    // displays with them before it counts a round, so they are taken once here and not renewed per
    // round.
    ActiveHostCalibration calibration;
    for (const auto& row : publisher_.state().connectedDisplays)
        calibration.displayModes[row.id] = row.mode;
    calibration.session = std::move(session);
    calibration.referenceSensorReadiness = report->second;
    // The ID and the round count are read before the calibration is moved into the member;
    // afterwards the local one no longer holds them reliably.
    const Uuid sessionID = calibration.session.id;
    const auto totalRounds = static_cast<std::int64_t>(calibration.session.cameraIDs.size());
    activeCalibration_ = std::move(calibration);
    // This entry has no camera name yet; beginNextCalibrationRound replaces it with one that names
    // the first camera.
    publishProgress(HostCalibrationProgress{sessionID, 0, totalRounds, "",
                                            "전용 iPhone 기준 카메라를 준비하는 중입니다."});
    beginNextCalibrationRound();
}

// --- rounds ------------------------------------------------------------------------------

void CameraCalibrationController::beginNextCalibrationRound() {
    // A reconciliation left from an earlier round must not survive into this one, where its set
    // handle would block the new observation.
    if (calibrationObservationReconciliationTask_)
        calibrationObservationReconciliationTask_->cancel();
    calibrationObservationReconciliationTask_.reset();
    if (!activeCalibration_) return;
    auto& calibration = *activeCalibration_;
    const auto cameras = static_cast<std::int64_t>(calibration.session.cameraIDs.size());
    // A bounds guard only. The step from the last camera to the solving is taken in
    // advanceCalibrationCamera.
    if (calibration.currentCameraIndex >= cameras) return;

    const DeviceID camera =
        calibration.session.cameraIDs[static_cast<std::size_t>(calibration.currentCameraIndex)];
    // Each round gets a fresh ID, even within one session. Reports and timers carry the ID they
    // were made for, so one from an earlier round fails the comparison with currentRoundID.
    const Uuid roundID = Uuid::random();
    calibration.currentRoundID = roundID;
    const std::string name = cameraName(camera);
    // The index in the progress is zero-based: the first of two cameras is published as 0 of 2.
    publishProgress(HostCalibrationProgress{
        calibration.session.id, calibration.currentCameraIndex, cameras, name,
        name + "을 손으로 안정되게 들고 연결된 화면 전체를 안내선 안에 맞추세요."});
    // The command goes to the session's participants, not only to the camera whose turn it is; the
    // command itself names that camera.
    sendCalibrationCommand(
        DisplayCalibrationCommand::beginRound(calibration.session, roundID, camera),
        calibration.session.participantIDs());

    // One handle serves all rounds, so the old timer is cancelled before it is overwritten.
    calibrationTimeoutTask_.cancel();
    // The name is captured by value because the camera's record may be gone when the timer fires,
    // and the timeout message still has to name it.
    calibrationTimeoutTask_ = services_.mainActor.postDelayed(
        kRoundTimeout,
        [weak = weak_from_this(), sessionID = calibration.session.id, roundID, camera, name] {
            if (auto self = weak.lock()) self->roundTimedOut(sessionID, roundID, camera, name);
        });
}

// Shared exit of a round that counted, was declined or ran out. With two cameras, the first call
// moves the index from 0 to 1 and begins the second round; the next moves it to 2, which is past
// the end, and finishes the calibration.
void CameraCalibrationController::advanceCalibrationCamera() {
    if (!activeCalibration_) return;
    cancelRoundTimers();
    auto& calibration = *activeCalibration_;
    calibration.currentCameraIndex += 1;
    // With no current round, a late report or timer matches nothing until the next round sets its
    // own ID.
    calibration.currentRoundID.reset();
    if (calibration.currentCameraIndex <
        static_cast<std::int64_t>(calibration.session.cameraIDs.size()))
        return beginNextCalibrationRound();
    finishCameraCalibration();
}

void CameraCalibrationController::sendCalibrationCommand(const DisplayCalibrationCommand& command,
                                                         const std::vector<DeviceID>& receivers) {
    try {
        // Checked once before the loop, so an invalid command reaches none of the receivers rather
        // than some of them.
        command.validate();
    } catch (const std::exception&) {
        setStatusMessage("안전하지 않은 화면 보정 명령을 보내지 않았습니다.");
        return;
    }
    for (const auto& receiver : receivers) {
        // A participant that left is skipped; the others still hear it.
        if (record(receiver) == nullptr) continue;
        delegate_.send(receiver, ControlMessage::make<Kind::calibrationCommand>(command));
    }
}

// --- cancellation ------------------------------------------------------------------------

void CameraCalibrationController::cancelCameraCalibration() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Without a running calibration this does nothing, not even to the status line, so the callers
    // below need not check first.
    if (!activeCalibration_) return;
    // A copy, so the ID and the participants do not depend on activeCalibration_ while the
    // commands go out.
    const auto session = activeCalibration_->session;
    sendCalibrationCommand(DisplayCalibrationCommand::cancel(session.id), session.participantIDs());
    cancelRoundTimers();
    activeCalibration_.reset();
    publishProgress(std::nullopt);
    // A caller with a more exact reason sets its own status after this call, as
    // reconcileObservation does.
    setStatusMessage("카메라 화면 보정을 취소했습니다. 기존 화면 배치는 그대로 유지됩니다.");
}

// Drops only the wait for confirmations; the proposal stays published unless the caller clears it
// too. There is no early return, so the validating flag is lowered even when nothing was pending.
void CameraCalibrationController::cancelPendingCalibrationApplication() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    calibrationApplicationTimeoutTask_.cancel();
    calibrationApplicationTimeoutTask_ = {};
    pendingApplication_.reset();
    publisher_.publish(
        [](HostPublishedState& state) { state.isValidatingCalibrationApplication = false; });
}

void CameraCalibrationController::keepExistingLayout() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    cancelPendingCalibrationApplication();
    publishProposal(std::nullopt);
    setStatusMessage("자동 배치 제안을 적용하지 않았습니다. 기존 화면 배치를 유지합니다.");
}

// --- what a receiver's end or a change means -------------------------------------------

bool CameraCalibrationController::isCalibrationDisplay(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!activeCalibration_) return false;
    const auto& displays = activeCalibration_->session.displayIDs;
    return std::find(displays.begin(), displays.end(), receiver) != displays.end();
}

bool CameraCalibrationController::isCalibrationParticipant(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!activeCalibration_) return false;
    // Kept in a local so that begin and end below come from the same container.
    const auto participants = activeCalibration_->session.participantIDs();
    return std::find(participants.begin(), participants.end(), receiver) != participants.end();
}

bool CameraCalibrationController::isProposalDisplay(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The published state is where the proposal lives; the controller has no copy of its own
    // outside a pending application.
    const auto& proposal = publisher_.state().calibrationProposal;
    if (!proposal) return false;
    const auto& ids = proposal->orderedDisplayIDs;
    return std::find(ids.begin(), ids.end(), receiver) != ids.end();
}

bool CameraCalibrationController::isPendingApplicationDisplay(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!pendingApplication_) return false;
    const auto& ids = pendingApplication_->proposal.orderedDisplayIDs;
    return std::find(ids.begin(), ids.end(), receiver) != ids.end();
}

void CameraCalibrationController::receiverCleanedUp(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The camera's own end cancels nothing: its round runs out instead.
    if (isCalibrationDisplay(receiver)) cancelCameraCalibration();
    // Tested separately from the session above, since a proposal can be under review when no
    // calibration runs.
    if (isProposalDisplay(receiver)) {
        cancelPendingCalibrationApplication();
        publishProposal(std::nullopt);
    }
}

void CameraCalibrationController::receiverDisconnectedByUser(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Only the confirmation is dropped here. The proposal stays until receiverCleanedUp is called
    // for this receiver.
    if (isPendingApplicationDisplay(receiver)) cancelPendingCalibrationApplication();
    // The test covers the session's participants, wider than the display test in
    // receiverCleanedUp: a disconnect the user asked for ends the calibration at once instead of
    // waiting for a timeout.
    if (isCalibrationParticipant(receiver)) cancelCameraCalibration();
}

void CameraCalibrationController::displayTopologyChanged() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // No receiver is tested, because the computer's monitors bear on the placement of the whole
    // cluster.
    cancelCameraCalibration();
    cancelPendingCalibrationApplication();
    publishProposal(std::nullopt);
}

void CameraCalibrationController::stop() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The cancel command is skipped for receivers without a record, so call this while they are
    // still pending or they will not hear it. A published proposal is left in place.
    cancelCameraCalibration();
    cancelPendingCalibrationApplication();
}

}  // namespace quorvel
