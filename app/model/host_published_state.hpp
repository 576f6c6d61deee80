#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/model/acoustic/device_clock_diagnostic_summary.hpp"
#include "app/model/calibration/host_calibration_progress.hpp"
#include "app/model/connection/host_qr_quick_connection_availability.hpp"
#include "app/model/head_pointer/headphone_motion_runtime_state.hpp"
#include "app/model/host_summary_types.hpp"
#include "app/model/settings/host_setting_values.hpp"
#include "core/audio/mac_local_surround_playback.hpp"
#include "core/audio/program_audio_channel_control.hpp"
#include "core/audio/program_audio_playback_health.hpp"
#include "core/audio/program_audio_source_format_telemetry.hpp"
#include "core/clock/clock_synchronization_update.hpp"
#include "core/display/display_calibration_proposal.hpp"
#include "core/display/display_layout.hpp"
#include "core/listener/listener_acoustic_direction_estimator.hpp"
#include "core/pairing/trusted_peer_record.hpp"
#include "core/room/adaptive_acoustic_correction_proposal.hpp"
#include "core/room/adaptive_acoustic_correction_review_phase.hpp"
#include "core/skin/material_skin_recommendation.hpp"
#include "core/support/device_id.hpp"
#include "core/surround/speaker_identification_plan.hpp"
#include "core/surround/surround_channel_role.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "transport/discovery/discovered_receiver.hpp"
#include "transport/discovery/discovery_state.hpp"
#include "transport/pairing/pairing_session_state.hpp"

namespace quorvel {

// One program-audio clock node as the views list it.
struct ProgramAudioClockDiagnosticSummary {
    DeviceID id;
    std::string deviceName;
    ClockSynchronizationNodeDiagnostic diagnostic;
    bool operator==(const ProgramAudioClockDiagnosticSummary&) const = default;
};

// Everything the model shows; views read it and re-render when the model's
// change signal fires. Controllers write it through HostStatePublisher only,
// on the main actor. The members that mirror a stored setting come from
// HostSettingValues, with the defaults of the settings table.
struct HostPublishedState : HostSettingValues {
    // Compiled once, in host_published_state.cpp: the state has some sixty
    // members, and every view and controller copies or drops it.
    HostPublishedState();
    HostPublishedState(const HostPublishedState&);
    HostPublishedState(HostPublishedState&&) noexcept;
    HostPublishedState& operator=(const HostPublishedState&);
    HostPublishedState& operator=(HostPublishedState&&) noexcept;
    ~HostPublishedState();

