// The model's side of the window: the snapshot it reads at each render and
// the sound workspace's part of it.

#include <algorithm>

#include "app/model/acoustic/left_right_speaker_test.hpp"
#include "app/model/acoustic/room_acoustic_corrections.hpp"
#include "app/model/host_app_model.hpp"
#include "app/model/host_app_model_parts.hpp"
#include "app/model/host_window_audio_snapshot.hpp"
#include "app/model/host_window_snapshot.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/display/virtual_display_runtime.hpp"

namespace quorvel {

namespace {

// Builds one row for each measured speaker, joining its name, review, pending proposal and
// approval by device ID, then orders the rows by the speakers' x position. A speaker that has a
// proposal or an approval but no measured position gets no row.
std::vector<HostWindowRoomCorrection> roomCorrectionRows(
    const HostPublishedState& published, const RoomAcousticCorrections& corrections) {
    // Carries the x position beside the row for sorting, so the row type given to the window needs
    // no position field.
    struct Placed {
        double x;
        HostWindowRoomCorrection row;
    };
    std::vector<Placed> placed;
    for (const auto& [speaker, node] : corrections.measuredSpeakers()) {
        HostWindowRoomCorrection row;
        row.id = speaker;
        row.name = deviceDisplayName(published, speaker);
        // A speaker without a review keeps the row's default phase; a missing entry is a normal
        // state here.
        if (auto review = corrections.reviews().find(speaker);
            review != corrections.reviews().end()) {
            row.reviewPhase = review->second.phase();
        }
        // The scan does not stop at the first match, so if several proposals name the same
        // speaker, the decisions of the last one are shown.
        for (const auto& proposal : corrections.pendingProposals()) {
            if (proposal.speakerDeviceID != speaker) continue;
            row.isAwaitingApproval = true;
            row.decisions = proposal.decisions;
        }
        if (auto approved = corrections.authorized().find(speaker);
            approved != corrections.authorized().end()) {
            // The curve is copied even when the approval no longer holds. The separate flag tells
            // the window whether the correction is in force, so both have to be read together.
            row.approvedCurve = approved->second.curve;
            row.isApprovalInForce = corrections.hasValidAuthorizedRoomCorrection(speaker);
        }
        placed.push_back({node.position.xMeters, std::move(row)});
    }
    // Smaller x comes first: speakers at 0.8, -1.2 and 0.8 metres give -1.2, then the two at 0.8
    // in the order measuredSpeakers listed them. The stable sort keeps equal positions from
    // swapping places between renders.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.x < b.x; });
    std::vector<HostWindowRoomCorrection> rows;
    for (auto& entry : placed) rows.push_back(std::move(entry.row));
    return rows;
}

}  // namespace

// Collects what the window needs for one render into a single value. It must run on the main
// actor's queue, as the assertion demands, so the parts read here belong to one moment. Parts that
// take `published` work from the same state that is copied into the snapshot.
HostWindowSnapshot HostAppModel::windowSnapshot() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    const HostPublishedState& published = state();
    HostWindowSnapshot snapshot;
    snapshot.state = published;
    snapshot.readiness = connectionReadinessReport();
    snapshot.permissionSetupStep = currentPermissionSetupStep();
    snapshot.controlCenterNodes = controlCenterNodes(published);
    snapshot.isConnectionSetupComplete = isConnectionSetupComplete();
    snapshot.canRefreshNearbyReceivers = canRefreshNearbyReceivers();
    snapshot.mediaSessionCount = mediaSessionCount(published);
    snapshot.receiverLimitSummary = receiverLimitSummary(published);
    snapshot.nearbyReceivers.reserve(published.discoveredReceivers.size());
    for (const auto& receiver : published.discoveredReceivers) {
        // Busy and suppressed are worked out here for each discovered receiver and travel with it,
        // so the window need not ask the model again while drawing.
        snapshot.nearbyReceivers.push_back({receiver, isEndpointBusy(receiver.endpoint),
                                            isAutomaticReconnectSuppressed(receiver)});
    }
    snapshot.hasActivePairing = hasActivePairing();
    snapshot.runtimeCompatibilityCode = runtimeCompatibilityCode();
    // The message is made from the code already stored in the snapshot, which keeps the two in
    // agreement.
    snapshot.runtimeCompatibilityMessage =
        virtualDisplayCompatibilityMessage(snapshot.runtimeCompatibilityCode);
    snapshot.roomCorrectionStatusText = roomCorrectionStatusText(published);
    snapshot.deviceControls = deviceControlsSnapshot();
    snapshot.audio = windowAudioSnapshot();
    return snapshot;
}

