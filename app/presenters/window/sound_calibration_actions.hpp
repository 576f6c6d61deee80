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
// reach nothing else. Every operation does nothing unless overridden, so a
// window without the model's sound part, and a test, implement only what
// they have. Main actor only.
class SoundCalibrationActions {
public:
    virtual ~SoundCalibrationActions() = default;

    // Computer sound to the speaker group.
    virtual void startProgramAudioGroup() {}
    // Lets go of the audio-only receivers waiting to join, then stops the
    // sound with the switch's own reason.
    virtual void switchProgramAudioOff() {}
    virtual void openSystemAudioCaptureSettings() {}
    virtual void toggleProgramAudioGroupPaused() {}
    virtual void setIncludesMacLocalSpeaker(bool /*included*/) {}
    virtual void setProgramAudioVolume(double /*volume*/) {}
    virtual void applyRecommendedSpeakerSkin() {}

    // The mixer and the trims.
    virtual void clearProgramAudioSolo() {}
    virtual void resetProgramAudioMixer() {}
    virtual void resetProgramAudioRoleOverrides() {}
    virtual void setProgramAudioChannelRole(SurroundChannelRole /*role*/,
                                            const DeviceID& /*device*/) {}
    virtual void setProgramAudioChannelGain(double /*gain*/, const DeviceID& /*device*/) {}
    virtual void setProgramAudioChannelMuted(bool /*muted*/, const DeviceID& /*device*/) {}
    virtual void setProgramAudioChannelSoloed(bool /*soloed*/, const DeviceID& /*device*/) {}
    virtual void adjustProgramAudioDelayTrim(double /*milliseconds*/, const DeviceID& /*device*/) {}
    virtual void resetProgramAudioDelayTrim(const DeviceID& /*device*/) {}
    virtual void adjustProgramAudioDistance(double /*meters*/, const DeviceID& /*device*/) {}
    virtual void clearProgramAudioDistance(const DeviceID& /*device*/) {}

    // The acoustic flows; each cancel tells the participants and shows
    // `status`.
    virtual void cancelSpeakerTest(const std::string& /*status*/) {}
    virtual void confirmLeftSpeaker(const DeviceID& /*device*/) {}
    // With the pending plan, swapped or not; nothing without one.
    virtual void relistenSpeakerTest(bool /*swapped*/) {}
    virtual void cancelSurroundGroupPulse(const std::string& /*status*/) {}
    virtual void startAcousticCalibration() {}
    virtual void cancelAcousticCalibration(const std::string& /*status*/) {}
    virtual void startListenerLocalization() {}
    virtual void cancelListenerLocalization(const std::string& /*status*/) {}

    // The camera calibration.
    virtual void startCameraCalibration() {}
    virtual void cancelCameraCalibration() {}
    // Drops the proposal and says the arrangement stays.
    virtual void keepExistingLayout() {}
    virtual void applyCalibrationProposal() {}

    // One receiver display.
    virtual void setReceiverDisplayMode(const DisplayMode& /*mode*/, const DeviceID& /*display*/) {}
    virtual void brightenDisplayVideo(const DeviceID& /*display*/) {}
    virtual void dimDisplayVideo(const DeviceID& /*display*/) {}
    virtual void increaseDisplayContrast(const DeviceID& /*display*/) {}
    virtual void decreaseDisplayContrast(const DeviceID& /*display*/) {}
    virtual void increaseDisplaySaturation(const DeviceID& /*display*/) {}
    virtual void decreaseDisplaySaturation(const DeviceID& /*display*/) {}
    virtual void warmDisplayWhitePoint(const DeviceID& /*display*/) {}
    virtual void coolDisplayWhitePoint(const DeviceID& /*display*/) {}
    virtual void resetDisplayAppearance(const DeviceID& /*display*/) {}
    virtual void setDisplayPanelBrightness(std::optional<double> /*value*/,
                                           const DeviceID& /*display*/) {}
    virtual void moveDisplay(DisplayEdge /*edge*/, const DeviceID& /*display*/) {}
    virtual void setDisplayFineOffset(std::int64_t /*horizontal*/, std::int64_t /*vertical*/,
                                      const DeviceID& /*display*/) {}
    virtual void resetDisplayPlacement(const DeviceID& /*display*/) {}
};

}  // namespace quorvel
