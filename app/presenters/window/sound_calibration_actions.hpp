#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/model/host_summary_types.hpp"
#include "core/display/display_layout.hpp"
#include "core/support/device_id.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

// The model operations the sound workspace and the calibration panel end
// in, each the model's operation of the same name; the window's commands
// reach nothing else. Every operation is pure: an implementation that leaves
// one out does not compile, so no control of the window can end in nothing.
// Main actor only.
class SoundCalibrationActions {
public:
    virtual ~SoundCalibrationActions() = default;

    // Computer sound to the speaker group.
    virtual void startProgramAudioGroup() = 0;
    // Lets go of the audio-only receivers waiting to join, then stops the
    // sound with the switch's own reason.
    virtual void switchProgramAudioOff() = 0;
    virtual void openSystemAudioCaptureSettings() = 0;
    virtual void toggleProgramAudioGroupPaused() = 0;
    virtual void setIncludesMacLocalSpeaker(bool included) = 0;
    virtual void setProgramAudioVolume(double volume) = 0;
    virtual void applyRecommendedSpeakerSkin() = 0;

    // The mixer and the trims.
    virtual void clearProgramAudioSolo() = 0;
    virtual void resetProgramAudioMixer() = 0;
    virtual void resetProgramAudioRoleOverrides() = 0;
    virtual void setProgramAudioChannelRole(SurroundChannelRole role, const DeviceID& device) = 0;
    virtual void setProgramAudioChannelGain(double gain, const DeviceID& device) = 0;
    virtual void setProgramAudioChannelMuted(bool muted, const DeviceID& device) = 0;
    virtual void setProgramAudioChannelSoloed(bool soloed, const DeviceID& device) = 0;
    virtual void adjustProgramAudioDelayTrim(double milliseconds, const DeviceID& device) = 0;
    virtual void resetProgramAudioDelayTrim(const DeviceID& device) = 0;
    virtual void adjustProgramAudioDistance(double meters, const DeviceID& device) = 0;
    virtual void clearProgramAudioDistance(const DeviceID& device) = 0;

    // The acoustic flows; each cancel tells the participants and shows
    // `status`.
    virtual void cancelSpeakerTest(const std::string& status) = 0;
    virtual void confirmLeftSpeaker(const DeviceID& device) = 0;
    // With the pending plan, swapped or not; nothing without one.
    virtual void relistenSpeakerTest(bool swapped) = 0;
    virtual void cancelSurroundGroupPulse(const std::string& status) = 0;
    virtual void startAcousticCalibration() = 0;
    virtual void cancelAcousticCalibration(const std::string& status) = 0;
    virtual void startListenerLocalization() = 0;
    virtual void cancelListenerLocalization(const std::string& status) = 0;

    // The room measurement, started by hand, and its proposals: the user's
    // approval or rejection of one speaker's pending proposal, or of every
    // pending one when none is named, each answered in the status line; and
    // the switch of the 30-minute ambience check.
    virtual void startRoomAcousticMeasurement() = 0;
    virtual void stopRoomAcousticMeasurement(const std::string& status) = 0;
    virtual void approveRoomCorrection(const std::optional<DeviceID>& speaker) = 0;
    virtual void rejectRoomCorrection(const std::optional<DeviceID>& speaker) = 0;
    virtual void setAutomaticAmbienceAdaptiveEnabled(bool enabled) = 0;

    // The camera calibration.
    virtual void startCameraCalibration() = 0;
    virtual void cancelCameraCalibration() = 0;
    // Drops the proposal and says the arrangement stays.
    virtual void keepExistingLayout() = 0;
    virtual void applyCalibrationProposal() = 0;

    // One receiver display.
    virtual void setReceiverDisplayMode(const DisplayMode& mode, const DeviceID& display) = 0;
    virtual void brightenDisplayVideo(const DeviceID& display) = 0;
    virtual void dimDisplayVideo(const DeviceID& display) = 0;
    virtual void increaseDisplayContrast(const DeviceID& display) = 0;
    virtual void decreaseDisplayContrast(const DeviceID& display) = 0;
    virtual void increaseDisplaySaturation(const DeviceID& display) = 0;
    virtual void decreaseDisplaySaturation(const DeviceID& display) = 0;
    virtual void warmDisplayWhitePoint(const DeviceID& display) = 0;
    virtual void coolDisplayWhitePoint(const DeviceID& display) = 0;
    virtual void resetDisplayAppearance(const DeviceID& display) = 0;
    virtual void setDisplayPanelBrightness(std::optional<double> value,
                                           const DeviceID& display) = 0;
    virtual void moveDisplay(DisplayEdge edge, const DeviceID& display) = 0;
    virtual void setDisplayFineOffset(std::int64_t horizontal, std::int64_t vertical,
                                      const DeviceID& display) = 0;
    virtual void resetDisplayPlacement(const DeviceID& display) = 0;
};

}  // namespace quorvel
