#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/acoustic/left_right_speaker_test_rules.hpp"
#include "app/model/host_summary_types.hpp"
#include "core/layout/display_mode_catalog.hpp"
#include "core/room/adaptive_acoustic_correction_proposal.hpp"
#include "core/room/adaptive_acoustic_correction_review_phase.hpp"
#include "core/support/device_id.hpp"
#include "core/surround/surround_channel_role.hpp"
#include "core/surround/surround_group_recovery_coordinator.hpp"
#include "core/surround/surround_output_device_kind.hpp"

namespace quorvel {

// One output channel of the speaker group as the sound and calibration pages
// list it, with its two computed lines.
struct HostWindowSpeakerAssignment {
    DeviceID id;
    std::string deviceName;
    SurroundOutputDeviceKind outputKind = SurroundOutputDeviceKind::iPadRemote;
    std::optional<SurroundChannelRole> channelRole;
    SurroundSpeakerRecoveryPhase recoveryPhase = SurroundSpeakerRecoveryPhase::active;
    double channelGain = 1;
    bool isGroupMuted = false;
    bool isSoloed = false;
    std::string timingDetail;
    std::optional<std::string> playbackHealthDetail;

    bool operator==(const HostWindowSpeakerAssignment&) const = default;
};

// One speaker the last room measurement measured, with where the review of
// its proposal stands: the bands' verdicts and gains while the proposal waits
// for the user, the approved gains once approved (and whether that approval
// still holds for the device session the speaker is in).
struct HostWindowRoomCorrection {
    DeviceID id;
    std::string name;
    // Absent when the measurement gave no proposal for it.
    std::optional<AdaptiveAcousticCorrectionReviewPhase> reviewPhase;
    bool isAwaitingApproval = false;
    bool isApprovalInForce = false;
    // Six, in band order, while the proposal waits.
    std::vector<AcousticBandCorrectionDecision> decisions;
    std::optional<AdaptiveAcousticCorrectionCurve> approvedCurve;

    bool operator==(const HostWindowRoomCorrection&) const = default;
};

// What the sound workspace and the calibration panel read beyond the
// published state: the model's computed flags, texts and lists for the
// speaker group, the acoustic flows, the left/right identification and the
// camera calibration, at the instant of the snapshot. A value; main actor.
struct HostWindowAudioSnapshot {
    // Compiled once, in host_window_audio_snapshot.cpp.
    HostWindowAudioSnapshot();
    HostWindowAudioSnapshot(const HostWindowAudioSnapshot&);
    HostWindowAudioSnapshot(HostWindowAudioSnapshot&&) noexcept;
    HostWindowAudioSnapshot& operator=(const HostWindowAudioSnapshot&);
    HostWindowAudioSnapshot& operator=(HostWindowAudioSnapshot&&) noexcept;
    ~HostWindowAudioSnapshot();

    // Computer sound to the group.
    std::optional<std::string> programAudioUnavailableReason;
    std::string programAudioToggleHelpText;
    std::string programAudioLayoutTitle;
    std::string programAudioOutputDetailText;
    // In the model's order.
    std::vector<HostWindowSpeakerAssignment> programAudioSpeakerAssignments;
    bool isAnyProgramAudioChannelSoloed = false;
    int programAudioChannelCount = 0;
    bool isSpeakerLeftRightConfirmed = false;
    std::optional<std::string> recommendedSpeakerSkinTitle;
    int speakerSkinGroupReceiverCount = 0;
    std::vector<ConnectedDeviceSessionSummary> audioOnlyDeviceSessions;

    // The acoustic flows: which one runs, and which may start now.
    bool hasActiveSpeakerTest = false;
    bool canStartSpeakerTest = false;
    bool hasActiveSurroundGroupPulse = false;
    bool canStartSurroundGroupPulse = false;
    bool hasActiveAcousticCalibration = false;
    bool canStartAcousticCalibration = false;
    bool hasActiveListenerLocalization = false;
    bool canStartListenerLocalization = false;
    // A room measurement may start when no other flow runs and the iPhone
    // at the listening position is ready.
    bool hasActiveRoomAcousticMeasurement = false;
    bool canStartRoomAcousticMeasurement = false;
    // In the order the measurement placed the speakers on its line.
    std::vector<HostWindowRoomCorrection> roomCorrections;

    // The left/right identification waiting for the user's answer.
    std::optional<std::string> speakerIdentificationSummaryText;
    std::optional<std::string> speakerIdentificationBasisExplanation;
    std::vector<SpeakerEndpointChoice> speakerEndpointChoices;
    bool speakerDisplayPlacementDecision = false;

    // The camera calibration and the displays' modes.
    std::string cameraCalibrationStatus;
    bool canStartCameraCalibration = false;
    std::map<DeviceID, std::vector<DisplayModeOption>> displayModeOptions;

    bool operator==(const HostWindowAudioSnapshot&) const;
};

}  // namespace quorvel
