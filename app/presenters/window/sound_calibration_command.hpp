#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "app/model/host_summary_types.hpp"
#include "core/display/display_layout.hpp"
#include "core/support/device_id.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

// What one control of the sound workspace or the calibration panel does: a
// change of the view state (a confirmation asked for, a device selected) or
// one model operation, with the values the user saw. The main window's
// command type carries these as one of its cases. Values.
namespace SoundCommand {

// The computer-sound switch: on starts the group; off lets go of the audio-only
// receivers waiting to join and stops the sound, saying so.
struct SetMacSoundEnabled {
    bool enabled;
    bool operator==(const SetMacSoundEnabled&) const = default;
};
struct OpenSystemAudioCaptureSettings {
    bool operator==(const OpenSystemAudioCaptureSettings&) const = default;
};
struct ToggleProgramAudioGroupPaused {
    bool operator==(const ToggleProgramAudioGroupPaused&) const = default;
};
struct SetIncludesMacLocalSpeaker {
    bool included;
    bool operator==(const SetIncludesMacLocalSpeaker&) const = default;
};
struct SetProgramAudioVolume {
    double volume;
    bool operator==(const SetProgramAudioVolume&) const = default;
};
struct ApplyRecommendedSpeakerSkin {
    bool operator==(const ApplyRecommendedSpeakerSkin&) const = default;
};
struct ClearProgramAudioSolo {
    bool operator==(const ClearProgramAudioSolo&) const = default;
};
struct ResetProgramAudioMixer {
    bool operator==(const ResetProgramAudioMixer&) const = default;
};
struct ResetProgramAudioRoleOverrides {
    bool operator==(const ResetProgramAudioRoleOverrides&) const = default;
};
struct SetProgramAudioChannelRole {
    SurroundChannelRole role;
    DeviceID device;
    bool operator==(const SetProgramAudioChannelRole&) const = default;
};
struct SetProgramAudioChannelGain {
    double gain;
    DeviceID device;
    bool operator==(const SetProgramAudioChannelGain&) const = default;
};
struct SetProgramAudioChannelMuted {
    bool muted;
    DeviceID device;
    bool operator==(const SetProgramAudioChannelMuted&) const = default;
};
struct SetProgramAudioChannelSoloed {
    bool soloed;
    DeviceID device;
    bool operator==(const SetProgramAudioChannelSoloed&) const = default;
};
// Milliseconds, added to the stored trim.
struct AdjustProgramAudioDelayTrim {
    double milliseconds;
    DeviceID device;
    bool operator==(const AdjustProgramAudioDelayTrim&) const = default;
};
struct ResetProgramAudioDelayTrim {
    DeviceID device;
    bool operator==(const ResetProgramAudioDelayTrim&) const = default;
};
// Metres, added to the stored distance.
struct AdjustProgramAudioDistance {
    double meters;
    DeviceID device;
    bool operator==(const AdjustProgramAudioDistance&) const = default;
};
struct ClearProgramAudioDistance {
    DeviceID device;
    bool operator==(const ClearProgramAudioDistance&) const = default;
};

// View state: the confirmations asked for. (The quick control target, a
// display back to extended and its quality cap are the device controls'
// own commands.)
struct RequestControlCenterDisconnect {
    DeviceID device;
    bool operator==(const RequestControlCenterDisconnect&) const = default;
};
struct RequestAudioOnlyDisconnect {
    ConnectedDeviceSessionSummary session;
    bool operator==(const RequestAudioOnlyDisconnect&) const = default;
};
struct RequestDisplayDisconnect {
    ConnectedDisplaySummary display;
    bool operator==(const RequestDisplayDisconnect&) const = default;
};
struct RequestDisplayMirror {
    ConnectedDisplaySummary display;
    bool operator==(const RequestDisplayMirror&) const = default;
};
struct RequestStereoTest {
    bool operator==(const RequestStereoTest&) const = default;
};
struct RequestSpeakerDisplayPlacement {
    bool operator==(const RequestSpeakerDisplayPlacement&) const = default;
};
struct RequestSynchronizedPulse {
    bool operator==(const RequestSynchronizedPulse&) const = default;
};

// The acoustic flows.
struct CancelSpeakerTest {
    bool operator==(const CancelSpeakerTest&) const = default;
};
struct ConfirmLeftSpeaker {
    DeviceID device;
    bool operator==(const ConfirmLeftSpeaker&) const = default;
};
// The pending plan again, or with left and right exchanged; nothing without
// a pending plan.
struct RelistenSpeakerTest {
    bool swapped;
    bool operator==(const RelistenSpeakerTest&) const = default;
};
struct CancelSurroundGroupPulse {
    bool operator==(const CancelSurroundGroupPulse&) const = default;
};
struct StartAcousticCalibration {
    bool operator==(const StartAcousticCalibration&) const = default;
};
struct CancelAcousticCalibration {
    bool operator==(const CancelAcousticCalibration&) const = default;
};
struct StartListenerLocalization {
    bool operator==(const StartListenerLocalization&) const = default;
};
struct CancelListenerLocalization {
    bool operator==(const CancelListenerLocalization&) const = default;
};

// The room measurement, started by hand, and the review of its proposals:
// one speaker's, or every pending one's when none is named.
struct StartRoomAcousticMeasurement {
    bool operator==(const StartRoomAcousticMeasurement&) const = default;
};
struct StopRoomAcousticMeasurement {
    bool operator==(const StopRoomAcousticMeasurement&) const = default;
};
struct ApproveRoomCorrection {
    std::optional<DeviceID> speaker;
    bool operator==(const ApproveRoomCorrection&) const = default;
};
struct RejectRoomCorrection {
    std::optional<DeviceID> speaker;
    bool operator==(const RejectRoomCorrection&) const = default;
};
// The 30-minute ambience check, stored.
struct SetAutomaticAmbienceAdaptiveEnabled {
    bool enabled;
    bool operator==(const SetAutomaticAmbienceAdaptiveEnabled&) const = default;
};

// The camera calibration.
struct StartCameraCalibration {
    bool operator==(const StartCameraCalibration&) const = default;
};
struct CancelCameraCalibration {
    bool operator==(const CancelCameraCalibration&) const = default;
};
// "기존 배치 유지": the proposal goes and the status line says so.
struct KeepExistingLayout {
    bool operator==(const KeepExistingLayout&) const = default;
};
struct ApplyCalibrationProposal {
    bool operator==(const ApplyCalibrationProposal&) const = default;
};

// The fine tuning of one receiver display.
struct SetReceiverDisplayMode {
    DisplayMode mode;
    DeviceID display;
    bool operator==(const SetReceiverDisplayMode&) const = default;
};
enum class AppearanceStep {
    brighten,
    dim,
    increaseContrast,
    decreaseContrast,
    increaseSaturation,
    decreaseSaturation,
    warmWhitePoint,
    coolWhitePoint,
    reset,
};
struct StepDisplayAppearance {
    AppearanceStep step;
    DeviceID display;
    bool operator==(const StepDisplayAppearance&) const = default;
};
// Absent: the iPad keeps its own brightness.
struct SetDisplayPanelBrightness {
    std::optional<double> brightness;
    DeviceID display;
    bool operator==(const SetDisplayPanelBrightness&) const = default;
};
struct MoveDisplay {
    DisplayEdge edge;
    DeviceID display;
    bool operator==(const MoveDisplay&) const = default;
};
// Display points: x grows to the right, y downwards.
struct SetDisplayFineOffset {
    std::int64_t horizontal;
    std::int64_t vertical;
    DeviceID display;
    bool operator==(const SetDisplayFineOffset&) const = default;
};
struct ResetDisplayPlacement {
    DeviceID display;
    bool operator==(const ResetDisplayPlacement&) const = default;
};

}  // namespace SoundCommand