// Gathers the sound workspace's values from the program audio controller, the acoustics part and
// the calibration part. The controller may be absent and is checked; the acoustics, calibration
// and display layout parts are used without a check and must exist before the first snapshot.
HostWindowAudioSnapshot HostAppModel::windowAudioSnapshot() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    const HostPublishedState& published = state();
    HostWindowAudioSnapshot out;
    // The controller is null when the model has no sound platform. The counts and flags then keep
    // the defaults of the snapshot type, while both texts are filled so the disabled toggle can
    // explain itself.
    if (const ProgramAudioController* audio = parts_->programAudioController_.get()) {
        out.programAudioUnavailableReason = audio->programAudioUnavailableReason();
        out.programAudioToggleHelpText = audio->programAudioToggleHelpText();
        out.isAnyProgramAudioChannelSoloed = audio->isAnyProgramAudioChannelSoloed();
        out.programAudioChannelCount = audio->programAudioChannelCount();
        out.isSpeakerLeftRightConfirmed = audio->isSpeakerLeftRightConfirmed();
        out.recommendedSpeakerSkinTitle = audio->recommendedSpeakerSkinTitle();
        out.speakerSkinGroupReceiverCount =
            static_cast<int>(audio->speakerSkinGroupReceiverIDs().size());
    } else {
        // Without a sound platform no speaker channel is ever prepared.
        out.programAudioUnavailableReason = "오디오 역할로 준비된 iPhone/iPad가 있어야 합니다.";
        out.programAudioToggleHelpText = *out.programAudioUnavailableReason;
    }
    out.audioOnlyDeviceSessions = audioOnlyDeviceSessionSummaries(published);

    // The pairs below report two separate facts: whether a record of a run exists now, and whether
    // a new run may start. Both can be false, so the window should not derive one from the other.
    const AcousticFlowRecords& records = parts_->acoustics_->records();
    out.hasActiveSpeakerTest = records.activeSpeakerTest.has_value();
    out.canStartSpeakerTest = parts_->acoustics_->canStartSpeakerTest();
    out.hasActiveSurroundGroupPulse = records.activeSurroundGroupPulse.has_value();
    out.canStartSurroundGroupPulse = parts_->acoustics_->canStartSurroundGroupPulse();
    out.hasActiveAcousticCalibration = records.activeAcousticCalibration.has_value();
    out.canStartAcousticCalibration = parts_->acoustics_->canStartAcousticCalibration();
    out.hasActiveListenerLocalization = records.activeListenerLocalization.has_value();
    out.canStartListenerLocalization = parts_->acoustics_->canStartListenerLocalization();
    out.hasActiveRoomAcousticMeasurement = records.activeRoomAcousticMeasurement.has_value();
    // A measurement also needs a sensor that is ready, so the start button stays disabled when the
    // acoustics part would allow a run but no sensor ID is available.
    out.canStartRoomAcousticMeasurement =
        parts_->acoustics_->canStartRoomAcousticMeasurement() &&
        parts_->acoustics_->readyRoomMeasurementSensorID().has_value();
    out.roomCorrections = roomCorrectionRows(published, parts_->acoustics_->roomCorrections());

    // The summary is built just while a plan is pending; otherwise the field keeps its default,
    // and the plan is not dereferenced.
    if (published.pendingSpeakerIdentificationPlan) {
        out.speakerIdentificationSummaryText = speakerIdentificationSummaryText(
            published, *published.pendingSpeakerIdentificationPlan);
    }
    LeftRightSpeakerTest& test = parts_->acoustics_->speakerTest();
    out.speakerIdentificationBasisExplanation = test.speakerIdentificationBasisExplanation();
    out.speakerEndpointChoices = test.speakerEndpointChoices();
    // The separate approval is offered only while the confirmed pair's
    // displays stay put because of protected places alone.
    out.speakerDisplayPlacementDecision = test.speakerDisplayPlacementReplacesProtectedPlacements();

    out.cameraCalibrationStatus = parts_->calibration_->cameraCalibrationStatus();
    out.canStartCameraCalibration = parts_->calibration_->canStartCameraCalibration();
    for (const auto& display : published.connectedDisplays) {
        // Each connected display gets an entry under its ID, even if its list of modes is empty,
        // so a lookup for a connected display finds a key.
        out.displayModeOptions[display.id] =
            parts_->displayLayouts_->displayModeOptions(display.id);
    }
    return out;
}

}  // namespace quorvel