    std::vector<DiscoveredReceiver> discoveredReceivers;
    std::vector<USBMuxDevice> usbDevices;
    std::vector<ConnectedDisplaySummary> connectedDisplays;
    std::vector<ConnectedDeviceSessionSummary> connectedDeviceSessions;
    DiscoveryState discoveryState = DiscoveryState::stopped();
    // True from a successful start until a stop begins; work that arrives
    // while it is false is refused or dropped.
    bool isRunning = false;
    std::string statusMessage = "주변 기기를 찾는 중입니다.";
    // How often the status line was set through setStatusMessage, the text
    // it already showed included: an outcome that repeats word for word (a
    // second attempt that fails as the first did) still reaches whoever reads
    // the line as a log. Writers of such outcomes set the line through it.
    std::uint64_t statusMessageRevision = 0;
    // The camera calibration: its progress while it measures, the proposal
    // under review, and whether the displays are confirming their surfaces
    // before the proposal is laid out.
    std::optional<HostCalibrationProgress> calibrationProgress;
    std::optional<DisplayCalibrationProposal> calibrationProposal;
    bool isValidatingCalibrationApplication = false;
    std::vector<TrustedPeerRecord> trustedDevices;
    std::string automaticAmbienceAdaptiveRuntimeStatus =
        "꺼짐 · 마이크를 열거나 음색을 자동 변경하지 않습니다.";
    // Computer sound to the speaker group: the switch, the pause, its one status
    // line, the computer's own output while isolated, the approval hint, the
    // captured format, the local channel's health and the clock nodes.
    bool programAudioEnabled = false;
    bool programAudioPaused = false;
    std::string programAudioStatus =
        "컴퓨터에서 재생 중인 음악·영상 소리를 수신 기기로 보낼 수 있습니다.";
    bool isMacOriginalOutputSilenced = false;
    bool isAwaitingSystemAudioCaptureAuthorization = false;
    std::optional<ProgramAudioSourceFormatTelemetry> programAudioSourceFormat;
    std::optional<MacLocalSurroundPlaybackHealth> macLocalSurroundPlaybackHealth;
    std::vector<ProgramAudioClockDiagnosticSummary> programAudioClockDiagnostics;
    // The channel settings: explicit roles, mixer strips, trims and
    // distances, per output (the host's own id for its speaker).
    std::map<DeviceID, SurroundChannelRole> programAudioRoleOverrides;
    std::map<DeviceID, ProgramAudioChannelControl> programAudioChannelControls;
    std::map<DeviceID, double> programAudioDelayTrimMilliseconds;
    std::map<DeviceID, double> programAudioDistanceFromListenerMeters;
    // Each speaker's last shown playback health.
    std::map<DeviceID, ProgramAudioPlaybackHealth> programAudioPlaybackHealth;
    // The skin recommended for the group from the computer's own sound, and
    // the panel's line about it.
    std::optional<MaterialSkinRecommendation> programAudioMaterialSkinRecommendation;
    std::string programAudioAutoSkinStatus =
        "스피커 2대 이상을 연결하면 컴퓨터 원본 소리 기준으로 같은 스킨을 추천합니다.";
    std::string pairingCode;
    // The side of the computer's display where the next admitted receiver's
    // display goes.
    DisplayEdge placement = DisplayEdge::right;
    // The state last reported by the pairing being shown.
    PairingSessionState pairingState;
    // True only while the pairing in progress waits for the code.
    bool isShowingCodeEntry = false;
    std::string headPointerFocusStatus =
        "기능을 켜고 AirPods를 연결하면 화면 방향을 등록할 수 있습니다.";
    // The screen the head selects now, the screens with a registered
    // direction, and what head motion last reported.
    std::optional<DeviceID> headPointerFocusCandidateID;
    std::set<DeviceID> headPointerCalibratedDisplayIDs;
    HeadphoneMotionRuntimeState headphoneMotionState;
    bool screenCaptureAuthorized = false;
    bool accessibilityAuthorized = false;
    bool localNetworkAccessDenied = false;
    std::string permissionGuidance = "권한 상태를 확인하는 중입니다.";
    bool isShowingPermissionSetup = false;
    bool hasPresentedPermissionSetupThisLaunch = false;
    // From the start of an emergency recovery until the host has restarted.
    bool isEmergencyRecoveryRunning = false;
    // Receivers whose automatic reconnection the user paused (by disconnecting
    // them); kept across every stop, so a sleep cannot undo the choice.
    std::set<DeviceID> automaticReconnectSuppressed;
    // Why the settings could not be read or written, or empty.
    std::string settingsProblem;
    // Receivers whose session mode is being changed (switching or rolling
    // back); the views show them as busy.
    std::set<DeviceID> sessionModeChangeReceiverIDs;
    // Receivers with an unanswered speaker-role upgrade request.
    std::set<DeviceID> speakerRoleUpgradeReceiverIDs;
    // Receivers whose speaker channel failed while their display stays; the
    // views offer the retry.
    std::set<DeviceID> speakerRolePreparationFailedReceiverIDs;
    // The left/right arrangement the user confirmed, and one waiting for the
    // confirmation.
    std::optional<SpeakerIdentificationPlan> confirmedSpeakerIdentificationPlan;
    std::optional<SpeakerIdentificationPlan> pendingSpeakerIdentificationPlan;
    // The status lines of the speaker test, the synchronized pulse, the
    // distance measurement, the room measurement and the listener's
    // position, each saying what its flow offers until it first runs.
    std::string stereoTestStatus =
        "연결 후 낮은 음량의 좌·우 식별음으로 스피커를 확인할 수 있습니다.";
    std::string synchronizedSurroundPulseStatus =
        "오디오 역할 기기 2대 이상에서 공통 시각 예약 펄스를 시험할 수 있습니다.";
    std::string acousticCalibrationStatus =
        "두 기기에서 직접 허용하면 짧은 측정음으로 기기 사이 거리를 제안할 수 있습니다.";
    std::string roomAcousticMeasurementStatus =
        "iPhone을 청취 위치에 두면 각 iPad의 룸 응답을 순서대로 측정할 수 있습니다.";
    std::string listenerLocalizationStatus =
        "각 기기의 내장 마이크로 사용자의 한 번의 ‘탁!’을 듣고 청취 방향을 제안할 수 있습니다.";
    // The direction of the last localization; dropped when a run starts,
    // ends without one, or a receiver's move is accepted.
    std::optional<ListenerLocalizationEstimate> listenerLocalizationEstimate;
    // One row per device clock, by name as a file browser orders names, then
    // by receiver id.
    std::vector<DeviceClockDiagnosticSummary> deviceClockDiagnostics;
    // The offered QR invitation's pairing URL and expiry; absent while no
    // code is to be shown (none offered, or its receiver is being paired).
    std::optional<std::string> qrInvitationPayload;
    std::optional<std::chrono::system_clock::time_point> qrInvitationExpiresAt;
    HostQRQuickConnectionAvailability qrQuickConnectionAvailability =
        HostQRQuickConnectionAvailability::hostStopped;
    // While set, the views ask whether trusted receivers should reconnect by
    // themselves, naming this newly trusted receiver.
    std::optional<std::string> automaticReconnectPreferencePeerName;
    // The text of the direct address field, as the user typed it; the
    // typed-address connection reads it and never clears it.
    std::string manualAddress;
    // Room correction: how many approved corrections are in force, and where
    // the review of the latest proposal stands.
    int approvedRoomAcousticCorrectionCount = 0;
    AdaptiveAcousticCorrectionReviewPhase adaptiveAcousticCorrectionReviewPhase =
        AdaptiveAcousticCorrectionReviewPhase::idle;
    // The last room measurement's proposals still waiting for the user, in
    // the order of its reports.
    std::vector<AdaptiveAcousticCorrectionProposal> pendingRoomAcousticCorrectionProposals;

    void setStatusMessage(std::string text) {
        statusMessage = std::move(text);
        ++statusMessageRevision;
    }
};

}  // namespace quorvel