// The variant's copies, moves, destruction and comparison are compiled once,
// in sound_calibration_command.cpp; in every other way it is the variant.
struct SoundCalibrationCommand
    : std::variant<
          SoundCommand::SetMacSoundEnabled, SoundCommand::OpenSystemAudioCaptureSettings,
          SoundCommand::ToggleProgramAudioGroupPaused, SoundCommand::SetIncludesMacLocalSpeaker,
          SoundCommand::SetProgramAudioVolume, SoundCommand::ApplyRecommendedSpeakerSkin,
          SoundCommand::ClearProgramAudioSolo, SoundCommand::ResetProgramAudioMixer,
          SoundCommand::ResetProgramAudioRoleOverrides, SoundCommand::SetProgramAudioChannelRole,
          SoundCommand::SetProgramAudioChannelGain, SoundCommand::SetProgramAudioChannelMuted,
          SoundCommand::SetProgramAudioChannelSoloed, SoundCommand::AdjustProgramAudioDelayTrim,
          SoundCommand::ResetProgramAudioDelayTrim, SoundCommand::AdjustProgramAudioDistance,
          SoundCommand::ClearProgramAudioDistance, SoundCommand::RequestControlCenterDisconnect,
          SoundCommand::RequestAudioOnlyDisconnect, SoundCommand::RequestDisplayDisconnect,
          SoundCommand::RequestDisplayMirror, SoundCommand::RequestStereoTest,
          SoundCommand::RequestSpeakerDisplayPlacement, SoundCommand::RequestSynchronizedPulse,
          SoundCommand::CancelSpeakerTest, SoundCommand::ConfirmLeftSpeaker,
          SoundCommand::RelistenSpeakerTest, SoundCommand::CancelSurroundGroupPulse,
          SoundCommand::StartAcousticCalibration, SoundCommand::CancelAcousticCalibration,
          SoundCommand::StartListenerLocalization, SoundCommand::CancelListenerLocalization,
          SoundCommand::StartRoomAcousticMeasurement, SoundCommand::StopRoomAcousticMeasurement,
          SoundCommand::ApproveRoomCorrection, SoundCommand::RejectRoomCorrection,
          SoundCommand::SetAutomaticAmbienceAdaptiveEnabled, SoundCommand::StartCameraCalibration,
          SoundCommand::CancelCameraCalibration, SoundCommand::KeepExistingLayout,
          SoundCommand::ApplyCalibrationProposal, SoundCommand::SetReceiverDisplayMode,
          SoundCommand::StepDisplayAppearance, SoundCommand::SetDisplayPanelBrightness,
          SoundCommand::MoveDisplay, SoundCommand::SetDisplayFineOffset,
          SoundCommand::ResetDisplayPlacement> {
    using variant::variant;

    SoundCalibrationCommand();
    SoundCalibrationCommand(const SoundCalibrationCommand&);
    SoundCalibrationCommand(SoundCalibrationCommand&&) noexcept;
    SoundCalibrationCommand& operator=(const SoundCalibrationCommand&);
    SoundCalibrationCommand& operator=(SoundCalibrationCommand&&) noexcept;
    ~SoundCalibrationCommand();

    bool operator==(const SoundCalibrationCommand&) const;
};

struct HostRootViewState;
class SoundCalibrationActions;

// Runs one command: a view-state change, or one model operation through
// `actions` (none without them). Main actor.
void performSoundCalibrationCommand(const SoundCalibrationCommand& command,
                                    HostRootViewState& viewState, SoundCalibrationActions* actions);

}  // namespace quorvel
